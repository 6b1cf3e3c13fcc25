# How a check's `dotnet build` or `dotnet publish` runs the C# compiler.
# Sourced: sets the array `csharp_compiler` of MSBuild properties to pass.
#
# Run alone, each build compiles in a process of its own and leaves nothing
# running. Under CTest, which starts one compiler server for the whole run and
# names it in QUILLMARC_CSC_SERVER (tests/compile/csharp/compiler_server.sh,
# stopped once the last check that uses it has ended), every build hands its
# compilations to that server, so the compiler is loaded and warmed up once
# rather than once per project (csharp_compile: about 75 CPU-seconds alone,
# about 35 with the server's own time counted). Should the server be gone,
# the build starts one of the same name or compiles in its own process.
if [[ -n "${QUILLMARC_CSC_SERVER:-}" ]]; then
    csharp_compiler=(-p:UseSharedCompilation=true "-p:SharedCompilationId=$QUILLMARC_CSC_SERVER")
else
    csharp_compiler=(-p:UseSharedCompilation=false)
fi
