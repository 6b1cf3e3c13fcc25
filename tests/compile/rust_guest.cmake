# The plug-in side of the Rust bindings, compiled with cargo against the stub
# runtime packages: a native bundle with a platform table and a peer with
# variable-size results, a VM bundle with a flat file, both dependency forms
# and a peer without them, an api.toml given to --bundle (no bundle part), and
# a bundle whose plug-in names are free text (line breaks, quotes, non-ASCII,
# names that give the same identifier); declared types named like std items
# the bindings use, names that meet the bindings of generated bodies, and
# plug-in names that start with a digit or hold bidirectional controls build
# with it in one cargo run (inputs separated by ",").
set(QUILLMARC_RUST_GUEST_INPUTS
  guest_native_platforms=tests/fixtures/rust/guest_roundtrip/bundle.toml
  guest_vm_flat=tests/fixtures/rust/guest_vm_flat/bundle.toml
  guest_without_bundle=tests/fixtures/rust/guest_roundtrip/api.toml
  guest_schema_full=tests/fixtures/schema/full/bundle.toml
  guest_hostile=tests/fixtures/rust/hostile/bundle.toml,tests/fixtures/rust/std_names/api.toml,tests/fixtures/rust/digit_plugin/bundle.toml,tests/fixtures/rust/binding_names/api.toml,tests/fixtures/rust/bidi_plugin/bundle.toml)

foreach(entry ${QUILLMARC_RUST_GUEST_INPUTS})
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 inputs)
  string(REPLACE "," ";" inputs "${inputs}")
  set(input_args "")
  foreach(input ${inputs})
    list(APPEND input_args --bundle ${PROJECT_SOURCE_DIR}/${input})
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
