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

# Plug-ins as libraries (tests/abi/libraries): two builds of one plug-in side
# by side, two bundles with a plug-in of the same name, a hot reload to a new
# build that existing host and peer callers follow, and an unload that unmaps
# the library before a rebuilt file at the same path loads; the C++ libraries
# are also checked to export no generated glue. The C# row runs in the script
# alone (--libraries --guests csharp).
quillmarc_toolchain_test(NAME abi_libraries_{0} TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --libraries --guests {0}
  ENTRIES cpp rust)
