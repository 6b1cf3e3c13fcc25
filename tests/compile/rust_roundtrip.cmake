# Rust round trip: a host built from the host bindings and a plug-in built
# from the guest bindings of one fixture call each other through the
# generated code (see rust_roundtrip/run.sh).
quillmarc_toolchain_test(NAME rust_roundtrip TIMEOUT 900
  COMMAND bash tests/compile/rust_roundtrip/run.sh $<TARGET_FILE:quillmarc>)
# Safe code cannot reach a plug-in with a made-up pointer through the host
# callers: a crate forbidding unsafe code is refused (see rust_roundtrip/run.sh).
quillmarc_toolchain_test(NAME rust_unsafe_probe TIMEOUT 600
  COMMAND bash tests/compile/rust_roundtrip/run.sh $<TARGET_FILE:quillmarc> probe)
