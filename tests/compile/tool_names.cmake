# Schema types named like the smoke drivers' own modules and helpers
# (`guest`, `bindings`, `smoke_values_`, `main`, `smoke_impl`, `host`): the Rust plug-in and host
# drivers write every schema name by its full path, so the pairs build and
# round-trip (about 20 s, most of it the two Rust crates).
quillmarc_toolchain_test(NAME abi_matrix_tool_names TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,rust --guests cpp,rust
          --smoke tests/fixtures/abi/tool_names/api.toml tests/fixtures/abi/tool_names/bundle.toml)
