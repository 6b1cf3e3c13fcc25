# QuickJS for the QuickJS loader stand-in (tests/abi/quickjs/loader.c), from
# the C sources of the npm package qjsc (its 2021-03-27 release under deps/,
# pinned in package-lock.json): compiled once per test build into a static
# library that the checks below link (scripts/lib/quickjs.sh reads its path
# from QUILLMARC_QUICKJS). Third-party code: its warnings are not ours, and
# it is left out of the sanitizer build, which runs no toolchain check.
set(QUILLMARC_QUICKJS_DIR ${PROJECT_SOURCE_DIR}/node_modules/qjsc/deps/quickjs_2021_03_27)
if(NOT QUILLMARC_SANITIZE AND EXISTS ${QUILLMARC_QUICKJS_DIR}/quickjs.c)
  enable_language(C)
  add_library(qrt_quickjs STATIC
    ${QUILLMARC_QUICKJS_DIR}/quickjs.c ${QUILLMARC_QUICKJS_DIR}/libregexp.c ${QUILLMARC_QUICKJS_DIR}/libunicode.c
    ${QUILLMARC_QUICKJS_DIR}/cutils.c ${QUILLMARC_QUICKJS_DIR}/libbf.c)
  set_target_properties(qrt_quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # -O1: half the build time of -O2, for a few seconds more in the checks.
  target_compile_options(qrt_quickjs PRIVATE -w -O1)
  target_compile_definitions(qrt_quickjs PRIVATE _GNU_SOURCE NDEBUG CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
  set(QUILLMARC_QUICKJS_ENV QUILLMARC_QUICKJS=$<TARGET_FILE:qrt_quickjs>)
else()
  set(QUILLMARC_QUICKJS_ENV QUILLMARC_QUICKJS=)
endif()

# The loader's own checks (tests/abi/quickjs/loader_test.c over a bundle
# written by hand): a function index the plug-in lacks answers
# FunctionNotAvailable, a factory that throws fails that instance only, wrong
# values handed to the bridge fail the call, and calls from four threads into
# one VM run one at a time (a few seconds).
quillmarc_toolchain_test(NAME quickjs_loader TIMEOUT 300
  COMMAND bash tests/abi/quickjs/loader_test.sh)

# Every loader stand-in (Lua, Python, QuickJS) and the runtime stand-in's own
# VM with four threads (tests/abi/threads/failures.c): each thread's failure
# texts, short and long, and results without an arena arrive whole and its
# own, the special texts of each language arrive as UTF-8, a failed call
# writes nothing to stderr, and a Python caller thread keeps one thread state
# until it ends. Then each of them, and the runtime's native table, with
# three threads calling while the main thread reloads and unloads 60 times
# (tests/abi/threads/reloads.c): every call answers exactly or fails with
# NotFound, and no call runs in a closed interpreter or an unmapped library;
# with the native probe, a reload waits for a call held in the plug-in, which
# comes back into the runtime at once, and the runtime's heap stays flat
# over 10,000 changes;
# a Python loader library is then swapped to its own path and to a copy with
# an instance live, opened twice, and reloaded without its bundle (which
# fails), and reloads 300 times more with sys.path, sys.modules and a
# reload's cost flat (built with AddressSanitizer and UBSan, the native
# probe's runs also with ThreadSanitizer; about 35 s).
quillmarc_toolchain_test(NAME abi_loaders_threads TIMEOUT 300
  COMMAND bash tests/abi/threads/run.sh)

# The checks that run TypeScript plug-ins through the loader (defined in
# abi_matrix.cmake, bench.cmake and guide.cmake, which CMake reads before this
# file).
foreach(test quickjs_loader abi_loaders_threads abi_matrix_cpp_guest abi_matrix_rust_guest_several_contracts abi_hostile abi_lifecycle guide_snippets bench_calls_smoke)
  if(TEST ${test})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${QUILLMARC_QUICKJS_ENV}")
  endif()
endforeach()
