# The Rust bindings, compiled with cargo against the stub runtime packages.
# Host side: every type in every position with singleton and multi-instance
# host contracts, a model without host contracts, a bundle.toml given to --api
# (bundle and dependency constants), and the round-trip interface. The
# hostile bundle, given to --api, carries names that clash with generated
# members and locals and enum values that need rewriting; declared types
# named like std items the bindings use, and names that meet the bindings of
# generated bodies, build with it in one cargo run, and so do the names the
# generated code itself uses (fixed_names: constants, functions, a bitflag
# enum whose module would be a keyword).
# Plug-in side: a native bundle with a platform table and a peer with
# variable-size results, a VM bundle with a flat file, both dependency forms
# and a peer without them, api.toml files given to --bundle (no bundle part;
# one with host contracts taking pointers and records that hold views), and
# a bundle whose plug-in names are free text (line breaks, quotes, non-ASCII,
# names that give the same identifier), with the same clashing names and
# plug-in names that start with a digit or hold bidirectional controls.
# An entry is name=flag=inputs, the inputs separated by "," and compiled
# together by one check. Each runs once as rustfmt leaves the files and once
# with rustfmt out of reach (the unformatted text).
set(QUILLMARC_RUST_INPUTS
  host_full=--api=tests/fixtures/rust/host_full/api.toml
  host_without_host_contracts=--api=tests/fixtures/rust/host_plain/api.toml
  host_bundle_part=--api=tests/fixtures/rust/host_bundle/bundle.toml
  host_roundtrip=--api=tests/fixtures/rust/guest_roundtrip/api.toml
  host_hostile=--api=tests/fixtures/rust/hostile/bundle.toml,tests/fixtures/rust/std_names/api.toml,tests/fixtures/rust/binding_names/api.toml,tests/fixtures/rust/fixed_names/api.toml
  guest_native_platforms=--bundle=tests/fixtures/rust/guest_roundtrip/bundle.toml
  guest_vm_flat=--bundle=tests/fixtures/rust/guest_vm_flat/bundle.toml
  guest_without_bundle=--bundle=tests/fixtures/rust/guest_roundtrip/api.toml,tests/fixtures/rust/host_full/api.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_hostile=--bundle=tests/fixtures/rust/hostile/bundle.toml,tests/fixtures/rust/std_names/api.toml,tests/fixtures/rust/digit_plugin/bundle.toml,tests/fixtures/rust/binding_names/api.toml,tests/fixtures/rust/bidi_plugin/bundle.toml,tests/fixtures/rust/fixed_names/bundle.toml)

foreach(entry IN LISTS QUILLMARC_RUST_INPUTS)
  string(REPLACE "=" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 flag)
  list(GET fields 2 inputs)
  string(REPLACE "," ";" inputs "${inputs}")
  set(input_args "")
  foreach(input IN LISTS inputs)
    list(APPEND input_args ${flag} ${input})
  endforeach()
  foreach(mode formatted unformatted)
    set(without_rustfmt "")
    if(mode STREQUAL "unformatted")
      set(without_rustfmt --without-rustfmt)
    endif()
    quillmarc_toolchain_test(NAME rust_compile_${name}_${mode} TIMEOUT 600
      COMMAND bash scripts/check-generated.sh --lang rust ${input_args} ${without_rustfmt} $<TARGET_FILE:quillmarc>)
  endforeach()
endforeach()

# cargo clippy as the bindings' users run it (no flags), over every input
# above: the host crates in one workspace, the plug-in crates in another, so
# the stub packages are checked once per side. Any clippy error fails;
# warnings are the users' to allow. The text is checked as generated: the
# formatter changes no lint and would double the time.
set(clippy_host_args "")
set(clippy_guest_args "")
foreach(entry IN LISTS QUILLMARC_RUST_INPUTS)
  string(REPLACE "=" ";" fields "${entry}")
  list(GET fields 1 flag)
  list(GET fields 2 inputs)
  string(REPLACE "," ";" inputs "${inputs}")
  foreach(input IN LISTS inputs)
    if(flag STREQUAL "--api")
      list(APPEND clippy_host_args --api ${input})
    else()
      list(APPEND clippy_guest_args --bundle ${input})
    endif()
  endforeach()
endforeach()
quillmarc_toolchain_test(NAME rust_clippy_host TIMEOUT 600
  COMMAND bash scripts/check-generated.sh --lang rust --clippy --without-rustfmt ${clippy_host_args} $<TARGET_FILE:quillmarc>)
quillmarc_toolchain_test(NAME rust_clippy_guest TIMEOUT 600
  COMMAND bash scripts/check-generated.sh --lang rust --clippy --without-rustfmt ${clippy_guest_args} $<TARGET_FILE:quillmarc>)

# The harness itself: generated code that does not compile must fail the
# check (exit 1), not pass or skip.
quillmarc_toolchain_test(NAME rust_compile_harness_reports_errors TIMEOUT 600
  COMMAND bash scripts/check-generated.sh --lang rust --api tests/fixtures/rust/host_broken/api.toml
          $<TARGET_FILE:quillmarc>
  PROPERTIES WILL_FAIL TRUE)

# Formatting a large Rust file in pieces must give the text that formatting it
# whole gives: checked with the real rustfmt, cut at nearly every item
# boundary, on the Rust and schema fixtures, which hold every kind of item the
# generator writes. One rustfmt per item over every fixture takes a quarter of
# an hour on two cores: `bash tests/compile/rust_pieces/run.sh
# build/tests/rust_pieces_check 1 .` runs that.
add_executable(rust_pieces_check ${PROJECT_SOURCE_DIR}/tests/compile/rust_pieces/check.cpp)
target_link_libraries(rust_pieces_check PRIVATE quillmarc_core)
quillmarc_toolchain_test(NAME rust_pieces_equal_whole_file_formatting TIMEOUT 900
  COMMAND bash tests/compile/rust_pieces/run.sh $<TARGET_FILE:rust_pieces_check> 1 ${PROJECT_SOURCE_DIR} rust schema)
