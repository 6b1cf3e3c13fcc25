# The cross-language matrix on the every-type interface (scripts/check-abi-
# matrix.sh): every host language calls the C++ plug-in through the one
# runtime stand-in written in C, on both dispatch paths, across reload and
# unload, with the sanitizers. The other guests run in the script alone.
quillmarc_toolchain_test(NAME abi_matrix_cpp_guest TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --guests cpp)
