#!/usr/bin/env bash
# What a call costs: every host language's generated caller of bench.calls
# (api.toml: add, echo, noop) against a native C++ plug-in, beside the raw
# call of the same function-table entry in the same process, through the
# runtime stand-in of tests/abi; and the C++ host's caller against a Lua and
# a Python plug-in behind the loader stand-ins (the virtual-machine path).
# Each host times, after a round to warm up, ROUNDS rounds of 16 pairs of
# batches, generated and raw in turn, a round's generated calls taking about
# TARGET_MS of CPU time (default 9 rounds of 100 ms); every pair is a sample,
# and table.py prints the medians per call and the median ratio generated /
# raw with its interquartile range. The C++ host also times the raw call
# against the bare call of the plug-in's own table entry (the row "C++, the
# stand-in's table / the plug-in's entry"): what the runtime stand-in's table
# and its gate add. With --threads N that host runs N threads at once through
# one runtime, each with its own caller, and its rows say so. Then the C++
# host's caller of bench.bulk (bulk.toml) echoes text and bytes of 1 KB, 1 MB
# and 16 MB through a native C++ plug-in and through a TypeScript one behind
# the QuickJS loader stand-in (bulk_host.cpp: the median of up to 3 batches a
# size). Everything is built with optimisation and without the sanitizers.
# Reports figures only: it never fails on speed.
#
#   bench/calls/run.sh [--hosts LIST] [--vm LIST] [--bulk LIST] [--target-ms MS] [--rounds N] [--threads N] [--quick]
#                      [--quillmarc PATH] [--keep DIR]
#
# hosts: cpp, rust, csharp, python, lua, ts (default all); vm: lua, python
# (default both; --vm "" for none); bulk: native, quickjs (default both;
# --bulk "" for none). --quick (the CTest smoke) takes 2 rounds of 2 ms, bulk
# data of 1 KB only, and fails unless every row whose toolchain is installed
# gave its samples. A row whose toolchain is missing is reported as
# absent, one whose build or run fails as skipped. Without --quillmarc,
# build/quillmarc is used when it exists, else a Release build is made in
# build-bench.
#
# Exit status: 0, or with --quick 1 when a row failed; 2 on a usage error;
# 77 when gcc, g++ or python3 is missing, or with --quick every toolchain.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
abi="$root/tests/abi"
usage="usage: $0 [--hosts LIST] [--vm LIST] [--bulk LIST] [--target-ms MS] [--rounds N] [--threads N] [--quick] [--quillmarc PATH] [--keep DIR]"

hosts=cpp,rust,csharp,python,lua,ts
vms=lua,python
bulks=native,quickjs
bulk_sizes="1024 1048576 16777216"

target_ms=100
rounds=9
threads=1
quillmarc=""
keep=""
require=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --hosts) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }; hosts="$2"; shift 2 ;;
        --vm) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }; vms="$2"; shift 2 ;;
        --bulk) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }; bulks="$2"; shift 2 ;;
        --target-ms) [[ $# -ge 2 && "$2" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "$usage" >&2; exit 2; }; target_ms="$2"; shift 2 ;;
        --rounds) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }; rounds="$2"; shift 2 ;;
        --threads) [[ $# -ge 2 && "$2" =~ ^[1-9][0-9]?$ ]] || { echo "$usage" >&2; exit 2; }; threads="$2"; shift 2 ;;
        --quick) target_ms=2; rounds=2; require=1; bulk_sizes=1024; shift ;;
        --quillmarc) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }; quillmarc="$2"; shift 2 ;;
        --keep) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }; keep="$2"; shift 2 ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done
