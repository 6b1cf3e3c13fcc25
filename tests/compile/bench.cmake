# The call-cost benchmark (bench/calls/run.sh) in its quick form: the C++,
# Python and LuaJIT hosts, both virtual-machine plug-ins and the bulk-data
# rows (1 KiB only, native and QuickJS plug-ins) each give their samples, so
# that the benchmark keeps building and running against the generated code
# (about 20 s; the Rust, C# and Deno hosts, whose builds take longer, run
# only when the benchmark is run by hand). No figure is checked.
quillmarc_toolchain_test(NAME bench_calls_smoke TIMEOUT 300
  COMMAND bash ${PROJECT_SOURCE_DIR}/bench/calls/run.sh --quick --hosts cpp,python,lua --vm lua,python
          --bulk native,quickjs
          --quillmarc $<TARGET_FILE:quillmarc>)
