# Rust round trip: a host built from the host bindings and a plug-in built
# from the guest bindings of one fixture call each other through the
# generated code (see rust_roundtrip/run.sh).
add_test(NAME rust_roundtrip
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/compile/rust_roundtrip/run.sh $<TARGET_FILE:quillmarc>)
set_tests_properties(rust_roundtrip PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 900)