for name in ${hosts//,/ }; do
    [[ ",cpp,rust,csharp,python,lua,ts," == *",$name,"* ]] || { echo "$usage" >&2; exit 2; }
done
for name in ${vms//,/ }; do
    [[ ",lua,python," == *",$name,"* ]] || { echo "$usage" >&2; exit 2; }
done
for name in ${bulks//,/ }; do
    [[ ",native,quickjs," == *",$name,"* ]] || { echo "$usage" >&2; exit 2; }
done

for tool in gcc g++ python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool not found" >&2; exit 77; }
done

if [[ -z "$quillmarc" ]]; then
    if [[ -x "$root/build/quillmarc" ]]; then
        quillmarc="$root/build/quillmarc"
    else
        cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_TESTS=OFF >/dev/null
        cmake --build "$root/build-bench" -j "$(nproc)" --target quillmarc >/dev/null
        quillmarc="$root/build-bench/quillmarc"
    fi
fi

if [[ -n "$keep" ]]; then
    mkdir -p "$keep"
    work="$(cd "$keep" && pwd)"
else
    work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-calls.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
fi

generate() {  # generate MODE INPUT LANG OUT
    "$quillmarc" generate "$1" "$2" --lang "$3" --out "$4" >"$work/generate.log" 2>&1 ||
        { cat "$work/generate.log" >&2; return 1; }
}
optimise=(-O2 -DNDEBUG)
cxx=(g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "${optimise[@]}" "-I$root/tests/compile/cpp/stubs")

# ---- the runtime stand-in and the native C++ plug-in ----
gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${optimise[@]}" -fPIC -shared -fvisibility=hidden \
    "$abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
generate --bundle "$here/bundle.toml" cpp "$work/guest-cpp"
"${cxx[@]}" -fPIC -shared "-I$work/guest-cpp/guest" "$here/plugin.cpp" -o "$work/libbench.so"
plugin="$work/libbench.so"

# ---- hosts: build_host_X builds, run_host_X PLUGIN prints the samples ----
build_host_cpp() {
    generate --api "$here/api.toml" cpp "$work/host-cpp" &&
        "${cxx[@]}" "-I$work/host-cpp/host" "-I$abi" "$here/bench_host.cpp" -o "$work/host-cpp/bench_host" \
            "-L$work" -lqrt "-Wl,-rpath,$work"
}
run_host_cpp() { "$work/host-cpp/bench_host" "$1" "$target_ms" "$rounds" "${2:-1}"; }

build_host_python() { generate --api "$here/api.toml" python "$work/host-python"; }
run_host_python() {
    PYTHONPATH="$work/host-python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        python3 "$here/bench_host.py" "$work/libqrt.so" "$1" "$target_ms" "$rounds"
}

build_host_lua() {
    command -v luajit >/dev/null 2>&1 || { echo "luajit not found"; return 77; }
    generate --api "$here/api.toml" lua "$work/host-lua"
}
run_host_lua() {
    luajit "$here/bench_host.lua" "$work/host-lua" "$root/tests/compile/lua/stubs" "$work/libqrt.so" "$1" \
        "$target_ms" "$rounds"
}

cargo="$(command -v cargo || echo "${CARGO_HOME:-$HOME/.cargo}/bin/cargo")"
build_host_rust() {
    local dir="$work/host-rust"
    [[ -x "$cargo" ]] || { echo "cargo not found"; return 77; }
    mkdir -p "$dir/crate"
    rm -rf "$dir/stubs" "$dir/crate/src"
    cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"
    cp -R "$here/rust/Cargo.toml" "$here/rust/src" "$dir/crate/"
    generate --api "$here/api.toml" rust "$dir/crate/src/bindings" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" \
            RUSTFLAGS="-L native=$work -C link-arg=-Wl,-rpath,$work" \
            "$cargo" build --release --offline --quiet --manifest-path "$dir/crate/Cargo.toml"
}
run_host_rust() { "$work/host-rust/target/release/bench_host" "$1" "$target_ms" "$rounds"; }

# The C# host: the generated host side, the runtime binding stand-in and the
# driver in one Release project, built offline with warnings as errors.
build_host_csharp() {
    local dir="$work/host-csharp" major
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found"; return 77; }
    major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
    [[ "$major" =~ ^[0-9]+$ ]] || major=10
    generate --api "$here/api.toml" csharp "$dir/gen" || return 1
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
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
    <RestoreSources>$dir/no-source</RestoreSources>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$dir/gen/**/*.cs" />
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
    <Compile Include="$here/csharp/*.cs" />
  </ItemGroup>
</Project>
PROJECT
    dotnet_env dotnet build "$dir/Host.csproj" -c Release -nologo -v quiet -clp:NoSummary -nodeReuse:false \
        -p:UseSharedCompilation=false -o "$dir/out" >"$dir/build.log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$dir/build.log" | sort -u || cat "$dir/build.log"; return 1; }
}
dotnet_env() {
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
        DOTNET_CLI_HOME="$work/host-csharp/home" HOME="$work/host-csharp/home" NUGET_PACKAGES="$work/host-csharp/nuget" "$@"
}
run_host_csharp() {
    dotnet_env dotnet "$work/host-csharp/out/Host.dll" "$work/libqrt.so" "$1" "$target_ms" "$rounds"
}

# The Deno host: the generated host side and the SDK stand-in over the C
# runtime (tests/abi/ts/quillmar.ts, mapped as 'quillmar'), type-checked and
# run offline. Its "sdk" lines time the SDK stand-in's dispatch alone.
deno="$root/node_modules/.bin/deno"
build_host_ts() {
    local dir="$work/host-ts"
    [[ -x "$deno" ]] || { echo "deno not found (scripts/install-deps.sh runs npm ci)"; return 77; }
    generate --api "$here/api.toml" js-quickjs "$dir/gen" || return 1
    cp "$here/bench_host.ts" "$abi/ts/quillmar.ts" "$dir/"
    printf '{ "compilerOptions": { "strict": true }, "imports": { "quillmar": "./quillmar.ts" } }\n' >"$dir/deno.json"
    python3 "$abi/result_kinds.py" "$here/api.toml" >"$dir/kinds"
    deno_env "$deno" check --quiet --no-remote --config "$dir/deno.json" "$dir/bench_host.ts"
}
deno_env() { DENO_DIR="$work/host-ts/deno-dir" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1 "$@"; }
run_host_ts() {
    deno_env "$deno" run --quiet --no-remote --no-prompt --config "$work/host-ts/deno.json" --allow-ffi \
        "--allow-read=$work/host-ts/kinds" "$work/host-ts/bench_host.ts" "$work/libqrt.so" "$1" \
        "$work/host-ts/kinds" "$target_ms" "$rounds"
}

# ---- plug-ins behind a virtual machine, each run by the C++ host ----
build_vm_lua() {
    pkg-config --exists luajit || { echo "LuaJIT's development files not found (libluajit-5.1-dev)"; return 77; }
    generate --bundle "$here/bundle.toml" lua "$work/vm-lua" &&
        cp "$here/plugin.lua" "$work/vm-lua/" &&
        gcc -std=gnu11 -Wall -Wextra -Werror "${optimise[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(pkg-config --cflags luajit) "$abi/lua/loader.c" -o "$work/vm-lua/libloader.so" $(pkg-config --libs luajit)
}
run_vm_lua() {
    QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$work/vm-lua" QRT_LUA_PLUGIN=plugin.lua \
        QRT_LUA_STUBS="$root/tests/compile/lua/stubs" run_host_cpp "$work/vm-lua/libloader.so"
}

build_vm_python() {
    local libdir libname
    command -v python3-config >/dev/null 2>&1 || { echo "python3-config not found"; return 77; }
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    generate --bundle "$here/bundle.toml" python "$work/vm-python" &&
        cp "$here/bench_plugin.py" "$work/vm-python/" &&
        gcc -std=gnu11 -Wall -Wextra -Werror "${optimise[@]}" -fPIC -shared -fvisibility=hidden "-I$abi" \
            $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" "$abi/python/loader.c" \
            -o "$work/vm-python/libloader.so" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
}
run_vm_python() {
    QRT_PYTHON_BUNDLE="$work/vm-python" QRT_PYTHON_PLUGIN=bench_plugin \
        QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        run_host_cpp "$work/vm-python/libloader.so"
}

# ---- bulk data: the C++ host's caller of bench.bulk, a native and a QuickJS plug-in ----
build_bulk_host() {
    [[ ! -x "$work/bulk/bulk_host" ]] || return 0
    generate --api "$here/bulk.toml" cpp "$work/bulk/host" &&
        "${cxx[@]}" "-I$work/bulk/host/host" "-I$abi" "$here/bulk_host.cpp" -o "$work/bulk/bulk_host" \
            "-L$work" -lqrt "-Wl,-rpath,$work"
}
# The batches of the bulk rows are long (a 16 MB echo through QuickJS takes
# seconds): at most 3 of them a size.
run_bulk() { "$work/bulk/bulk_host" "$1" "$target_ms" "$((rounds < 3 ? rounds : 3))" $bulk_sizes; }

build_bulk_native() {
    build_bulk_host &&
        generate --bundle "$here/bulk_native.toml" cpp "$work/bulk/native" &&
        "${cxx[@]}" -fPIC -shared "-I$work/bulk/native/guest" "$here/bulk_plugin.cpp" -o "$work/bulk/libbulk.so"
}
run_bulk_native() { run_bulk "$work/bulk/libbulk.so"; }

# The TypeScript plug-in, bundled with rolldown and run by the QuickJS loader
# stand-in (QuickJS built as scripts/lib/quickjs.sh does, or taken from CTest).
build_bulk_quickjs() {
    local dir="$work/bulk/quickjs"
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)"; return 77; }
    # shellcheck source=scripts/lib/quickjs.sh
    source "$root/scripts/lib/quickjs.sh"
    quickjs_present 2>&1 || return 77
    build_bulk_host &&
        generate --bundle "$here/bulk_quickjs.toml" js-quickjs "$dir" &&
        cp "$here/bulk_plugin.ts" "$dir/" &&
        quickjs_bundle "$dir" bulk_plugin.ts bulk.js &&
        quickjs_loader "$dir/libloader.so" "$(quickjs_archive "$work/quickjs")" "${optimise[@]}"
}
run_bulk_quickjs() { QRT_QUICKJS_BUNDLE="$work/bulk/quickjs/bulk.js" run_bulk "$work/bulk/quickjs/libloader.so"; }

# One row: build, run, and tag every line with the row's name. A row whose
# toolchain is missing (its build returns 77) is "absent"; one whose build or
# run fails is "skipped"; either shows its first line of complaint.
samples="$work/samples"
: >"$samples"
row() {  # row NAME BUILD RUN ARG...
    local name="$1" build="$2" run="$3" status=0
    shift 3
    echo "measuring $name" >&2
    "$build" >"$work/build-$name.log" 2>&1 || status=$?
    if [[ "$status" != 0 ]]; then
        echo "$name $([[ "$status" == 77 ]] && echo absent || echo skipped)" \
            "$(grep -m1 . "$work/build-$name.log" || echo "build failed")" >>"$samples"
        cat "$work/build-$name.log" >&2
        return 0
    fi
    if ! "$run" "$@" >"$work/run-$name.log" 2>&1; then
        cat "$work/run-$name.log" >&2
        echo "$name skipped the run failed" >>"$samples"
        return 0
    fi
    grep '^sample ' "$work/run-$name.log" | sed "s/^/$name /" >>"$samples" || true
    grep '^bulk ' "$work/run-$name.log" | sed "s/^/$name /" >>"$samples" || true
    # The Deno host's SDK-dispatch figures and the C++ host's raw / bare
    # calls make rows of their own.
    grep '^sdk ' "$work/run-$name.log" | sed "s/^sdk /$name-sdk sample /" >>"$samples" || true
    grep '^gate ' "$work/run-$name.log" | sed "s/^gate /$name-gate sample /" >>"$samples" || true
}

echo "quillmarc: $quillmarc; $(nproc) cores; $(uname -m); load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
built_cpp=0
for name in ${hosts//,/ }; do
    if [[ "$name" == cpp && "$threads" != 1 ]]; then
        row "cpp-$threads-threads" build_host_cpp run_host_cpp "$plugin" "$threads"
    else
        row "$name" "build_host_$name" "run_host_$name" "$plugin"
    fi
    [[ "$name" != cpp ]] || built_cpp=1
done
for name in ${vms//,/ }; do
    if [[ "$built_cpp" == 0 ]]; then
        build_host_cpp >"$work/build-cpp.log" 2>&1 || { cat "$work/build-cpp.log" >&2; exit 1; }
        built_cpp=1
    fi
    row "vm-$name" "build_vm_$name" "run_vm_$name"
done
mkdir -p "$work/bulk"
for name in ${bulks//,/ }; do
    row "bulk-$name" "build_bulk_$name" "run_bulk_$name"
done

required=()
if [[ "$require" == 1 ]]; then
    for name in ${hosts//,/ }; do
        if [[ "$name" == cpp && "$threads" != 1 ]]; then required+=("cpp-$threads-threads"); else required+=("$name"); fi
    done
    for name in ${vms//,/ }; do required+=("vm-$name"); done
    for name in ${bulks//,/ }; do required+=("bulk-$name"); done
fi
python3 "$here/table.py" "$samples" --require "${required[@]}"
