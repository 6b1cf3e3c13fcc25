# The generated C# bindings, built with the .NET SDK as one class library
# together with the stand-in runtime binding of tests/compile/csharp/stubs:
# host and guest sides of the schema fixtures and the examples, the guest
# side of an api.toml without a bundle part, and the C# fixture that reaches
# bool and Buffer host calls, record and enum parameters, functions named like
# the callers' own members and plug-ins with several contracts.
set(QUILLMARC_CSHARP_INPUTS
  host_schema_full=--api=tests/fixtures/schema/full/api.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_schema_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  guest_schema_without_bundle_part=--bundle=tests/fixtures/schema/full/api.toml
  host_examples=--api=examples/api.toml
  guest_examples=--bundle=examples/bundle.toml
  guest_examples_without_bundle_part=--bundle=examples/api.toml
  host_csharp_full=--api=tests/fixtures/csharp/full/api.toml
  guest_csharp_full=--bundle=tests/fixtures/csharp/full/bundle.toml
  guest_csharp_without_bundle_part=--bundle=tests/fixtures/csharp/full/api.toml)

foreach(entry ${QUILLMARC_CSHARP_INPUTS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 option)
  list(GET parts 2 input)
  add_test(NAME csharp_compile_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-csharp.sh ${option} ${PROJECT_SOURCE_DIR}/${input}
            $<TARGET_FILE:quillmarc>)
  set_tests_properties(csharp_compile_${name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

# The generated code at work: the host and guest sides of one interface in one
# program with a fake runtime (tests/compile/csharp/roundtrip), the host
# calling the plug-in and the plug-in calling back into the host.
add_test(NAME csharp_roundtrip
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-csharp.sh
          --roundtrip ${PROJECT_SOURCE_DIR}/tests/fixtures/csharp/roundtrip/api.toml $<TARGET_FILE:quillmarc>)
set_tests_properties(csharp_roundtrip PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)
