# The cross-language matrix on the every-type interface (scripts/check-abi-
# matrix.sh): every host language calls the C++ plug-in through the one
# runtime stand-in written in C, on both dispatch paths, across reload and
# unload, with the sanitizers. The checks below run every other plug-in
# language behind every host language, each pairing in one check only.
# Each every-type run has the invalid-text round: the C++ host sends text
# that is not UTF-8 to the plug-in, the C++ plug-in to the host, and each
# receiving language must do what its row of the script's table says (here
# every host; the Rust, Python, Lua and C# plug-ins in the runs below).
# Every host adds its long run (--long-run: 5,000 rounds of calls with string
# and byte arguments and results on each path, the Deno host's capped at
# 1,000, then rounds with the stand-in's allocator refusing; the C++,
# Python, Lua, C# and Deno hosts' long runs take about 2, 8, 2, 1 and 3.5 s).
# The TypeScript plug-in (the QuickJS guest, through the QuickJS loader
# stand-in) takes the same run from every host with a long run of 200 rounds
# (QUILLMARC_QUICKJS_ROUNDS; the script alone runs the full count) and 200
# short-lived callers, which every host makes after its rounds (about 20 s in
# all).
quillmarc_toolchain_test(NAME abi_matrix_cpp_guest TIMEOUT 1200
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --guests cpp,quickjs --long-run 5000
  PROPERTIES ENVIRONMENT QUILLMARC_QUICKJS_ROUNDS=200)

# The long run with the Rust plug-in, whose rounds add its own calls through
# its host-contract and peer callers (one of them failing, whose message must
# arrive exact), from the C++ and the Rust host: the
# stand-in's live blocks stay as many after the rounds as after the first,
# and with its allocator refusing every call answers exactly or fails (about
# 45 s, most of it building the plug-in and the Rust host).
quillmarc_toolchain_test(NAME abi_matrix_long_run_rust_guest TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,rust --guests rust --long-run 5000)

# The Python and Lua plug-ins' wrappers through the same long run, behind the
# C++ and the Rust host (about 5 s, 6 s of CPU).
quillmarc_toolchain_test(NAME abi_matrix_long_run_python_lua_guests TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,rust --guests python,lua --long-run 1000)

# The C# plug-in, published with native AOT once, behind every host with the
# long run (about 18 s and 25 s of CPU, the compiler server's share counted;
# nearly half of it the publish, which with the C# host's build hands its
# compilations to the compiler server; 29 s on two cores beside the other
# matrix checks).
quillmarc_toolchain_test(NAME abi_matrix_csharp_guest TIMEOUT 900
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,rust,python,lua,csharp,ts --guests csharp --long-run 5000)

# The Rust, Python and Lua plug-ins behind the Python, Lua, C# and Deno
# hosts, the pairings that no check above runs, each side built once (about
# 20 s and 23 s of CPU, a quarter of it the C# host's build; 24 to 28 s on two
# cores beside the other matrix checks).
quillmarc_toolchain_test(NAME abi_matrix_rust_python_lua_guests TIMEOUT 900
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts python,lua,csharp,ts --guests rust,python,lua --long-run 1000)

# Records without data, which C lays out with size 0, among other values: the
# Python host with the C++ plug-in and the C++ host with the Python plug-in,
# so a side that gives such a record a byte reads what follows misplaced.
quillmarc_toolchain_test(NAME abi_matrix_empty_records TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts python,cpp --guests cpp,python
          --smoke tests/fixtures/abi/empty_records/api.toml tests/fixtures/abi/empty_records/bundle.toml)

# A plug-in implementing several contracts (one named twice, one entry that
# selects nothing) beside a plug-in whose names meet its further ones: the
# C++ host must find and call every contract of the Rust plug-in, and of the
# TypeScript plug-in through the QuickJS loader stand-in (the smoke round
# trip that --seeds also runs with it).
quillmarc_toolchain_test(NAME abi_matrix_rust_guest_several_contracts TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp --guests rust,quickjs
          --smoke tests/fixtures/js_quickjs/multi_contract/api.toml tests/fixtures/js_quickjs/multi_contract/bundle.toml)

