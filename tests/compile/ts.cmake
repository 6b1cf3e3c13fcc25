# The TypeScript bindings (--lang js-quickjs) checked with the real tools
# (scripts/check-generated-ts.sh): tsc strict and deno check over the host
# side of every interface; tsc strict, the README's build command and a load
# into QuickJS for the guest side of every bundle (with and without host
# contracts and peer contracts), an api.toml given to --bundle (a guest
# without a bundle part), an interface with every kind of type in every
# position of both sides, hostile free text and names, and a guest whose
# interface declares no types.
set(QUILLMARC_TS_INPUTS
  host_schema_full=--api=tests/fixtures/schema/full/api.toml
  host_examples=--api=examples/api.toml
  host_bundle_part=--api=tests/fixtures/schema/full/bundle.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_schema_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  guest_examples=--bundle=examples/bundle.toml
  guest_without_bundle_part=--bundle=examples/api.toml
  host_every_type=--api=tests/fixtures/js_quickjs/every_type/api.toml
  host_collision=--api=tests/fixtures/js_quickjs/collision/api.toml
  host_hostile=--api=tests/fixtures/js_quickjs/hostile/bundle.toml
  guest_hostile=--bundle=tests/fixtures/js_quickjs/hostile/bundle.toml
  guest_host_only=--bundle=tests/fixtures/js_quickjs/host_only/bundle.toml)

foreach(entry ${QUILLMARC_TS_INPUTS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 flag)
  list(GET parts 2 input)
  add_test(NAME ts_typecheck_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh ${flag}
            ${PROJECT_SOURCE_DIR}/${input} $<TARGET_FILE:quillmarc>)
  set_tests_properties(ts_typecheck_${name} PROPERTIES
    LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# A void parameter cannot be laid out: the reader refuses it, on both sides,
# and nothing reaches the type check.
foreach(flag --api --bundle)
  string(REPLACE "--" "" side "${flag}")
  set(input api.toml)
  if(flag STREQUAL "--bundle")
    set(input bundle.toml)
  endif()
  add_test(NAME ts_typecheck_void_param_${side}_rejected
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh ${flag}
            ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/void_param/${input} $<TARGET_FILE:quillmarc>)
  set_tests_properties(ts_typecheck_void_param_${side}_rejected PROPERTIES
    LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300
    PASS_REGULAR_EXPRESSION "error: IR validation failed: type `void` of parameter `nothing` of function `take` in `demo.voids` is allowed only as a return type")
endforeach()

# The joined round trip (it also runs the guest checks of every_type): the
# generated Deno host side drives the generated QuickJS guest in one Deno
# process, QuickJS running as WebAssembly, every memory access checked.
add_test(NAME ts_roundtrip_every_type
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh
          --bundle ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/every_type/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>
          --roundtrip ${PROJECT_SOURCE_DIR}/tests/compile/ts/roundtrip/every_type)
set_tests_properties(ts_roundtrip_every_type PROPERTIES
  LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)

# The check script itself: generated code that does not type-check must fail
# the check (exit 1), not pass or skip, on both sides.
foreach(flag --api --bundle)
  string(REPLACE "--" "" side "${flag}")
  add_test(NAME ts_check_reports_type_errors_${side}
    COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
            check ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh ${flag}
            ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/every_type/bundle.toml
            --quillmarc ${PROJECT_SOURCE_DIR}/tests/compile/ts/broken-quillmarc.sh)
  set_tests_properties(ts_check_reports_type_errors_${side} PROPERTIES
    LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# The smoke round trip of the harness (--smoke API BUNDLE) compares what each
# side sent and received: a guest that loses the high half of a 64-bit result
# must fail it (exit 1), not pass.
add_test(NAME ts_smoke_reports_lost_data
  COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
          check ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh
          --smoke ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/every_type/api.toml
          ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/every_type/bundle.toml
          --quillmarc ${PROJECT_SOURCE_DIR}/tests/compile/ts/skewed-quillmarc.sh)
set_tests_properties(ts_smoke_reports_lost_data PROPERTIES
  ENVIRONMENT QUILLMARC_REAL=$<TARGET_FILE:quillmarc>
  LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)

# The smoke round trip over small interfaces whose values once came back
# other than they were sent (the guest side's checks run first).
foreach(name proto_names)
  add_test(NAME ts_smoke_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh
            --smoke ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/${name}/api.toml
            ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/${name}/bundle.toml
            --quillmarc $<TARGET_FILE:quillmarc>)
  set_tests_properties(ts_smoke_${name} PROPERTIES
    LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
