# The call-cost benchmark (bench/calls/run.sh) in its quick form: the C++,
# Python and LuaJIT hosts and both virtual-machine plug-ins each give their
# samples, so that the benchmark keeps building and running against the
# generated code (about 10 s; the Rust, C# and Deno hosts, whose builds take
# longer, run only when the benchmark is run by hand). No figure is checked.
quillmarc_toolchain_test(NAME bench_calls_smoke TIMEOUT 300
  COMMAND bash ${PROJECT_SOURCE_DIR}/bench/calls/run.sh --quick --hosts cpp,python,lua --vm lua,python
          --quillmarc $<TARGET_FILE:quillmarc>)
