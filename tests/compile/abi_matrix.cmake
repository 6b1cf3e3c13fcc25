# The cross-language matrix on the every-type interface (scripts/check-abi-
# matrix.sh): every host language calls the C++ plug-in through the one
# runtime stand-in written in C, on both dispatch paths, across reload and
# unload, with the sanitizers. The other guests run in the script alone.
quillmarc_toolchain_test(NAME abi_matrix_cpp_guest TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --guests cpp)

# Records without data, which C lays out with size 0, among other values: the
# Python host with the C++ plug-in and the C++ host with the Python plug-in,
# so a side that gives such a record a byte reads what follows misplaced.
quillmarc_toolchain_test(NAME abi_matrix_empty_records TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts python,cpp --guests cpp,python
          --smoke tests/fixtures/abi/empty_records/api.toml tests/fixtures/abi/empty_records/bundle.toml)

# Enums and records named like the built-in types in their other spelling
# (`ptr`, `Ptr`, `Void`), whose texts are the built-ins wherever they appear:
# the C++, Lua and Deno hosts with the C++ plug-in, so a smoke driver that
# looked a text up among the declarations first fails to build or checks the
# wrong value (about 40 s of CPU).
quillmarc_toolchain_test(NAME abi_matrix_builtin_names TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,lua,ts --guests cpp
          --smoke tests/fixtures/abi/builtin_names/api.toml tests/fixtures/abi/builtin_names/bundle.toml)

# The smoke drivers' schema readers against quillmarc's reader: built-in
# names first in either spelling, and records in table or array form (no
# toolchain; a second).
add_test(NAME abi_smoke_schema_types
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/abi/check_schema_types.py $<TARGET_FILE:quillmarc>)
