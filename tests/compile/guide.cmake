# The user guide's snippets (docs/guide/), built against the bindings of
# examples/ and the runtime stand-ins and run: a C++ host with the C++, Rust,
# Python and Lua plug-ins, across a reload, an unload and a load again, the
# Rust host the same with the Rust and Python plug-ins, the Python, C# and Lua
# hosts with the C++ plug-in, the Python host with the Lua plug-in, the Lua
# host with the Python and TypeScript plug-ins (after a collection that an
# unkept bridge library would not survive), the Deno host with the C++ plug-in, the TypeScript plug-in in
# QuickJS, the C# plug-in compiled, and the example
# bundle's Rust and C++ outputs through validate --bundle-dir.
quillmarc_toolchain_test(NAME guide_snippets TIMEOUT 600 PROPERTIES PROCESSORS 2
  COMMAND bash docs/guide/check.sh --quillmarc $<TARGET_FILE:quillmarc>)