# An enum without a variant 0 as an argument, a result and a field two
# records down: the C++ plug-in returns its records value-initialised to the
# Rust host, and the C++ host passes its records so to the Rust plug-in; the
# Rust bindings must refuse both with the error that names the value, which
# the smoke sides check (the Rust and the C++ pairs round-trip as usual).
# The same pairs then run a schema whose types are named like the smoke
# drivers' own modules and helpers (`guest`, `bindings`, `smoke_values_`,
# `main`, `smoke_impl`, `host`), which the Rust drivers write by their full
# paths, so the Rust sides build.
quillmarc_toolchain_test(NAME abi_matrix_undeclared_enum TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts rust,cpp --guests cpp,rust
          --smoke tests/fixtures/abi/undeclared_enum/api.toml tests/fixtures/abi/undeclared_enum/bundle.toml
          --smoke tests/fixtures/abi/tool_names/api.toml tests/fixtures/abi/tool_names/bundle.toml)

# Enums and records named like the built-in types in their other spelling
# (`ptr`, `Ptr`, `Void`), whose texts are the built-ins wherever they appear:
# the C++, Lua and Deno hosts with the C++ plug-in, so a smoke driver that
# looked a text up among the declarations first fails to build or checks the
# wrong value; two more plug-ins of the contract are named "a\0x" and "a\0y",
# which the runtime must keep apart by every byte (about 40 s of CPU).
quillmarc_toolchain_test(NAME abi_matrix_builtin_names TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hosts cpp,lua,ts --guests cpp
          --smoke tests/fixtures/abi/builtin_names/api.toml tests/fixtures/abi/builtin_names/bundle.toml)

# The smoke drivers' schema readers against quillmarc's reader: built-in
# names first in either spelling, and records in table or array form (no
# toolchain; a second).
add_test(NAME abi_smoke_schema_types
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/abi/check_schema_types.py $<TARGET_FILE:quillmarc>)

# The hostile peer (tests/abi/hostile/README.md): a peer written in C hands
# each language that has a column values its types cannot hold (bool bytes
# of 2, 0x80 and 0xFF, an undeclared enum value, null views with a length,
# lengths of 2^31 + 5 and 2^32 + 5, results left unwritten), alone, packed and
# two records down, as the host of its plug-in and the plug-in of its host;
# every cell once, each as expected.tsv says, with no sanitizer report (the
# C++ column, built with -fsanitize=bool,enum added: about 8 s; the Rust
# column, its two crates built with cargo: about 6 s; the C# column, its
# plug-in published with native AOT: about 20 s, most of it the publish and
# the host's build; the Python column, its plug-in behind the loader
# stand-in: about 6 s; the Lua column, its plug-in behind the Lua loader
# stand-in and its host in LuaJIT: about 2 s; the TypeScript column, a QuickJS
# plug-in and a Deno host: about 7 s).
quillmarc_toolchain_test(NAME abi_hostile TIMEOUT 1200
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --hostile)

# The lifecycle test (tests/abi/lifecycle/README.md): a host written in C
# runs each plug-in language's build 1 of one small contract (C++, Rust, C#
# published with native AOT, Python, Lua and TypeScript behind the loader
# stand-ins, each built once; build 2 is made from it), brings about each
# state (no call yet, a call, a failed call on a thread still running,
# results held, a live instance), makes each change (a rename onto the loaded
# path and a reload, an unload and a load, a swap, a second library) and
# compares what answers, whether the old build is unmapped and what a held
# result reads with expected.tsv; then the heap over many changes in a row
# must stay flat. Each cell has a runtime of its own, a language's cells
# share a process; all with the sanitizers (about 47 s on two cores, 45 s of
# CPU besides the C# compiler server's share; a quarter of it the C#
# publish, a quarter the Python cells and their 1,000 changes).
quillmarc_toolchain_test(NAME abi_lifecycle TIMEOUT 1200
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --lifecycle)

# README.md's table of what each language does with a value no type holds,
# against the hostile peer's table it is written from (no toolchain; well
# under a second).
add_test(NAME hostile_table
  COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/hostile-table.py)

# Plug-ins as libraries (tests/abi/libraries): two builds of one plug-in side
# by side, two bundles with a plug-in of the same name, a hot reload to a new
# build that existing host and peer callers follow, a rebuilt file renamed
# onto a loaded library's path, which loads once an unload has unmapped the
# old build, and the same after failed calls on threads still running; the C++
# libraries are also checked to export no generated glue and to register no
# thread-exit destructor, and a C++ probe whose own code
# defines a GNU unique symbol reloads to its new build when built with
# -fno-gnu-unique and keeps the old one without. The C# row runs in the script
# alone (--libraries --guests csharp).
quillmarc_toolchain_test(NAME abi_libraries_{0} TIMEOUT 600
  COMMAND bash scripts/check-abi-matrix.sh --quillmarc $<TARGET_FILE:quillmarc> --libraries --guests {0}
  ENTRIES cpp rust)
