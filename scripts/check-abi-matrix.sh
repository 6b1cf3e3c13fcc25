#!/usr/bin/env bash
# The cross-language matrix: the generated host side of each language calls
# the generated guest side of the every-type interface built as a native
# plug-in in another (or the same) language, all through one runtime stand-in
# written in C (tests/abi/runtime_stand_in.c), on the native and the
# virtual-machine dispatch path, across a hot reload and an unload. What each
# side sends and answers is in tests/abi/every_type.md.
#
#   check-abi-matrix.sh [--quillmarc PATH] [--cxx COMPILER] [--hosts LIST] [--guests LIST] [--keep DIR]
#                       [--smoke API BUNDLE]... [--seeds A..B] [--libraries] [--long-run N]
#                       [--hostile [--langs LIST]] [--lifecycle [--langs LIST]]
#   check-abi-matrix.sh --prebuild DIR [--quillmarc PATH]
#
# LIST is comma-separated; hosts: cpp, rust, python, lua, csharp, ts (the
# generated Deno host side, run by Deno against the C runtime through the
# SDK stand-in tests/abi/ts/quillmar.ts); guests: cpp,
# rust (cargo offline, against the runtime's stub crates of tests/compile/rust),
# python (the generated Python guest behind a loader stand-in that embeds the
# interpreter, tests/abi/python/loader.c), lua (the generated Lua guest
# behind a loader stand-in that starts a LuaJIT state, tests/abi/lua/loader.c),
# csharp (the generated C# guest published with native AOT; its compiler
# packages come from NuGet on the first run). The default is every
# host with every guest. Everything is built with the sanitizers.
#
# --smoke runs, instead of the every-type run, the smoke round trip of any
# schema: every function of every plug-in contract, host contract and peer
# called once, natively and through the virtual machine, with the values of
# tests/compile/cpp/smoke/smoke.hpp (argument k and the result of function k
# are make(k) of their type), so that a swapped or misread value fails.
# --seeds A..B does the same over the schemas that the random-schema harness
# (tests/harness/random_schema.py) draws for seeds A to B, where validate
# accepts both the api.toml and the bundle.toml. The pairs: every host of
# --hosts with the C++ and the Rust guest, and the C++ host with every guest
# of --guests. A language joins the smoke run through four functions below,
# or in a file sourced below (C#: tests/abi/csharp_smoke/smoke.sh, Lua:
# tests/abi/lua/smoke.sh): smoke_guest_LANG, smoke_guest_env_LANG,
# smoke_host_LANG, smoke_host_run_LANG; a pair whose language has none yet
# is reported as skipped. A driver that needs the schema itself (the result
# kinds, the C#, Lua and Deno sides) reads it through tests/abi/schema_types.py,
# which resolves type names as quillmarc's reader does (built-ins first, in
# either spelling). cpp, rust, python, csharp and lua have both sides;
# ts has its host side (the Deno host, tests/abi/ts/write_smoke.py), a Deno
# host having no plug-ins of its own language, and quickjs its guest side
# (tests/abi/quickjs/smoke_plugin.ts), a QuickJS plug-in having no host.
#
# --libraries runs, instead, the plug-ins of tests/fixtures/abi/libraries as
# libraries (tests/abi/libraries/libraries.sh) for every guest of --guests
# that has them (cpp, rust, csharp): two builds of one plug-in side by side,
# two bundles with a plug-in of the same name, a hot reload to a new build
# that existing host and peer callers follow, and a rebuilt file renamed onto
# a loaded library's path, which loads once an unload has unmapped the old
# build, also after failed calls on threads still running. Every C++ plug-in
# library built here, the every-type one included, is checked to export no
# glue symbol and to register no destructor for a thread's exit
# (check_cpp_exports).
#
# --hostile runs, instead, the hostile peer (tests/abi/hostile/README.md): a
# peer written in C hands each language of --langs (default: all of cpp,
# rust, csharp, python, lua, ts) values that its types cannot hold, as a
# host of its plug-in and as a plug-in of its host, and what each cell gave
# must equal tests/abi/hostile/expected.tsv; a language without a column
# yet is skipped, saying so.
#
# --lifecycle runs, instead, the lifecycle test (tests/abi/lifecycle/README.md):
# a host written in C loads the plug-in of each language of --langs (default:
# all of cpp, rust, csharp, python, lua, quickjs), brings about each state (no
# call yet, a call, a failed call on a thread still running, results held, a
# live instance) and makes each change of build (a rename onto the loaded
# path and a reload, an unload and a load, a swap, a second library); what
# each cell gave must equal tests/abi/lifecycle/expected.tsv, and the heap
# must stay flat over many changes.
#
# --long-run N adds to the every-type run of every host N rounds (the ts
# host at most 1,000) of calls with string and byte arguments and
# results on each dispatch path, after which the stand-in's live blocks must
# be as many as after the first round, then as many short-lived callers (at
# most 200; each made, used once and dropped) after which they must still be
# as many (QUILLMARC_QUICKJS_ROUNDS caps both for the quickjs guest), and
# rounds in which the stand-in's
# allocator refuses every block, where each call must answer exactly or
# fail. A guest that has it (rust) adds its own round of calls through its
# host-contract and peer callers to each.
#
# --cxx COMPILER builds the C++ sides with COMPILER (default g++), and the
# runtime stand-in with its C compiler (clang++-16 gives clang-16), so that
# one sanitizer runtime serves the process. With a compiler other than g++
# only the C++ host and the C++ and Rust guests take part, as the other
# sides' loaders and hosts load g++'s sanitizer runtime.
#
# --prebuild DIR builds only what every run of the script builds alike, the
# runtime stand-in and the every-type C++ host, into DIR (replacing what an
# earlier --prebuild left there), and stops. A run whose QUILLMARC_ABI_PREBUILT names such a DIR copies them from
# there instead of building them (with --cxx g++, the default): CTest's
# abi_matrix_prebuild builds them once for all the matrix's checks of a run.
#
# quickjs is the generated TypeScript guest with tests/abi/quickjs/every_plugin.ts,
# bundled with rolldown and run by the QuickJS loader stand-in
# (tests/abi/quickjs/loader.c, scripts/lib/quickjs.sh).
#
# Exit status: 0 when every pair passes, 1 when one fails, 2 on a usage error,
# 77 when the C or C++ compiler is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
source "$root/scripts/lib/quickjs.sh"
source "$root/scripts/lib/csharp.sh"
usage="usage: $0 [--quillmarc PATH] [--cxx COMPILER] [--hosts LIST] [--guests LIST] [--keep DIR] [--smoke API BUNDLE]... [--seeds A..B] [--libraries] [--long-run N] [--hostile [--langs LIST]] [--lifecycle [--langs LIST]] | --prebuild DIR [--quillmarc PATH]"

