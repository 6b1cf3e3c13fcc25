# The host side of the Rust bindings, compiled with cargo against the stub
# runtime packages: every type in every position with singleton and
# multi-instance host contracts, a model without host contracts, a
# bundle.toml given to --api (bundle and dependency constants), and the
# round-trip interface. Each runs once as rustfmt leaves the files and once
# with rustfmt out of reach (the unformatted text). The hostile bundle, given
# to --api, carries names that clash with generated members and locals and
# enum values that need rewriting; declared types named like std items the
# bindings use, and names that meet the bindings of generated bodies, build
# with it in one cargo run. An entry may list several inputs, separated by
# ",", which one check compiles together.
set(QUILLMARC_RUST_HOST_INPUTS
  host_full=tests/fixtures/rust/host_full/api.toml
  host_without_host_contracts=tests/fixtures/rust/host_plain/api.toml
  host_bundle_part=tests/fixtures/rust/host_bundle/bundle.toml
  host_roundtrip=tests/fixtures/rust/guest_roundtrip/api.toml
  host_hostile=tests/fixtures/rust/hostile/bundle.toml,tests/fixtures/rust/std_names/api.toml,tests/fixtures/rust/binding_names/api.toml)

foreach(entry ${QUILLMARC_RUST_HOST_INPUTS})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 inputs)
  string(REPLACE "," ";" inputs "${inputs}")
  set(input_args "")
  foreach(input ${inputs})
    list(APPEND input_args --api ${PROJECT_SOURCE_DIR}/${input})
  endforeach()
  foreach(mode formatted unformatted)
    set(extra "")
    if(mode STREQUAL "unformatted")
      set(extra "--without-rustfmt")
    endif()
    add_test(NAME rust_compile_${name}_${mode}
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated.sh --lang rust
              ${input_args} ${extra} $<TARGET_FILE:quillmarc>)
    set_tests_properties(rust_compile_${name}_${mode} PROPERTIES
      LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)
  endforeach()
endforeach()

# The harness itself: generated code that does not compile must fail the
# check (exit 1), not pass or skip.
add_test(NAME rust_compile_harness_reports_errors
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated.sh --lang rust
          --api ${PROJECT_SOURCE_DIR}/tests/fixtures/rust/host_broken/api.toml $<TARGET_FILE:quillmarc>)
set_tests_properties(rust_compile_harness_reports_errors PROPERTIES
  LABELS toolchain SKIP_RETURN_CODE 77 WILL_FAIL TRUE TIMEOUT 600)

# Formatting a large Rust file in pieces must give the text that formatting it
# whole gives: checked with the real rustfmt on every fixture, cut at nearly
# every item boundary.
add_executable(rust_pieces_check ${PROJECT_SOURCE_DIR}/tests/compile/rust_pieces/check.cpp)
target_link_libraries(rust_pieces_check PRIVATE quillmarc_core)
add_test(NAME rust_pieces_equal_whole_file_formatting
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/compile/rust_pieces/run.sh $<TARGET_FILE:rust_pieces_check>
          1 ${PROJECT_SOURCE_DIR})
set_tests_properties(rust_pieces_equal_whole_file_formatting PROPERTIES
  LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 900)
