#!/usr/bin/env bash
# The cross-language matrix: the generated host side of each language calls
# the generated guest side of the every-type interface built as a native
# plug-in in another (or the same) language, all through one runtime stand-in
# written in C (tests/abi/runtime_stand_in.c), on the native and the
# virtual-machine dispatch path, across a hot reload and an unload. What each
# side sends and answers is in tests/abi/every_type.md.
#
#   check-abi-matrix.sh [--quillmarc PATH] [--hosts LIST] [--guests LIST] [--keep DIR]
#                       [--smoke API BUNDLE]... [--seeds A..B]
#
# LIST is comma-separated; hosts: cpp, rust, python, lua, csharp; guests: cpp,
# rust (cargo offline, against the runtime's stub crates of tests/compile/rust),
# python (the generated Python guest behind a loader stand-in that embeds the
# interpreter, tests/abi/python/loader.c), lua (the generated Lua guest
# behind a loader stand-in that starts a LuaJIT state, tests/abi/lua/loader.c),
# csharp (the generated C# guest published with native AOT; its compiler
# packages come from NuGet on the first run). The default is every
# host with every guest. Everything is built with the sanitizers.
#
# --smoke runs, instead of the every-type run, the smoke round trip of any
# schema (tests/compile/cpp/smoke/write_smoke.py: every function of every
# plug-in contract, host contract and peer called once, natively and through
# the virtual machine) with the C++ host and the C++ guest through the same
# runtime stand-in. --seeds A..B does the same over the schemas that the
# random-schema harness (tests/harness/random_schema.py) draws for seeds A to
# B, where validate accepts both the api.toml and the bundle.toml.
#
# Exit status: 0 when every pair passes, 1 when one fails, 2 on a usage error,
# 77 when gcc or g++ is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 [--quillmarc PATH] [--hosts LIST] [--guests LIST] [--keep DIR] [--smoke API BUNDLE]... [--seeds A..B]"

