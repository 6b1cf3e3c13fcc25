# The TypeScript bindings (--lang js-quickjs) type-checked with tsc against
# the Deno and QuickJS declaration stubs in tests/compile/ts/stubs: the host
# side of every interface, the guest side of every bundle (with and without
# host contracts and peer contracts), an api.toml given to --bundle (a guest
# without a bundle part), and an interface with every kind of type in every
# position of both sides.
set(QUILLMARC_TS_INPUTS
  host_schema_full=--api=tests/fixtures/schema/full/api.toml
  host_examples=--api=examples/api.toml
  host_bundle_part=--api=tests/fixtures/schema/full/bundle.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_schema_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  guest_examples=--bundle=examples/bundle.toml
  guest_without_bundle_part=--bundle=examples/api.toml
  host_every_type=--api=tests/fixtures/js_quickjs/every_type/api.toml
  guest_every_type=--bundle=tests/fixtures/js_quickjs/every_type/bundle.toml)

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

# The harness itself: generated code that does not type-check must fail the
# check (exit 1), not pass or skip.
add_test(NAME ts_typecheck_harness_reports_errors
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-ts.sh
          --api ${PROJECT_SOURCE_DIR}/tests/fixtures/js_quickjs/collision/api.toml $<TARGET_FILE:quillmarc>)
set_tests_properties(ts_typecheck_harness_reports_errors PROPERTIES
  LABELS toolchain SKIP_RETURN_CODE 77 WILL_FAIL TRUE TIMEOUT 300)
