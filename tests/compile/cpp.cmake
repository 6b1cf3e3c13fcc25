# The generated C++ bindings, compiled strictly with g++ against the stand-in
# runtime headers of tests/compile/cpp/stubs and linked from two translation
# units: the host side and the guest side of an interface with every type in
# every position, the guest side without a bundle part, a bundle.toml given
# to --api (the bundle id constant), the smallest interface, the schema
# fixture, and names and free text chosen to meet what the bindings declare.
set(QUILLMARC_CPP_INPUTS
  host_full=--api=tests/fixtures/cpp/full/api.toml
  guest_full=--bundle=tests/fixtures/cpp/full/bundle.toml
  guest_without_bundle_part=--bundle=tests/fixtures/cpp/full/api.toml
  host_bundle_part=--api=tests/fixtures/cpp/full/bundle.toml
  host_minimal=--api=tests/fixtures/cpp/minimal/api.toml
  guest_minimal=--bundle=tests/fixtures/cpp/minimal/bundle.toml
  host_schema=--api=tests/fixtures/schema/full/api.toml
  guest_schema=--bundle=tests/fixtures/schema/full/bundle.toml
  host_hostile=--api=tests/fixtures/cpp/hostile/api.toml
  guest_hostile=--bundle=tests/fixtures/cpp/hostile/bundle.toml
  guest_hostile_without_bundle_part=--bundle=tests/fixtures/cpp/hostile/api.toml)

foreach(entry ${QUILLMARC_CPP_INPUTS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 option)
  list(GET parts 2 input)
  add_test(NAME cpp_compile_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-cpp.sh ${option} ${PROJECT_SOURCE_DIR}/${input}
            --quillmarc $<TARGET_FILE:quillmarc>)
  set_tests_properties(cpp_compile_${name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

# The generated helpers and callers at work: built with the sanitizers and run
# against a fake host (tests/compile/cpp/*_behaviour.cpp).
add_test(NAME cpp_behaviour_host
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-cpp.sh
          --api ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/full/api.toml --quillmarc $<TARGET_FILE:quillmarc>
          --run ${PROJECT_SOURCE_DIR}/tests/compile/cpp/host_behaviour.cpp)
add_test(NAME cpp_behaviour_guest
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-cpp.sh
          --bundle ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/full/bundle.toml --quillmarc $<TARGET_FILE:quillmarc>
          --run ${PROJECT_SOURCE_DIR}/tests/compile/cpp/guest_behaviour.cpp)
set_tests_properties(cpp_behaviour_host cpp_behaviour_guest PROPERTIES
  LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)

# The joined round trip: the generated host side calls the generated guest
# side of one schema, built as a shared library and loaded by a fake runtime,
# on both dispatch paths, through reload and unload, with the sanitizers.
add_test(NAME cpp_roundtrip
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-cpp.sh
          --bundle ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/roundtrip/bundle.toml --quillmarc $<TARGET_FILE:quillmarc>
          --roundtrip ${PROJECT_SOURCE_DIR}/tests/compile/cpp/roundtrip)
set_tests_properties(cpp_roundtrip PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)

# The smoke round trip that the random-schema harness runs on its schemas
# (tests/compile/cpp/smoke), on fixtures: every contract implemented and
# every function called both ways round, natively and through a fake virtual
# machine, with the sanitizers.
add_test(NAME cpp_smoke_fixtures
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-cpp.sh
          --smoke ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/full/api.toml ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/full/bundle.toml
          --smoke ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/hostile/api.toml ${PROJECT_SOURCE_DIR}/tests/fixtures/cpp/hostile/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>)
set_tests_properties(cpp_smoke_fixtures PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)