all_hosts=cpp,rust,python,lua,csharp
all_guests=cpp,rust,python,lua,csharp
quillmarc="$root/build/quillmarc"
hosts="$all_hosts"
guests="$all_guests"
keep=""
smokes=()
seeds=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quillmarc) [[ $# -ge 2 ]] || usage_error; quillmarc="$2"; shift 2 ;;
        --hosts) [[ $# -ge 2 ]] || usage_error; hosts="$2"; shift 2 ;;
        --guests) [[ $# -ge 2 ]] || usage_error; guests="$2"; shift 2 ;;
        --keep) [[ $# -ge 2 ]] || usage_error; keep="$2"; shift 2 ;;
        --smoke) [[ $# -ge 3 ]] || usage_error; smokes+=("$2" "$3"); shift 3 ;;
        --seeds) [[ $# -ge 2 && "$2" =~ ^[0-9]+\.\.[0-9]+$ ]] || usage_error; seeds="$2"; shift 2 ;;
        *) usage_error ;;
    esac
done
for name in ${hosts//,/ }; do [[ ",$all_hosts," == *",$name,"* ]] || usage_error; done
for name in ${guests//,/ }; do [[ ",$all_guests," == *",$name,"* ]] || usage_error; done
require_tool gcc
require_tool g++
require_tool python3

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
cxx=(g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "-I$root/tests/compile/cpp/stubs")

generate() {  # generate MODE INPUT LANG OUT
    if ! "$quillmarc" generate "$1" "$2" --lang "$3" --out "$4" >"$work/generate.log" 2>&1; then
        cat "$work/generate.log" >&2
        echo "quillmarc generate $1 $2 --lang $3 failed" >&2
        return 1
    fi
}

# ---- the runtime ----
echo "building the runtime stand-in"
gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden \
    "$abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
python3 "$abi/result_kinds.py" "$api" >"$work/kinds"

# The smoke plug-in's one translation unit: every guest header, then the
# implementation that write_smoke.py wrote.
guest_unit() {
    local name
    : >"$1/guest_unit.cpp"
    for name in "$1"/bundle/guest/*.hpp; do printf '#include "%s"\n' "$(basename "$name")" >>"$1/guest_unit.cpp"; done
    cat "$1/guest_smoke.cpp" >>"$1/guest_unit.cpp"
}

# Whether the smoke run takes the pair of host $1 and guest $2 (--hosts and
# --guests choose, as for the every-type run).
smoke_wants() { [[ ",$hosts," == *",$1,"* && ",$guests," == *",$2,"* ]]; }

# The Lua pairs of the smoke run, in $1 for the api.toml $2 and the
# bundle.toml $3: the values, calls and checks of
# tests/compile/lua/smoke_calls.lua on the Lua side, the C++ smoke of
# write_smoke.py on the other.
lua_smoke_prepare() {
    command -v luajit >/dev/null 2>&1 || { echo "luajit not found" >&2; return 1; }
    # The interpreter's own allocations at exit are not leaks of the bindings.
    printf 'leak:libluajit\n' >"$1/lsan.supp"
    python3 "$root/tests/compile/lua/smoke_schema.py" "$2" >"$1/smoke_schema.lua" &&
        python3 "$abi/result_kinds.py" "$2" >"$1/kinds"
}
# The C++ guest and host of write_smoke.py for the schema whose sides are
# generated in $2/bundle and $2/api; each depends on its own side alone, so
# the ones that the C++ pair built in $1 serve when they are there.
smoke_cpp_guest() {
    if [[ -f "$1/libguest.so" ]]; then cp "$1/libguest.so" "$2/libguest.so"; return; fi
    python3 "$root/tests/compile/cpp/smoke/write_smoke.py" "$2/no-host" "$2/bundle/guest" "$2" &&
        guest_unit "$2" &&
        "${cxx[@]}" -fPIC -shared "-I$2/bundle/guest" "-I$root/tests/compile/cpp/smoke" "$2/guest_unit.cpp" \
            -o "$2/libguest.so"
}
smoke_cpp_host() {
    if [[ -x "$1/host_smoke" ]]; then cp "$1/host_smoke" "$2/host_smoke"; return; fi
    python3 "$root/tests/compile/cpp/smoke/write_smoke.py" "$2/api/host" "$2/no-guest" "$2" &&
        "${cxx[@]}" "-I$2/api/host" "-I$abi/cpp/smoke" "-I$root/tests/compile/cpp/smoke" "$2/host_smoke.cpp" \
            -o "$2/host_smoke" "-L$work" -lqrt "-Wl,-rpath,$work" -ldl
}
# The Lua host (tests/abi/lua/smoke_host.lua) with the C++ guest.
smoke_lua_host() {
    local dir="$1/lua-host"
    mkdir -p "$dir"
    lua_smoke_prepare "$dir" "$2" &&
        generate --api "$2" lua "$dir/api" && generate --bundle "$3" cpp "$dir/bundle" &&
        smoke_cpp_guest "$1" "$dir" &&
        gcc -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/lua/runtime_stand_in.c" -o "$dir/libbridge.so" &&
        LD_PRELOAD="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0 \
            luajit "$abi/lua/smoke_host.lua" "$dir/api" "$root/tests/compile/lua/stubs" "$work/libqrt.so" \
            "$dir/libbridge.so" "$dir/libguest.so" "$dir/kinds" "$dir/smoke_schema.lua" \
            "$root/tests/compile/lua/smoke_calls.lua"
}
# The C++ host of write_smoke.py with the Lua guest behind the loader
# stand-in (tests/abi/lua/smoke_loader.c, smoke_plugin.lua).
smoke_lua_guest() {
    local dir="$1/lua-guest"
    mkdir -p "$dir"
    pkg-config --exists luajit || { echo "LuaJIT's development files not found (libluajit-5.1-dev)" >&2; return 1; }
    lua_smoke_prepare "$dir" "$2" &&
        generate --api "$2" cpp "$dir/api" && generate --bundle "$3" lua "$dir/bundle" &&
        cp "$abi/lua/smoke_plugin.lua" "$dir/bundle/" &&
        smoke_cpp_host "$1" "$dir" &&
        gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(pkg-config --cflags luajit) "$abi/lua/smoke_loader.c" -o "$dir/libguest.so" $(pkg-config --libs luajit) &&
        QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$dir/bundle" QRT_LUA_PLUGIN=smoke_plugin.lua \
            QRT_LUA_STUBS="$root/tests/compile/lua/stubs" QRT_LUA_SMOKE_SCHEMA="$dir/smoke_schema.lua" \
            QRT_LUA_SMOKE_CALLS="$root/tests/compile/lua/smoke_calls.lua" \
            LSAN_OPTIONS="suppressions=$dir/lsan.supp" "$dir/host_smoke" "$dir/libguest.so"
}

if [[ -n "$seeds" ]]; then
    while IFS= read -r dir; do
        smokes+=("$dir/api.toml" "$dir/bundle.toml")
    done < <(python3 "$abi/write_seeds.py" "$quillmarc" "$work/seeds" $(seq "${seeds%..*}" "${seeds#*..}"))
    echo "seeds $seeds: $((${#smokes[@]} / 2)) schema(s) accepted on both sides"
fi

if [[ ${#smokes[@]} -gt 0 ]]; then
    smoke_dir="$root/tests/compile/cpp/smoke"
    overall=0
    index=0
    set -- "${smokes[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        dir="$work/smoke$index"
        echo "smoke $index: host side of $1, guest side of $2"
        if generate --api "$1" cpp "$dir/api" && generate --bundle "$2" cpp "$dir/bundle" &&
            python3 "$smoke_dir/write_smoke.py" "$dir/api/host" "$dir/bundle/guest" "$dir" &&
            guest_unit "$dir" &&
            "${cxx[@]}" -fPIC -shared "-I$dir/bundle/guest" "-I$smoke_dir" "$dir/guest_unit.cpp" \
                -o "$dir/libguest.so" &&
            "${cxx[@]}" "-I$dir/api/host" "-I$abi/cpp/smoke" "-I$smoke_dir" "$dir/host_smoke.cpp" \
                -o "$dir/host_smoke" "-L$work" -lqrt "-Wl,-rpath,$work" -ldl &&
            "$dir/host_smoke" "$dir/libguest.so"; then
            echo "smoke $index: passed"
        else
            echo "FAILED: smoke $index ($1, $2)" >&2
            overall=1
        fi
        for pair in "lua_host:lua cpp" "lua_guest:cpp lua"; do
            smoke_wants ${pair#*:} || continue
            name="${pair%%:*}"
            if "smoke_$name" "$dir" "$1" "$2" >"$dir/$name.log" 2>&1; then
                echo "smoke $index, ${name/_/ }: passed"
            else
                cat "$dir/$name.log" >&2
                echo "FAILED: smoke $index, ${name/_/ } ($1, $2)" >&2
                overall=1
            fi
        done
        shift 2
    done
    exit "$overall"
fi

# ---- guests: each leaves $work/guest-LANG/libevery.so ----
build_guest_cpp() {
    local dir="$work/guest-cpp"
    generate --bundle "$bundle" cpp "$dir/gen" &&
        "${cxx[@]}" -fPIC -shared "-I$dir/gen/guest" "$abi/cpp/every_guest.cpp" -o "$dir/libevery.so"
}

cargo="$(command -v cargo || echo "${CARGO_HOME:-$HOME/.cargo}/bin/cargo")"
build_guest_rust() {
    local dir="$work/guest-rust"
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    mkdir -p "$dir/crate"
    cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"
    cp -R "$abi/rust/Cargo.toml" "$abi/rust/src" "$dir/crate/"
    generate --bundle "$bundle" rust "$dir/crate/src" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" \
            "$cargo" build --offline --quiet --manifest-path "$dir/crate/Cargo.toml" &&
        cp "$dir/target/debug/libevery_guest.so" "$dir/libevery.so"
}
# A Rust guest's callers report failures to the plug-in as errors rather than
# logging them.
guest_env_rust() { export EVERY_CROSS_LOGS=0 RUST_BACKTRACE=0; }

# The Python guest: the loader stand-in is the plug-in library; it finds the
# generated guest side and the plug-in module through the environment that
# guest_env_python sets.
build_guest_python() {
    local dir="$work/guest-python" libdir libname
    command -v python3-config >/dev/null 2>&1 || { echo "python3-config not found" >&2; return 1; }
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    generate --bundle "$bundle" python "$dir/bundle" &&
        cp "$abi/python/every_plugin.py" "$dir/bundle/" &&
        gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" "$abi/python/loader.c" \
            -o "$dir/libevery.so" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
}
# The interpreter's own allocations at exit are not leaks of the bindings.
printf 'leak:libpython\nleak:libluajit\n' >"$work/lsan.supp"
guest_env_python() {
    export QRT_PYTHON_BUNDLE="$work/guest-python/bundle" QRT_PYTHON_PLUGIN=every_plugin
    export QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
    # A Python guest reports every exception as a panic, and its callers
    # answer None instead of logging.
    export EVERY_ERROR_CODE=3 EVERY_CROSS_LOGS=0 EVERY_GUEST_VM=1
}
guest_env_cpp() { :; }

build_guest_csharp() {
    local dir="$work/guest-csharp"
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    generate --bundle "$bundle" csharp "$dir/gen" || return 1
    cat >"$dir/Guest.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Library</OutputType>
    <AssemblyName>Guest</AssemblyName>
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
    <Compile Include="$abi/csharp_guest/*.cs" />
  </ItemGroup>
</Project>
PROJECT
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet publish "$dir/Guest.csproj" -nologo -v quiet -clp:NoSummary \
        -nodeReuse:false -p:UseSharedCompilation=false -o "$dir/out" >"$dir/build.log" 2>&1 &&
        cp "$dir/out/Guest.so" "$dir/libevery.so" ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$dir/build.log" | sort -u >&2 || cat "$dir/build.log" >&2; return 1; }
}
# A C# guest's host-contract callers log a failure through the runtime
# binding's Quillmar.Guest.QuillmarHost.Log, which the stand-in of
# tests/compile/csharp/stubs does not forward; its peer callers throw.
# The .NET runtime inside the library keeps its own memory to the end.
guest_env_csharp() { export EVERY_CROSS_LOGS=0 ASAN_OPTIONS=detect_leaks=0; }

# The Lua guest: the loader stand-in links LuaJIT's shared library.
build_guest_lua() {
    local dir="$work/guest-lua"
    pkg-config --exists luajit || { echo "LuaJIT's development files not found (libluajit-5.1-dev)" >&2; return 1; }
    generate --bundle "$bundle" lua "$dir/bundle" &&
        cp "$abi/lua/every_plugin.lua" "$dir/bundle/" &&
        gcc -std=gnu11 -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(pkg-config --cflags luajit) "$abi/lua/loader.c" -o "$dir/libevery.so" $(pkg-config --libs luajit)
}
guest_env_lua() {
    export QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$work/guest-lua/bundle"
    export QRT_LUA_PLUGIN=every_plugin.lua QRT_LUA_STUBS="$root/tests/compile/lua/stubs"
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
    # A Lua guest reports every error as a panic, and its callers answer nil
    # instead of logging.
    export EVERY_ERROR_CODE=3 EVERY_CROSS_LOGS=0 EVERY_GUEST_VM=1
}

# ---- hosts: each runs the plug-in library $1 ----
build_host_cpp() {
    local dir="$work/host-cpp"
    generate --api "$api" cpp "$dir/gen" &&
        "${cxx[@]}" "-I$dir/gen/host" "$abi/cpp/every_host.cpp" -o "$dir/every_host" \
            "-L$work" -lqrt "-Wl,-rpath,$work"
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
    command -v luajit >/dev/null 2>&1 || { echo "luajit not found" >&2; return 1; }
    generate --api "$api" lua "$dir/gen" &&
        gcc -Wall -Wextra -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/lua/runtime_stand_in.c" -o "$dir/libbridge.so"
}
run_host_lua() {
    foreign luajit "$abi/lua/every_host.lua" "$work/host-lua/gen" "$root/tests/compile/lua/stubs" \
        "$work/libqrt.so" "$work/host-lua/libbridge.so" "$1" "$work/kinds"
}

# The C# host: the generated host side, the runtime binding stand-in and the
# driver in one project, built offline with warnings as errors.
build_host_csharp() {
    local dir="$work/host-csharp" major
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
    [[ "$major" =~ ^[0-9]+$ ]] || major=10
    generate --api "$api" csharp "$dir/gen" || return 1
    mkdir -p "$dir/no-source" "$dir/home" "$dir/nuget"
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
    <Compile Include="$abi/csharp/*.cs" />
  </ItemGroup>
</Project>
PROJECT
    dotnet_env dotnet build "$dir/Host.csproj" -nologo -v quiet -clp:NoSummary -nodeReuse:false \
        -p:UseSharedCompilation=false -o "$dir/out" >"$dir/build.log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$dir/build.log" | sort -u >&2 || cat "$dir/build.log" >&2; return 1; }
}
dotnet_env() {
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
        DOTNET_CLI_HOME="$work/host-csharp/home" HOME="$work/host-csharp/home" NUGET_PACKAGES="$work/host-csharp/nuget" "$@"
}
run_host_csharp() { foreign dotnet_env dotnet "$work/host-csharp/out/Host.dll" "$work/libqrt.so" "$1" "$work/kinds"; }

status=0
built_guests=()
for name in ${guests//,/ }; do
    echo "building the $name guest"
    mkdir -p "$work/guest-$name"
    if "build_guest_$name"; then built_guests+=("$name"); else echo "FAILED: building the $name guest" >&2; status=1; fi
done
results=()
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
        # A .NET host process with a native-AOT .NET library inside: two
        # runtimes in one process, which this pair does not try.
        if [[ "$host" == csharp && "$guest" == csharp ]]; then
            results+=("$host host, $guest guest: not run (two .NET runtimes in one process)")
            continue
        fi
        echo "== $host host, $guest guest"
        if ("guest_env_$guest" && "run_host_$host" "$work/guest-$guest/libevery.so"); then
            results+=("$host host, $guest guest: passed")
        else
            results+=("$host host, $guest guest: FAILED")
            status=1
        fi
    done
done
printf '%s\n' "${results[@]}"
exit "$status"
