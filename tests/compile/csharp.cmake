# The generated C# bindings, built strictly (warnings as errors, implicit
# usings off) with the .NET SDK together with the stand-in runtime binding of
# tests/compile/csharp/stubs: host and guest sides of the schema fixtures and
# the examples, the guest side of an api.toml without a bundle part, the C#
# fixture that reaches bool and Buffer host calls, record and enum parameters,
# functions named like the callers' own members and plug-ins with several
# contracts, and the hostile fixture whose names and free text must be
# escaped, user types named like the runtime's or the generated classes, and
# names the generated code itself uses (fixed_names); the hostile fixtures of
# Python and Rust, and lua/args_names, whose records are named like the
# argument records of plug-in and host contracts (python/hostile too); and
# both sides of the C# fixture again as the projects of users may have them:
# the nullable context off (no <Nullable>, the SDK's default) and the files
# named *.g.cs (which the compiler compiles with the context off unless a
# file opens it). Each input is a project of its own; one `dotnet build`
# builds them all, in a work directory under the build tree that later runs
# reuse.
set(QUILLMARC_CSHARP_INPUTS
  --api tests/fixtures/schema/full/api.toml
  --bundle tests/fixtures/schema/full/bundle.toml
  --bundle tests/fixtures/schema/flat/bundle.toml
  --bundle tests/fixtures/schema/full/api.toml
  --api examples/api.toml
  --bundle examples/bundle.toml
  --bundle examples/api.toml
  --api tests/fixtures/csharp/full/api.toml
  --bundle tests/fixtures/csharp/full/bundle.toml
  --bundle tests/fixtures/csharp/full/api.toml
  --api tests/fixtures/csharp/hostile/api.toml
  --bundle tests/fixtures/csharp/hostile/bundle.toml
  --bundle tests/fixtures/csharp/hostile/api.toml
  --api tests/fixtures/csharp/runtime_names/api.toml
  --bundle tests/fixtures/csharp/runtime_names/api.toml
  --api tests/fixtures/csharp/fixed_names/api.toml
  --bundle tests/fixtures/csharp/fixed_names/bundle.toml
  --api tests/fixtures/csharp/digit_names/api.toml
  --bundle tests/fixtures/csharp/digit_names/api.toml
  --api tests/fixtures/python/hostile/api.toml
  --bundle tests/fixtures/python/hostile/bundle.toml
  --api tests/fixtures/rust/hostile/api.toml
  --bundle tests/fixtures/rust/hostile/bundle.toml
  --api tests/fixtures/lua/args_names/api.toml
  --bundle tests/fixtures/lua/args_names/bundle.toml
  --setting nullable-off
  --api tests/fixtures/csharp/full/api.toml
  --bundle tests/fixtures/csharp/full/bundle.toml
  --setting generated-names
  --api tests/fixtures/csharp/full/api.toml
  --bundle tests/fixtures/csharp/full/bundle.toml)

quillmarc_toolchain_test(NAME csharp_compile TIMEOUT 900
  COMMAND bash scripts/check-generated-csharp.sh ${QUILLMARC_CSHARP_INPUTS}
          --quillmarc $<TARGET_FILE:quillmarc> --work ${CMAKE_BINARY_DIR}/csharp-check/compile
  PROPERTIES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})

# The generated code at work: a test host loads the host side of
# tests/fixtures/csharp/roundtrip/api.toml and calls the guest side of its
# bundle.toml through a fake runtime (tests/compile/csharp/roundtrip), on
# native and virtual-machine dispatch; the plug-in calls back into the host
# and into a peer. 1,100,000 failures with texts of their own must leave the
# heap where it was (about 10 s of the run).
quillmarc_toolchain_test(NAME csharp_roundtrip TIMEOUT 900
  COMMAND bash scripts/check-generated-csharp.sh --roundtrip tests/fixtures/csharp/roundtrip
          --quillmarc $<TARGET_FILE:quillmarc> --work ${CMAKE_BINARY_DIR}/csharp-check/roundtrip)

# Any schema joined the same way, the functions found by reflection and
# called with default values: the hostile fixture, whose escaped names must
# also work at run time, the C# fixture's plug-ins with several contracts,
# the compiler's undocumented keywords and the bindings' namespaces as
# schema names (compiler_names, built here only: the joined build compiles
# both sides as strictly as the compile check), and plug-ins whose stems meet
# once a contract's name is added and functions named like the callers' own
# members (overlapping_names), in one build. Every plug-in and contract pair
# of a bundle must be registered and every function of each reached.
quillmarc_toolchain_test(NAME csharp_smoke TIMEOUT 900
  COMMAND bash scripts/check-generated-csharp.sh
          --smoke tests/fixtures/csharp/hostile/api.toml tests/fixtures/csharp/hostile/bundle.toml
          --smoke tests/fixtures/csharp/full/api.toml tests/fixtures/csharp/full/bundle.toml
          --smoke tests/fixtures/csharp/compiler_names/api.toml tests/fixtures/csharp/compiler_names/bundle.toml
          --smoke tests/fixtures/csharp/overlapping_names/api.toml tests/fixtures/csharp/overlapping_names/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc> --work ${CMAKE_BINARY_DIR}/csharp-check/smoke)