all_hosts=cpp,rust,python,lua,csharp,ts
all_guests=cpp,rust,python,lua,csharp,quickjs
all_hostile_langs=cpp,rust,csharp,python,lua,ts
all_lifecycle_langs=cpp,rust,csharp,python,lua,quickjs
quillmarc="$root/build/quillmarc"
hosts="$all_hosts"
guests="$all_guests"
keep=""
prebuild=""
smokes=()
seeds=""
libraries=0
hostile=0
hostile_langs=""
lifecycle=0
cxx_name=g++
while [[ $# -gt 0 ]]; do
    case "$1" in
        --cxx) [[ $# -ge 2 && -n "$2" ]] || usage_error; cxx_name="$2"; shift 2 ;;
        --quillmarc) [[ $# -ge 2 ]] || usage_error; quillmarc="$2"; shift 2 ;;
        --hosts) [[ $# -ge 2 ]] || usage_error; hosts="$2"; shift 2 ;;
        --guests) [[ $# -ge 2 ]] || usage_error; guests="$2"; shift 2 ;;
        --keep) [[ $# -ge 2 ]] || usage_error; keep="$2"; shift 2 ;;
        --prebuild) [[ $# -ge 2 && -n "$2" ]] || usage_error; prebuild="$2"; shift 2 ;;
        --smoke) [[ $# -ge 3 ]] || usage_error; smokes+=("$2" "$3"); shift 3 ;;
        --seeds) [[ $# -ge 2 && "$2" =~ ^[0-9]+\.\.[0-9]+$ ]] || usage_error; seeds="$2"; shift 2 ;;
        --libraries) libraries=1; shift ;;
        --hostile) hostile=1; shift ;;
        --lifecycle) lifecycle=1; shift ;;
        --langs) [[ $# -ge 2 && -n "$2" ]] || usage_error; hostile_langs="$2"; shift 2 ;;
        --long-run) [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || usage_error; export EVERY_LONG_RUN="$2"; shift 2 ;;
        *) usage_error ;;
    esac
done
for name in ${hosts//,/ }; do [[ ",$all_hosts," == *",$name,"* ]] || usage_error; done
for name in ${guests//,/ }; do [[ ",$all_guests," == *",$name,"* ]] || usage_error; done
if [[ "$hostile" == 1 ]]; then
    [[ -n "$hostile_langs" ]] || hostile_langs="$all_hostile_langs"
    for name in ${hostile_langs//,/ }; do [[ ",$all_hostile_langs," == *",$name,"* ]] || usage_error; done
fi
if [[ "$lifecycle" == 1 ]]; then
    [[ "$hostile" == 0 ]] || usage_error
    lifecycle_langs="${hostile_langs:-$all_lifecycle_langs}"
    hostile_langs=""
    for name in ${lifecycle_langs//,/ }; do [[ ",$all_lifecycle_langs," == *",$name,"* ]] || usage_error; done
fi
[[ "$hostile" == 1 || -z "$hostile_langs" ]] || usage_error
# Without QuickJS's sources the QuickJS guest is left out, saying so.
if [[ ",$guests," == *",quickjs,"* ]] && ! quickjs_present; then
    echo "the quickjs guest is skipped" >&2
    guests="$(tr ',' '\n' <<<"$guests" | grep -vx quickjs | paste -sd, -)"
fi
cc="${cxx_name/clang++/clang}"
cc="${cc/g++/gcc}"
if [[ "$cxx_name" != g++ ]]; then
    [[ "$hosts" == cpp ]] || usage_error
    for name in ${guests//,/ }; do [[ "$name" == cpp || "$name" == rust ]] || usage_error; done
fi
require_tool "$cc"
require_tool "$cxx_name"
require_tool python3
require_tool nm
require_tool c++filt

# What another run built for this one (--prebuild): only for g++'s sides.
prebuilt="${QUILLMARC_ABI_PREBUILT:-}"
[[ "$cxx_name" == g++ ]] || prebuilt=""
if [[ -n "$prebuild" ]]; then
    [[ -z "$keep" && "$cxx_name" == g++ && "$hostile" == 0 && "$lifecycle" == 0 && "$libraries" == 0 && -z "$seeds" &&
        ${#smokes[@]} -eq 0 ]] || usage_error
    rm -rf "$prebuild/libqrt.so" "$prebuild/host-cpp"
    keep="$prebuild"
    prebuilt=""
fi

if [[ -n "$keep" ]]; then
    mkdir -p "$keep"
    work="$(cd "$keep" && pwd)"
else
    make_work_dir
fi

abi="$root/tests/abi"
api="$root/tests/fixtures/js_quickjs/every_type/api.toml"
bundle="$root/tests/fixtures/abi/every_type/bundle.toml"
sanitize=(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all)
# The C++ sides also name bool and enum, which undefined holds in g++ and
# clang, so that a byte other than 0 or 1 loaded as a bool ends the run
# whatever a compiler's default set.
cxx=("$cxx_name" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fsanitize=bool,enum
    "-I$root/tests/compile/cpp/stubs")

generate() {  # generate MODE INPUT LANG OUT
    if ! "$quillmarc" generate "$1" "$2" --lang "$3" --out "$4" >"$work/generate.log" 2>&1; then
        cat "$work/generate.log" >&2
        echo "quillmarc generate $1 $2 --lang $3 failed" >&2
        return 1
    fi
}

# ---- the runtime ----
if [[ -n "$prebuilt" && -f "$prebuilt/libqrt.so" ]]; then
    echo "the runtime stand-in: built once for the run, in $prebuilt"
    cp "$prebuilt/libqrt.so" "$work/libqrt.so"
else
    echo "building the runtime stand-in"
    "$cc" -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden \
        "$abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
fi
python3 "$abi/result_kinds.py" "$api" >"$work/kinds"

# A C++ plug-in library exports its entry points and none of the generated
# glue: no process-wide unique symbol (nm type u), which would bind
# another library's copy and keep the library mapped after an unload (the
# every-type plug-in, built without -fno-gnu-unique, shows that the glue
# makes none; a library built with the flag has none of the author's), and no
# function or variable of the generated namespaces (a mangled name that
# starts in quillmar_plugin or quillmar_generated, a static local of one
# included). What the generated classes bring, which keep default visibility
# so that the author's classes may derive from and hold them, is not glue:
# the contract classes' type_info and vtable, and the standard library's
# templates made for them (std::optional of a caller).
check_cpp_exports() {  # check_cpp_exports LIBRARY...
    local lib status=0 bad
    for lib in "$@"; do
        bad="$(nm -D --defined-only "$lib" | awk '
            $2 == "u" { print $3; next }
            $3 ~ /^_Z(GV)?Z?NK?(15quillmar_plugin|18quillmar_generated)/ { print $3 }' | c++filt)"
        if [[ -n "$bad" ]]; then
            echo "FAILED: $lib exports generated glue or a unique symbol:" >&2
            echo "$bad" >&2
            status=1
        fi
        [[ "$(nm -D --defined-only "$lib" | awk '$3 == "quillmar_init" || $3 == "quillmar_abi_version"' | wc -l)" == 2 ]] ||
            { echo "FAILED: $lib does not export quillmar_init and quillmar_abi_version" >&2; status=1; }
        # A thread_local that needs destroying registers a destructor for the
        # thread's exit, and glibc unmaps no library while one is pending.
        if nm -D --undefined-only "$lib" | grep -q __cxa_thread_atexit; then
            echo "FAILED: $lib registers a destructor for a thread's exit (__cxa_thread_atexit)" >&2
            status=1
        fi
    done
    return "$status"
}

# ---- guests: each leaves $work/guest-LANG/libevery.so ----
build_guest_cpp() {
    local dir="$work/guest-cpp"
    generate --bundle "$bundle" cpp "$dir/gen" &&
        "${cxx[@]}" -fPIC -shared "-I$dir/gen/guest" "$abi/cpp/every_guest.cpp" -o "$dir/libevery.so" &&
        check_cpp_exports "$dir/libevery.so"
}

cargo="$(command -v cargo || echo "${CARGO_HOME:-$HOME/.cargo}/bin/cargo")"
build_guest_rust() {
    local dir="$work/guest-rust"
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    mkdir -p "$dir/crate"
    cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"
    cp -R "$abi/rust/Cargo.toml" "$abi/rust/src" "$dir/crate/"
    cp "$abi/rust_host/src/invalid_text.rs" "$dir/crate/src/"
    generate --bundle "$bundle" rust "$dir/crate/src" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" \
            "$cargo" build --offline --quiet --manifest-path "$dir/crate/Cargo.toml" &&
        cp "$dir/target/debug/libevery_guest.so" "$dir/libevery.so"
}
# A Rust guest's callers report failures to the plug-in as errors rather than
# logging them.
# It answers floats(78) with a round of calls of its own (--long-run).
guest_env_rust() { export EVERY_CROSS_LOGS=0 RUST_BACKTRACE=0 EVERY_FLAT_CALLS=1; }

# The Python guest: the loader stand-in is the plug-in library; it finds the
# generated guest side and the plug-in module through the environment that
# guest_env_python sets.
build_guest_python() {
    local dir="$work/guest-python"
    generate --bundle "$bundle" python "$dir/bundle" &&
        cp "$abi/python/every_plugin.py" "$dir/bundle/" &&
        python_loader "$dir/libevery.so"
}
python_loader() {  # python_loader OUT
    local libdir libname
    command -v python3-config >/dev/null 2>&1 || { echo "python3-config not found" >&2; return 1; }
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
        $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" "$abi/python/loader.c" \
        -o "$1" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
}
# The interpreter's own allocations at exit are not leaks of the bindings.
printf 'leak:libpython\nleak:libluajit\n' >"$work/lsan.supp"
guest_env_python() {
    export QRT_PYTHON_BUNDLE="$work/guest-python/bundle" QRT_PYTHON_PLUGIN=every_plugin
    export QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
    # A Python guest reports every exception as a panic; its host-contract
    # caller logs a failure as the C++ side does, its peer caller raises. Its
    # factory raises when asked, which the C++ host checks fails that
    # instance alone.
    export EVERY_ERROR_CODE=3 EVERY_CROSS_LOGS=1 EVERY_GUEST_VM=1 EVERY_FACTORY_RAISES=1
}
guest_env_cpp() { :; }

# A native-AOT library carries a .NET runtime that cannot be taken down: it
# points the process's SIGSEGV, SIGFPE and SIGRTMIN handlers into the library
# and leaves a thread of its own running. Unmapped by the runtime's unload,
# the next fault or thread-suspension signal in the process (a .NET host's
# collections send SIGRTMIN) jumps into nothing; linked with -z nodelete the
# library stays mapped after dlclose, and loading it again initialises the
# plug-in in the runtime that is already there.
build_guest_csharp() {
    local dir="$work/guest-csharp"
    generate --bundle "$bundle" csharp "$dir/gen" &&
        csharp_aot_plugin "$dir" Guest "$abi/csharp_guest/*.cs" "$abi/csharp/InvalidText.cs" &&
        cp "$dir/out/Guest.so" "$dir/libevery.so"
}
# csharp_aot_plugin DIR NAME SOURCE...: DIR/NAME.csproj over the generated
# guest side in DIR/gen, the runtime binding's stand-ins and SOURCE...
# (MSBuild globs), published with native AOT as DIR/out/NAME.so.
csharp_aot_plugin() {
    local dir="$1" name="$2" source items=""
    shift 2
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    for source in "$@"; do items+="    <Compile Include=\"$source\" />"$'\n'; done
    cat >"$dir/$name.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Library</OutputType>
    <AssemblyName>$name</AssemblyName>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
    <RuntimeIdentifier>linux-x64</RuntimeIdentifier>
    <PublishAot>true</PublishAot>
    <NativeLib>Shared</NativeLib>
    <ImplicitUsings>disable</ImplicitUsings>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$dir/gen/**/*.cs" />
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
$items    <LinkerArg Include="-Wl,-z,nodelete" />
  </ItemGroup>
</Project>
PROJECT
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet publish "$dir/$name.csproj" -nologo -v quiet -clp:NoSummary \
        -nodeReuse:false "${csharp_compiler[@]}" -o "$dir/out" >"$dir/build.log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$dir/build.log" | sort -u >&2 || cat "$dir/build.log" >&2; return 1; }
}
# A C# guest's host-contract callers log a failure through the runtime
# binding's Quillmar.Guest.QuillmarHost.Log, which the stand-in of
# tests/compile/csharp/stubs forwards to HostApi.log; its peer callers throw.
# The .NET runtime inside the library keeps its own memory to the end.
guest_env_csharp() { export EVERY_CROSS_LOGS=1 ASAN_OPTIONS=detect_leaks=0; }

# The Lua guest: the loader stand-in links LuaJIT's shared library.
build_guest_lua() {
    local dir="$work/guest-lua"
    generate --bundle "$bundle" lua "$dir/bundle" &&
        cp "$abi/lua/every_plugin.lua" "$abi/lua/invalid_text.lua" "$dir/bundle/" &&
        lua_loader "$dir/libevery.so"
}
lua_loader() {  # lua_loader OUT: the Lua loader stand-in, which runs the bundle that QRT_LUA_* name
    pkg-config --exists luajit || { echo "LuaJIT's development files not found (libluajit-5.1-dev)" >&2; return 1; }
    gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
        $(pkg-config --cflags luajit) "$abi/lua/loader.c" -o "$1" $(pkg-config --libs luajit)
}
guest_env_lua() {
    export QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$work/guest-lua/bundle"
    export QRT_LUA_PLUGIN=every_plugin.lua QRT_LUA_STUBS="$root/tests/compile/lua/stubs"
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
    # A Lua guest reports every error as a panic; its host-contract caller
    # logs a failure as the C++ side does, its peer caller answers nil. Its
    # factory raises when asked, as the Python guest's does.
    export EVERY_ERROR_CODE=3 EVERY_CROSS_LOGS=1 EVERY_GUEST_VM=1 EVERY_FACTORY_RAISES=1
}

# The TypeScript guest: the loader stand-in embeds QuickJS (built once, see
# scripts/lib/quickjs.sh) and runs the plug-in that rolldown bundled.
build_guest_quickjs() {
    local dir="$work/guest-quickjs" archive
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    archive="$(quickjs_archive "$work/quickjs")" &&
        generate --bundle "$bundle" js-quickjs "$dir/bundle" &&
        cp "$abi/quickjs/every_plugin.ts" "$dir/bundle/" &&
        quickjs_bundle "$dir/bundle" every_plugin.ts every.js &&
        quickjs_loader "$dir/libevery.so" "$archive" "${sanitize[@]}"
}
guest_env_quickjs() {
    export QRT_QUICKJS_BUNDLE="$work/guest-quickjs/bundle/every.js"
    # QUILLMARC_QUICKJS_ROUNDS caps this guest's long run (CTest keeps it
    # brief; a call into QuickJS costs some 30 times a native one).
    if [[ -n "${EVERY_LONG_RUN:-}" && -n "${QUILLMARC_QUICKJS_ROUNDS:-}" ]] &&
        ((EVERY_LONG_RUN > QUILLMARC_QUICKJS_ROUNDS)); then
        export EVERY_LONG_RUN="$QUILLMARC_QUICKJS_ROUNDS"
    fi
    # Every throw is a panic at the loader; the callers throw rather than log.
    export EVERY_ERROR_CODE=3 EVERY_CROSS_LOGS=0 EVERY_GUEST_VM=1
}

# ---- hosts: each runs the plug-in library $1 ----
# The C++ host finds the stand-in beside its own directory, wherever the
# two are copied together.
build_host_cpp() {
    local dir="$work/host-cpp"
    if [[ -n "$prebuilt" && -x "$prebuilt/host-cpp/every_host" ]]; then
        echo "the C++ host: built once for the run, in $prebuilt"
        cp "$prebuilt/host-cpp/every_host" "$dir/every_host"
        return
    fi
    generate --api "$api" cpp "$dir/gen" &&
        "${cxx[@]}" "-I$dir/gen/host" "$abi/cpp/every_host.cpp" -o "$dir/every_host" \
            "-L$work" -lqrt '-Wl,-rpath,$ORIGIN/..'
}
run_host_cpp() { "$work/host-cpp/every_host" "$1" "$work/kinds"; }

# The Rust host links the stand-in as libqrt.
build_host_rust() {
    local dir="$work/host-rust"
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    mkdir -p "$dir/crate"
    cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"
    cp -R "$abi/rust_host/Cargo.toml" "$abi/rust_host/src" "$dir/crate/"
    generate --api "$api" rust "$dir/crate/src/bindings" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" \
            RUSTFLAGS="-L native=$work -C link-arg=-Wl,-rpath,$work" \
            "$cargo" build --offline --quiet --manifest-path "$dir/crate/Cargo.toml"
}
run_host_rust() { RUST_BACKTRACE=0 foreign "$work/host-rust/target/debug/every_host" "$1" "$work/kinds"; }

# A host whose own runtime is not built with the sanitizers loads the
# sanitized libraries with the sanitizers' runtimes preloaded; its own leaks
# are not this check's business.
preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
foreign() { LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$@"; }

build_host_python() {
    local dir="$work/host-python"
    generate --api "$api" python "$dir/gen" &&
        gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/python/roundtrip_loader.c" -o "$dir/libbridge.so"
}
run_host_python() {
    PYTHONPATH="$work/host-python/gen:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        foreign python3 "$abi/python/every_host.py" "$work/libqrt.so" "$work/host-python/libbridge.so" "$1" "$work/kinds"
}

build_host_lua() {
    local dir="$work/host-lua"
    generate --api "$api" lua "$dir/gen" && lua_bridge "$dir/libbridge.so"
}
lua_bridge() {  # lua_bridge OUT: the Lua loader library's two exports that a host contract's interface names
    command -v luajit >/dev/null 2>&1 || { echo "luajit not found" >&2; return 1; }
    gcc -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
        "$root/tests/compile/lua/runtime_stand_in.c" -o "$1"
}
run_host_lua() {
    foreign luajit "$abi/lua/every_host.lua" "$work/host-lua/gen" "$root/tests/compile/lua/stubs" \
        "$work/libqrt.so" "$work/host-lua/libbridge.so" "$1" "$work/kinds"
}

# The C# host: the generated host side, the runtime binding stand-in and the
# driver in one project, built offline with warnings as errors.
build_host_csharp() {
    local dir="$work/host-csharp"
    generate --api "$api" csharp "$dir/gen" && csharp_host_project "$dir" "$abi/csharp/*.cs"
}
# csharp_host_project DIR SOURCE...: DIR/Host.csproj over the generated host
# side in DIR/gen, the runtime binding's stand-ins and SOURCE... (MSBuild
# globs), built offline into DIR/out/Host.dll.
csharp_host_project() {
    local dir="$1" major source items=""
    shift
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
    [[ "$major" =~ ^[0-9]+$ ]] || major=10
    for source in "$@"; do items+="    <Compile Include=\"$source\" />"$'\n'; done
    mkdir -p "$dir/no-source" "$work/host-csharp/home" "$work/host-csharp/nuget"
    cat >"$dir/Host.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Exe</OutputType>
    <AssemblyName>Host</AssemblyName>
    <TargetFramework>net$major.0</TargetFramework>
    <ImplicitUsings>disable</ImplicitUsings>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <WarningLevel>9999</WarningLevel>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
    <RestoreSources>$dir/no-source</RestoreSources>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$dir/gen/**/*.cs" />
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
$items  </ItemGroup>
</Project>
PROJECT
    dotnet_env dotnet build "$dir/Host.csproj" -nologo -v quiet -clp:NoSummary -nodeReuse:false \
        "${csharp_compiler[@]}" -o "$dir/out" >"$dir/build.log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$dir/build.log" | sort -u >&2 || cat "$dir/build.log" >&2; return 1; }
}
dotnet_env() {
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
        DOTNET_CLI_HOME="$work/host-csharp/home" HOME="$work/host-csharp/home" NUGET_PACKAGES="$work/host-csharp/nuget" "$@"
}
run_host_csharp() { foreign dotnet_env dotnet "$work/host-csharp/out/Host.dll" "$work/libqrt.so" "$1" "$work/kinds"; }

# The Deno host: the generated host side, the driver and the SDK stand-in
# over the C runtime (tests/abi/ts/quillmar.ts, mapped as 'quillmar'),
# type-checked and run by Deno offline, with FFI, reading the result kinds
# and the guest's EVERY_* variables only.
deno="$root/node_modules/.bin/deno"
build_host_ts() {
    local dir="$work/host-ts"
    [[ -x "$deno" ]] || { echo "deno not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    generate --api "$api" js-quickjs "$dir/gen" || return 1
    cp "$abi/ts/every_host.ts" "$abi/ts/quillmar.ts" "$abi/ts/invalid_text.ts" "$dir/"
    printf '{ "compilerOptions": { "strict": true }, "imports": { "quillmar": "./quillmar.ts" } }\n' >"$dir/deno.json"
    deno_env "$deno" check --quiet --no-remote --config "$dir/deno.json" "$dir/every_host.ts"
}
deno_env() { DENO_DIR="$work/host-ts/deno-dir" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 "$@"; }
run_host_ts() {
    foreign deno_env "$deno" run --quiet --no-remote --no-prompt --config "$work/host-ts/deno.json" \
        --allow-ffi "--allow-read=$work/kinds" \
        --allow-env=EVERY_ERROR_CODE,EVERY_CROSS_LOGS,EVERY_GUEST_VM,EVERY_FLAT_CALLS,EVERY_LONG_RUN,EVERY_TEXT_HOST \
        "$work/host-ts/every_host.ts" "$work/libqrt.so" "$1" "$work/kinds"
}

# ---- the smoke round trip over any schema ----
# A language takes part through these functions, each run in the scratch
# directory DIR of one schema and side (made empty for it):
#   smoke_guest_LANG DIR BUNDLE      builds the guest side of BUNDLE as the
#       plug-in library DIR/libguest.so: every plug-in contract implemented
#       (function k checks argument j against make(j) and returns make(k)),
#       and the export `int quillmar_smoke_guest_calls(const HostApi*)`,
#       which calls every function of every host contract and of every peer
#       that resolves with the arguments make(j), checks each result against
#       make(k), prints "calls: plugin=0 host=H peer=P" and returns the
#       number of failures.
#   smoke_guest_env_LANG DIR         (optional) exports what a host process
#       needs to run that plug-in; called in the pair's subshell.
#   smoke_host_LANG DIR API          builds the host side of API into a
#       program that implements every host contract the same way.
#   smoke_host_run_LANG DIR LIB KINDS  runs it: registers the host
#       contracts (native and VM interfaces) with the runtime stand-in,
#       loads LIB, calls every function of every registration natively, then
#       with the stand-in's virtual machine (KINDS: result_kinds.py of the
#       api.toml), and after each pass quillmar_smoke_guest_calls, then
#       unloads; prints "calls: plugin=N host=0 peer=0" (N: its calls of
#       plug-in functions) and exits 0 when every call passed and the
#       stand-in saw no error. Every host must print the same "calls:" lines
#       (its own and the plug-in's) with one guest.
smoke_dir="$root/tests/compile/cpp/smoke"

# The C++ plug-in's one translation unit: every guest header, then the
# implementation that write_smoke.py wrote. The smoke sides of each schema
# are compiled without optimisation, which halves the time of a seed run.
smoke_guest_cpp() {
    local name
    generate --bundle "$2" cpp "$1/gen" &&
        python3 "$smoke_dir/write_smoke.py" "$1/none" "$1/gen/guest" "$1" || return 1
    : >"$1/guest_unit.cpp"
    for name in "$1"/gen/guest/*.hpp; do printf '#include "%s"\n' "$(basename "$name")" >>"$1/guest_unit.cpp"; done
    cat "$1/guest_smoke.cpp" >>"$1/guest_unit.cpp"
    "${cxx[@]}" -O0 -fPIC -shared "-I$1/gen/guest" "-I$smoke_dir" "$1/guest_unit.cpp" -o "$1/libguest.so"
}
# The C++ plug-in returns its records value-initialised (smoke.hpp,
# make_raw), so a host that refuses an enum value no variant declares must
# refuse those results.
smoke_guest_env_cpp() { export QUILLMAR_SMOKE_RAW_RESULTS=1; }
smoke_host_cpp() {
    generate --api "$2" cpp "$1/gen" &&
        python3 "$smoke_dir/write_smoke.py" "$1/gen/host" "$1/none" "$1" &&
        "${cxx[@]}" -O0 "-I$1/gen/host" "-I$abi/cpp/smoke" "-I$smoke_dir" "$1/host_smoke.cpp" \
            -o "$1/host_smoke" "-L$work" -lqrt "-Wl,-rpath,$work" -ldl
}
smoke_host_run_cpp() { "$1/host_smoke" "$2"; }

# The Rust sides: one crate each under $work/rust-smoke, rebuilt for every
# schema (the stub crates are built once), with the sources that
# tests/abi/rust_smoke/write_smoke.py writes.
rust_smoke_crate() {  # rust_smoke_crate SIDE: prepares $work/rust-smoke/SIDE
    local crate="$work/rust-smoke/$1"
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    [[ -d "$work/rust-smoke/stubs" ]] || { mkdir -p "$work/rust-smoke" && cp -R "$root/tests/compile/rust/stubs" "$work/rust-smoke/stubs"; }
    rm -rf "$crate/src"
    mkdir -p "$crate/src"
    cp "$abi/rust_smoke/$1/Cargo.toml" "$crate/"
    cp "$abi/rust_smoke/smoke.rs" "$crate/src/smoke_values_.rs"
}
smoke_guest_rust() {
    local crate="$work/rust-smoke/guest"
    rust_smoke_crate guest && generate --bundle "$2" rust "$crate/src" &&
        python3 "$abi/rust_smoke/write_smoke.py" guest "$crate/src/guest" "$crate/src/lib.rs" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust-smoke/target-guest" \
            "$cargo" build --offline --quiet --manifest-path "$crate/Cargo.toml" &&
        cp "$work/rust-smoke/target-guest/debug/libsmoke_guest.so" "$1/libguest.so" &&
        cp -R "$crate/src" "$1/src"
}
# The C++ host passes its records value-initialised to the Rust plug-in
# (smoke.hpp, raw_args), which must refuse those whose enums then hold a value
# that no variant declares.
smoke_guest_env_rust() { export RUST_BACKTRACE=0 QUILLMAR_SMOKE_RAW_ARGS=1; }
smoke_host_rust() {
    local crate="$work/rust-smoke/host"
    rust_smoke_crate host && generate --api "$2" rust "$crate/src/bindings" &&
        python3 "$abi/rust_smoke/write_smoke.py" host "$crate/src/bindings/host" "$crate/src/main.rs" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust-smoke/target-host" \
            RUSTFLAGS="-L native=$work -C link-arg=-Wl,-rpath,$work" \
            "$cargo" build --offline --quiet --manifest-path "$crate/Cargo.toml" &&
        cp "$work/rust-smoke/target-host/debug/smoke_host" "$1/smoke_host" &&
        cp -R "$crate/src" "$1/src"
}
smoke_host_run_rust() { RUST_BACKTRACE=0 foreign "$1/smoke_host" "$2" "$3"; }

# The Python guest: the loader stand-in of the every-type run (built once)
# with the plug-in module tests/abi/python/smoke_plugin.py.
smoke_guest_python() {
    [[ -f "$work/python-loader.so" ]] || python_loader "$work/python-loader.so" || return 1
    generate --bundle "$2" python "$1/bundle" && cp "$work/python-loader.so" "$1/libguest.so" &&
        printf '%s' "$2" >"$1/bundle-path"
}
smoke_guest_env_python() {
    guest_env_python
    export QRT_PYTHON_BUNDLE="$1/bundle" QRT_PYTHON_PLUGIN=smoke_plugin QRT_SMOKE_BUNDLE="$(cat "$1/bundle-path")"
}
smoke_host_python() {
    [[ -f "$work/python-bridge.so" ]] ||
        gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/python/roundtrip_loader.c" -o "$work/python-bridge.so" || return 1
    generate --api "$2" python "$1/gen" && cp "$2" "$1/api.toml"
}
smoke_host_run_python() {
    PYTHONPATH="$1/gen:$abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        foreign python3 "$abi/python/smoke_host.py" "$work/libqrt.so" "$work/python-bridge.so" "$2" "$3" "$1/api.toml"
}

# The C# host and plug-in.
source "$abi/csharp_smoke/smoke.sh"
# The Lua host and plug-in.
source "$abi/lua/smoke.sh"

# The QuickJS plug-in: the loader stand-in of the every-type run (built
# once) with tests/abi/quickjs/smoke_plugin.ts bundled beside the generated
# guest side, the schema that smoke_schema.py writes, the caller modules
# the bundle has and the table of their methods that smoke_methods.mjs reads
# from them.
smoke_guest_quickjs() {
    local archive callers="$1/bundle/smoke_callers.ts"
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    if [[ ! -f "$work/quickjs-loader.so" ]]; then
        archive="$(quickjs_archive "$work/quickjs")" && quickjs_loader "$work/quickjs-loader.so" "$archive" "${sanitize[@]}" ||
            return 1
    fi
    generate --bundle "$2" js-quickjs "$1/bundle" &&
        python3 "$abi/quickjs/smoke_schema.py" "$2" >"$1/bundle/smoke_schema.ts" &&
        cp "$abi/quickjs/smoke_plugin.ts" "$1/bundle/" || return 1
    : >"$callers"
    if [[ -f "$1/bundle/guest/host_contracts.ts" ]]; then echo 'export * as hosts from "./guest/host_contracts";' >>"$callers"
    else echo 'export const hosts = {};' >>"$callers"; fi
    if [[ -f "$1/bundle/guest/peer_callers.ts" ]]; then echo 'export * as peers from "./guest/peer_callers";' >>"$callers"
    else echo 'export const peers = {};' >>"$callers"; fi
    node "$abi/quickjs/smoke_methods.mjs" "$1/bundle/guest" >"$1/bundle/smoke_methods.ts" &&
        quickjs_bundle "$1/bundle" smoke_plugin.ts smoke.js && cp "$work/quickjs-loader.so" "$1/libguest.so"
}
smoke_guest_env_quickjs() { export QRT_QUICKJS_BUNDLE="$1/bundle/smoke.js"; }

# The Deno host: the generated host side with the driver that
# tests/abi/ts/write_smoke.py writes, beside smoke.ts and the SDK stand-in,
# type-checked strictly and run as the every-type host is.
smoke_host_ts() {
    [[ -x "$deno" ]] || { echo "deno not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    generate --api "$2" js-quickjs "$1/gen" &&
        python3 "$abi/ts/write_smoke.py" "$1/gen/host" "$2" "$1/smoke_host.ts" || return 1
    cp "$abi/ts/smoke.ts" "$abi/ts/quillmar.ts" "$1/"
    printf '{ "compilerOptions": { "strict": true }, "imports": { "quillmar": "./quillmar.ts" } }\n' >"$1/deno.json"
    DENO_DIR="$work/deno-dir" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 \
        "$deno" check --quiet --no-remote --config "$1/deno.json" "$1/smoke_host.ts"
}
smoke_host_run_ts() {
    DENO_DIR="$work/deno-dir" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 foreign "$deno" run --quiet --no-remote --no-prompt \
        --config "$1/deno.json" --allow-ffi "--allow-read=$3" "$1/smoke_host.ts" "$work/libqrt.so" "$2" "$3"
}

# Whether LANG defines the smoke functions of SIDE (guest or host).
has_smoke() {
    if [[ "$2" == guest ]]; then
        declare -F "smoke_guest_$1" >/dev/null
    else
        declare -F "smoke_host_$1" >/dev/null && declare -F "smoke_host_run_$1" >/dev/null
    fi
}

# The pairs of the smoke run: every host with the C++ and the Rust guest,
# the C++ host with every guest.
smoke_pair() { [[ "$2" == cpp || "$2" == rust || "$1" == cpp ]]; }

run_smokes() {
    local overall=0 index=0 host guest dir name registrations
    local -A passed=() failed=() skipped=() built=() expected_counts=()
    set -- "${smokes[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        dir="$work/smoke$index"
        mkdir -p "$dir"
        echo "smoke $index: host side of $1, guest side of $2"
        python3 "$abi/result_kinds.py" "$1" >"$dir/kinds" || { echo "FAILED: smoke $index: result kinds of $1" >&2; overall=1; }
        # What a native C++ or Rust plug-in, and the QuickJS loader for a
        # TypeScript one, registers: every contract that each plug-in
        # implements, so that a host reaches all of them.
        registrations="$(python3 "$abi/registrations.py" "$1" "$2")" ||
            { echo "FAILED: smoke $index: registrations of $2" >&2; overall=1; registrations=""; }
        built=()
        expected_counts=()
        for name in ${guests//,/ }; do
            has_smoke "$name" guest || continue
            smoke_wanted guest "$name" || continue
            mkdir -p "$dir/guest-$name"
            if "smoke_guest_$name" "$dir/guest-$name" "$2"; then built[$name]=1; else
                echo "FAILED: smoke $index: building the $name guest of $2" >&2; built[$name]=0; fi
        done
        for host in ${hosts//,/ }; do
            local host_built=1
            if has_smoke "$host" host && smoke_wanted host "$host"; then
                mkdir -p "$dir/host-$host"
                "smoke_host_$host" "$dir/host-$host" "$1" || {
                    echo "FAILED: smoke $index: building the $host host of $1" >&2; host_built=0; }
            fi
            for guest in ${guests//,/ }; do
                smoke_pair "$host" "$guest" || continue
                local pair="$host host, $guest guest"
                if ! has_smoke "$host" host || ! has_smoke "$guest" guest; then
                    skipped[$pair]=$((${skipped[$pair]:-0} + 1))
                    continue
                fi
                # Every host makes the same calls with one guest: a side that
                # left some out differs in its "calls:" lines. (Guests may
                # register differently: a Lua plug-in keys its registrations
                # by contract, so of two plug-ins on one contract the last
                # is registered.) The host's count of registrations shows a
                # C++, Rust or QuickJS plug-in that left a contract out.
                local counts=""
                if [[ "$host_built" == 1 && "${built[$guest]:-0}" == 1 ]] &&
                    (if declare -F "smoke_guest_env_$guest" >/dev/null; then "smoke_guest_env_$guest" "$dir/guest-$guest"; fi
                     "smoke_host_run_$host" "$dir/host-$host" "$dir/guest-$guest/libguest.so" "$dir/kinds") \
                        >"$dir/$host-$guest.log" 2>&1 &&
                    counts="$(grep -a '^calls: ' "$dir/$host-$guest.log" | sort | tr '\n' ' ')" &&
                    { [[ "$guest" != cpp && "$guest" != rust && "$guest" != quickjs ]] || [[ -z "$registrations" ]] ||
                        grep -aEq "^smoke: ([A-Za-z]+ host: )?$registrations registrations," "$dir/$host-$guest.log" ||
                        { echo "FAILED: the host did not find the $registrations registration(s) that the plug-ins implement" >>"$dir/$host-$guest.log"; false; }; } &&
                    if [[ -z "${expected_counts[$guest]:-}" ]]; then expected_counts[$guest]="$counts"; fi &&
                    { [[ "$counts" == "${expected_counts[$guest]}" ]] ||
                        { echo "FAILED: the calls made differ from the first host's with this guest: $counts / ${expected_counts[$guest]}" >>"$dir/$host-$guest.log"; false; }; }; then
                    passed[$pair]=$((${passed[$pair]:-0} + 1))
                    echo "smoke $index: $pair: passed"
                else
                    failed[$pair]=$((${failed[$pair]:-0} + 1))
                    overall=1
                    tail -n 30 "$dir/$host-$guest.log" >&2 2>/dev/null || true
                    echo "FAILED: smoke $index: $pair ($1, $2)" >&2
                fi
            done
        done
        shift 2
    done
    echo "smoke: $index schema(s)"
    for host in ${hosts//,/ }; do
        for guest in ${guests//,/ }; do
            smoke_pair "$host" "$guest" || continue
            local pair="$host host, $guest guest"
            if [[ -n "${skipped[$pair]:-}" ]]; then
                local missing="the $host host"
                has_smoke "$host" host && missing="the $guest guest"
                echo "$pair: skipped, ${skipped[$pair]} schema(s) (no smoke functions for $missing yet)"
            else
                echo "$pair: ${passed[$pair]:-0} passed, ${failed[$pair]:-0} failed"
            fi
        done
    done
    return "$overall"
}

# Whether a side of LANG is in some pair of the run.
smoke_wanted() {
    local other
    if [[ "$1" == guest ]]; then
        for other in ${hosts//,/ }; do smoke_pair "$other" "$2" && return 0; done
    else
        for other in ${guests//,/ }; do smoke_pair "$2" "$other" && return 0; done
    fi
    return 1
}

if [[ -n "$prebuild" ]]; then
    mkdir -p "$work/host-cpp"
    echo "building the C++ host"
    build_host_cpp && exit 0
    exit 1
fi
if [[ "$hostile" == 1 ]]; then
    source "$abi/hostile/hostile.sh"
    run_hostile && exit 0
    exit 1
fi
if [[ "$lifecycle" == 1 ]]; then
    source "$abi/lifecycle/lifecycle.sh"
    run_lifecycle && exit 0
    exit 1
fi
if [[ "$libraries" == 1 ]]; then
    source "$abi/libraries/libraries.sh"
    run_libraries && exit 0
    exit 1
fi
if [[ -n "$seeds" ]]; then
    while IFS= read -r dir; do
        smokes+=("$dir/api.toml" "$dir/bundle.toml")
    done < <(python3 "$abi/write_seeds.py" "$quillmarc" "$work/seeds" $(seq "${seeds%..*}" "${seeds#*..}"))
    echo "seeds $seeds: $((${#smokes[@]} / 2)) schema(s) accepted on both sides"
fi
if [[ ${#smokes[@]} -gt 0 ]]; then
    run_smokes && exit 0
    exit 1
fi

# The invalid-text round of the every-type run (tests/abi/every_type.md): a
# C++ side sends four texts that are not UTF-8 (a 3-byte sequence cut short at
# the end, a lone continuation byte, an encoded surrogate, an overlong NUL)
# and one that is, on both dispatch paths. What each language does with them,
# in four cases: as a plug-in, a string argument (one_string) and a string
# result of its host-contract caller (host.every strings); as a host, a
# string argument of its host contract (host.every strings) and a string
# result of its caller of the plug-in (one_string). B: the bytes arrive
# unchanged; R: every invalid sequence arrives as U+FFFD; F: the call fails.
# The valid text arrives unchanged in every case. The C++ host runs the two
# plug-in cases with every plug-in, every host the two host cases with the
# C++ plug-in.
#   C++, Lua: views and byte strings carry the bytes as they are.
#   Rust: a plug-in's contract method takes a view, its caller of the
#     plug-in gives one; a &str made from the other side's bytes is checked
#     and the call fails.
#   Python: the generated code decodes strictly; the UnicodeDecodeError fails
#     the call (a plug-in's is a panic at the loader, a host's a Panic code).
#   C#: the host-contract thunk decodes with StringViewHelper.ToString
#     (Encoding.UTF8); views and spans reach the drivers, which decode the
#     same way.
#   Deno host: TextDecoder, not fatal.
#   QuickJS plug-in: a string argument arrives as a view, which the
#     every-type plug-in decodes as TextDecoder does to answer a string;
#     a host-contract result is a view, whose bytes it reads as they are.
declare -A invalid_text=(
    [cpp]=BBBB [lua]=BBBB [rust]=BFFB [python]=FFFF [csharp]=RRRR [ts]=--RR [quickjs]=RB--
)
text_env() {  # text_env HOST GUEST
    if [[ "$1" == cpp ]]; then export EVERY_TEXT_GUEST="${invalid_text[$2]}"; fi
    if [[ "$2" == cpp ]]; then export EVERY_TEXT_HOST="${invalid_text[$1]}"; fi
    return 0
}

status=0
built_guests=()
results=()
for name in ${guests//,/ }; do
    echo "building the $name guest"
    mkdir -p "$work/guest-$name"
    if "build_guest_$name"; then built_guests+=("$name"); else echo "FAILED: building the $name guest" >&2; status=1; fi
done
for host in ${hosts//,/ }; do
    echo "building the $host host"
    mkdir -p "$work/host-$host"
    if ! "build_host_$host"; then
        echo "FAILED: building the $host host" >&2
        status=1
        results+=("$host host: not built")
        continue
    fi
    for guest in "${built_guests[@]}"; do
        echo "== $host host, $guest guest"
        if ("guest_env_$guest" && text_env "$host" "$guest" && "run_host_$host" "$work/guest-$guest/libevery.so"); then
            results+=("$host host, $guest guest: passed")
        else
            results+=("$host host, $guest guest: FAILED")
            status=1
        fi
    done
done
printf '%s\n' "${results[@]}"
exit "$status"
