# The generated Lua bindings, loaded with LuaJIT against the stand-in runtime
# modules of tests/compile/lua/stubs: every module is run, so its Lua is
# parsed and each ffi.cdef block meets LuaJIT's C parser. Both sides of each
# input are loaded, each in a process of its own and then together in one
# state. examples/api.toml given to --bundle is the guest side without a
# bundle part; tests/fixtures/lua/odd holds accepted inputs that the plain
# reading of the generator's rules would not load (plug-in names that are no
# identifiers, a plug-in with two contracts, a forward record), and
# tests/fixtures/lua/fixed_names records named like the bindings' own C types.
set(QUILLMARC_LUA_INPUTS
  host_schema_full=--api=tests/fixtures/schema/full/api.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_schema_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  host_example=--api=examples/api.toml
  guest_example=--bundle=examples/bundle.toml
  guest_without_bundle_part=--bundle=examples/api.toml
  host_odd=--api=tests/fixtures/lua/odd/api.toml
  guest_odd=--bundle=tests/fixtures/lua/odd/bundle.toml
  host_fixed_names=--api=tests/fixtures/lua/fixed_names/api.toml
  guest_fixed_names=--bundle=tests/fixtures/lua/fixed_names/bundle.toml)

quillmarc_toolchain_test(NAME lua_load_{0} TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh {1} {2} --quillmarc $<TARGET_FILE:quillmarc>
  ENTRIES ${QUILLMARC_LUA_INPUTS})

# The generated modules at work against fake runtimes (tests/compile/lua/*_behaviour.lua):
# the host callers and interface factories, the guest handlers and host-contract
# callers, the guest peer callers, and the odd names of tests/fixtures/lua/odd.
set(QUILLMARC_LUA_BEHAVIOUR
  host=--api=examples/api.toml=host_behaviour.lua
  guest=--bundle=examples/bundle.toml=guest_behaviour.lua
  peers=--bundle=tests/fixtures/schema/full/bundle.toml=peer_behaviour.lua
  odd=--bundle=tests/fixtures/lua/odd/bundle.toml=odd_behaviour.lua)

quillmarc_toolchain_test(NAME lua_behaviour_{0} TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh {1} {2} --quillmarc $<TARGET_FILE:quillmarc>
          --run tests/compile/lua/{3}
  ENTRIES ${QUILLMARC_LUA_BEHAVIOUR})

# Several schemas in one state: a record they share (Point), the bridge
# declarations of two interface factory modules, hostile names. Two schemas
# that declare one name differently (math.calc's add takes two i32 in one and
# two f64 and an f32 in the other) are refused instead of sharing the first
# layout.
quillmarc_toolchain_test(NAME lua_load_schemas_in_one_state TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh --bundle tests/fixtures/schema/full/bundle.toml
          --with tests/fixtures/lua/roundtrip/bundle.toml --with tests/fixtures/lua/hostile/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>)
quillmarc_toolchain_test(NAME lua_load_conflicting_schemas TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh --bundle tests/fixtures/schema/full/bundle.toml
          --with examples/bundle.toml --quillmarc $<TARGET_FILE:quillmarc>
  PROPERTIES PASS_REGULAR_EXPRESSION "'MathCalcContractAddArgs' is declared differently by another module in this state")

# Two schemas in one state whose host contract and peer contract share
# their class names at different major versions (host.log 1.0 with write and
# 2.0 with emit, calc 1.0 with add and 2.0 with mul): each schema's callers
# call their own contract's functions (two_schemas.lua).
quillmarc_toolchain_test(NAME lua_joined_two_schemas TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh --bundle tests/fixtures/lua/two_schemas/one/bundle.toml
          --with tests/fixtures/lua/two_schemas/two/bundle.toml --joined-run tests/compile/lua/two_schemas.lua
          --quillmarc $<TARGET_FILE:quillmarc>)

# The Lua modules of every schema fixture store no global but quillmar_init
# (load.lua checks the same of every module that the tests above load).
quillmarc_toolchain_test(NAME lua_no_globals_in_fixtures TIMEOUT 300
  COMMAND bash scripts/check-lua-globals.sh --quillmarc $<TARGET_FILE:quillmarc>
  PROPERTIES PROCESSORS 2)

# Host and guest side in one state, joined through the runtime stand-in of
# tests/compile/lua/runtime_stand_in.c (roundtrip.lua), and hostile names and
# free text (hostile_behaviour.lua).
set(QUILLMARC_LUA_JOINED
  roundtrip=tests/fixtures/lua/roundtrip/bundle.toml=roundtrip.lua
  hostile=tests/fixtures/lua/hostile/bundle.toml=hostile_behaviour.lua)

quillmarc_toolchain_test(NAME lua_joined_{0} TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh --bundle {1} --quillmarc $<TARGET_FILE:quillmarc>
          --joined-run tests/compile/lua/{2}
  ENTRIES ${QUILLMARC_LUA_JOINED})

# The smoke round trip that the random-schema harness runs on its schemas
# (--smoke API BUNDLE, tests/compile/lua/smoke.lua): every plug-in, host
# contract and peer function called in one state with values distinct per
# position, over every type in every position, over hostile names, and over
# records named like the argument structs of the generated modules (which
# were once declared twice in LuaJIT's one C namespace).
quillmarc_toolchain_test(NAME lua_smoke_{0} TIMEOUT 120
  COMMAND bash scripts/check-generated-lua.sh --smoke {1}/api.toml {2}/bundle.toml --quillmarc $<TARGET_FILE:quillmarc>
  ENTRIES every_type=tests/fixtures/js_quickjs/every_type=tests/fixtures/abi/every_type
          hostile=tests/fixtures/lua/hostile=tests/fixtures/lua/hostile
          args_names=tests/fixtures/lua/args_names=tests/fixtures/lua/args_names)

# It compares what each side sent and received: a guest that hands two
# arguments over swapped must fail it (exit 1), not pass.
quillmarc_toolchain_test(NAME lua_smoke_reports_swapped_arguments TIMEOUT 120
  COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
          check scripts/check-generated-lua.sh
          --smoke tests/fixtures/js_quickjs/every_type/api.toml tests/fixtures/abi/every_type/bundle.toml
          --quillmarc tests/compile/lua/skewed-quillmarc.sh
  PROPERTIES ENVIRONMENT QUILLMARC_REAL=$<TARGET_FILE:quillmarc>)
