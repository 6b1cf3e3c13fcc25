#!/usr/bin/env bash
# Builds the guide's snippets (docs/guide/<lang>/) against the bindings that
# quillmarc writes for examples/ and the runtime stand-ins of the test tree,
# the runtime stand-in, the Python and Lua hosts' bridge libraries and the C++
# host with the guide's own lines (docs/guides.md, "Building the runtime
# stand-in"), and runs them: a C++ host loads the C++, Rust and Python plug-ins through the
# runtime stand-in (tests/abi/runtime_stand_in.c), across a reload, an
# unload and a load again, the Rust host the Rust and Python plug-ins and the
# Python host the C++ and Lua plug-ins the same way, the C# host the C++
# plug-in, and the C# plug-in is compiled. The Lua plug-in runs behind the C++
# and Python hosts through the Lua loader stand-in (tests/abi/lua/loader.c),
# the Lua host with the C++ and Python plug-ins. First the example bundle's Rust and C++ outputs must pass
# `validate --bundle-dir` with an artifact in place. With the C++ plug-in,
# tests/abi/stand_in_calls.cpp holds the stand-in's functions to the guide's
# table of them.
# The Deno host (docs/guide/ts/) calls the C++ plug-in, across a reload, a swap
# to a copy under another file name and an unload, and takes the runtime's log
# lines before it finishes; the TypeScript plug-in, bundled with rolldown, runs
# in QuickJS answering it. The C++ host
# of docs/guide/cpp_ts/ runs its TypeScript plug-in through the QuickJS loader
# stand-in across errors both ways and a reload (quickjs), and so does the Lua
# host the TypeScript plug-in of docs/guide/ts/ (lua and quickjs). The Lua
# host hands its factory the bridge library inline and collects garbage
# before the plug-in calls host.logger.
#
#   docs/guide/check.sh --quillmarc PATH [--langs cpp,rust,python,csharp,lua,ts,quickjs,csharp_aot]
#
# csharp_aot, which only an explicit --langs asks for, publishes the C# plug-in
# with native AOT and runs it behind every host that the other languages built.
#
# Exit 77 when g++ is absent (the C++ host carries every other check), after
# the example bundle's checks, which need nothing but quillmarc.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
guide="$root/docs/guide"
source "$root/scripts/lib/csharp.sh"
quillmarc=""
langs="cpp,rust,python,csharp,lua,ts,quickjs"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quillmarc) quillmarc="$2"; shift 2 ;;
        --langs) langs="$2"; shift 2 ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
[[ -n "$quillmarc" ]] || { echo "--quillmarc is required" >&2; exit 2; }
wants() { [[ ",$langs," == *",$1,"* ]]; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gen() { "$quillmarc" generate "$1" "$2" --lang "$3" --out "$4" >/dev/null; }

# The example bundle, as generated, once its artifact is in place.
for lang in rust cpp; do
    gen --bundle "$root/examples/bundle.toml" "$lang" "$work/bundle-$lang"
    mkdir -p "$work/bundle-$lang/target/release"
    : >"$work/bundle-$lang/target/release/libcalc_bundle.so"
    "$quillmarc" validate --bundle-dir "$work/bundle-$lang" >/dev/null
done

command -v g++ >/dev/null || { echo "g++ not found: the snippets are skipped" >&2; exit 77; }
cxx=(g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -g -O1 "-I$root/tests/abi" "-I$root/tests/compile/cpp/stubs")
# The guide's own build lines (docs/guides.md, "Building the runtime
# stand-in"), run as they stand there from $work, with the repository's tests/
# linked in and warnings made errors: the runtime stand-in libqrt.so, the
# bridge libraries of the Python and Lua hosts, and the C++ host.
guide_lines() {  # guide_lines NAME [LANG]: the LANG (bash) block under <!-- guide_snippets: NAME --> in docs/guides.md
    awk -v mark="<!-- guide_snippets: $1 -->" -v fence="\`\`\`${2:-bash}" '$0 == mark { on = 1; next }
        on && $0 == fence { block = 1; next } block && /^```$/ { exit } block { print }' "$root/docs/guides.md"
}
lines="$(guide_lines stand-in)"
[[ "$lines" == *runtime_stand_in.c* && "$lines" == *host.cpp* ]] ||
    { echo "docs/guides.md: no build lines under <!-- guide_snippets: stand-in -->" >&2; exit 1; }
ln -s "$root/tests" "$work/tests"
gen --api "$root/examples/api.toml" cpp "$work/gen"
cp "$guide/cpp/host.cpp" "$work/host.cpp"
(cd "$work" && bash -euo pipefail -c 'gcc() { command gcc -Wall -Wextra -Werror "$@"; }
g++() { command g++ -Wall -Wextra -Wpedantic -Werror -g "$@"; }
'"$lines") || { echo "the build lines of docs/guides.md failed" >&2; exit 1; }
expect='add=5 divide.status=1 describe=calculator for guide'
lifecycle() {  # lifecycle OUTPUT: the calls of a host that runs a reload, an unload and a load again
    grep -qF "$expect" <<<"$1" && grep -qF "divide by zero" <<<"$1" && grep -q "failed call" <<<"$1" &&
        grep -qxF "after reload: add=42" <<<"$1" &&
        grep -qxF "after unload: code 2, is_valid=1, create gives nothing" <<<"$1" &&
        grep -qxF "after load: add=4" <<<"$1"
}
# A failed call's line tells what a host shows of the plug-in's failure, as the
# guide's table in "When a plug-in fails a call" has it.
run_host() {  # run_host PLUGIN [FAILED-CALL-LINE]
    local out
    out="$("$work/host" "$1")" || { echo "$out" >&2; echo "the C++ host failed with $1" >&2; return 1; }
    lifecycle "$out" && { [[ $# -lt 2 ]] || grep -qxF "$2" <<<"$out"; } ||
        { echo "$out" >&2; echo "unexpected output with $1" >&2; return 1; }
}

# The C++ plug-in, which the Python and C# hosts load too, built as the
# guide says (-fno-gnu-unique, so that a reload runs the new build).
gen --bundle "$root/examples/bundle.toml" cpp "$work/cpp-plugin"
"${cxx[@]}" -fPIC -shared -fno-gnu-unique "-I$work/cpp-plugin" "$guide/cpp/plugin.cpp" -o "$work/libcalc_cpp.so"
if wants cpp; then
    run_host "$work/libcalc_cpp.so" "failed call: code 1 guest threw std::exception"
    # The stand-in's functions as the guide's table has them (which library
    # each acts on, what it returns and reports, a change refused from inside
    # a call), with this plug-in.
    "${cxx[@]}" "-I$work/gen" "$root/tests/abi/stand_in_calls.cpp" -o "$work/stand_in_calls" "-L$work" -lqrt \
        "-Wl,-rpath,$work"
    out="$(cd "$work" && ./stand_in_calls "$work/libcalc_cpp.so" 2>&1)" ||
        { echo "$out" >&2; echo "the stand-in's functions do not do what the guide says" >&2; exit 1; }
fi

cargo="$(command -v cargo || echo "${CARGO_HOME:-$HOME/.cargo}/bin/cargo")"
skip() { echo "$1 not found: the $2 snippets are skipped" >&2; }
if wants rust && { [[ -x "$cargo" ]] || ! skip cargo Rust; }; then
    mkdir -p "$work/rust"
    cp -R "$root/tests/compile/rust/stubs" "$work/rust/stubs"
    cp -R "$guide/rust" "$work/rust/crate"
    gen --bundle "$root/examples/bundle.toml" rust "$work/rust/crate/src"
    PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust/target" RUSTFLAGS="-D warnings" \
        "$cargo" clippy --offline --quiet --manifest-path "$work/rust/crate/Cargo.toml"
    PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust/target" \
        "$cargo" build --offline --quiet --manifest-path "$work/rust/crate/Cargo.toml"
    run_host "$work/rust/target/debug/libcalc_bundle.so" "failed call: code 1 no name"
    # The Rust host, with the Rust plug-in.
    mkdir -p "$work/rust/host"
    cp -R "$guide/rust_host/." "$work/rust/host/"
    gen --api "$root/examples/api.toml" rust "$work/rust/host/src/bindings"
    PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust/target" \
        RUSTFLAGS="-D warnings -L native=$work -C link-arg=-Wl,-rpath,$work" \
        "$cargo" clippy --offline --quiet --manifest-path "$work/rust/host/Cargo.toml"
    PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$work/rust/target" \
        RUSTFLAGS="-L native=$work -C link-arg=-Wl,-rpath,$work" \
        "$cargo" build --offline --quiet --manifest-path "$work/rust/host/Cargo.toml"
    run_rust_host() {  # run_rust_host PLUGIN [FAILED-CALL-LINE]
        local out
        out="$("$work/rust/target/debug/calc_host" "$1")" ||
            { echo "$out" >&2; echo "the Rust host failed with $1" >&2; return 1; }
        lifecycle "$out" && { [[ $# -lt 2 ]] || grep -qxF "$2" <<<"$out"; } ||
            { echo "$out" >&2; echo "unexpected output of the Rust host with $1" >&2; return 1; }
    }
    run_rust_host "$work/rust/target/debug/libcalc_bundle.so" "failed call: code 1 no name"
    # What the Rust host shows of AbiErrorCode::from_u32, and that LeakSanitizer
    # finds nothing once its main returns: the interface it leaks on purpose
    # stays reachable from a static (under a second with libasan preloaded).
    out="$(LD_PRELOAD="$(gcc -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=1 \
        "$work/rust/target/debug/calc_host" "$work/rust/target/debug/libcalc_bundle.so" 2>&1)" &&
        grep -qxF "from_u32: 8 is InvalidPointer, 42 is Generic" <<<"$out" ||
        { echo "$out" >&2; echo "the Rust host under LeakSanitizer failed" >&2; exit 1; }
fi

if wants python && { command -v python3-config >/dev/null || ! skip python3-config Python; }; then
    stubs="$root/tests/compile/python/stubs"
    # The plug-in: its module beside the generated package, loaded into the
    # C++ host through the Python loader stand-in.
    sed 's/^loader = "native"/loader = "python"/; s#^api = "api.toml"#api = "'"$root"'/examples/api.toml"#' \
        "$root/examples/bundle.toml" | sed '/^\[bundle.file/,/^$/d' >"$work/python-bundle.toml"
    sed -i 's/^loader = "python"/&\nfile = "calculator.py"/' "$work/python-bundle.toml"
    gen --bundle "$work/python-bundle.toml" python "$work/py-plugin"
    cp "$guide/python/calculator.py" "$work/py-plugin/"
    "$quillmarc" validate --bundle-dir "$work/py-plugin" >/dev/null
    libdir="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')"
    libname="$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("INSTSONAME"))')"
    # shellcheck disable=SC2046
    gcc -std=gnu11 -Wall -Wextra -Werror -O1 -fPIC -shared -fvisibility=hidden "-I$root/tests/abi" \
        $(python3-config --includes) "-DQRT_LIBPYTHON=\"$libname\"" "$root/tests/abi/python/loader.c" \
        -o "$work/libcalc_py.so" $(python3-config --embed --ldflags) "-Wl,-rpath,$libdir"
    python_plugin() {  # python_plugin COMMAND...: the Python loader's settings for the guide's plug-in
        QRT_PYTHON_BUNDLE="$work/py-plugin" QRT_PYTHON_PLUGIN=calculator \
            QRT_PYTHON_PATH="$root/tests/abi/python:$root/tests/compile/python/stubs" \
            PYTHONDONTWRITEBYTECODE=1 "$@"
    }
    python_plugin run_host "$work/libcalc_py.so"
    # The Rust host with the Python plug-in, through the same loader.
    if wants rust && [[ -x "$work/rust/target/debug/calc_host" ]]; then
        python_plugin run_rust_host "$work/libcalc_py.so"
    fi
    # The host: the generated package, with the bridge built above.
    gen --api "$root/examples/api.toml" python "$work/py-host"
    out="$(PYTHONPATH="$work/py-host:$stubs" PYTHONDONTWRITEBYTECODE=1 \
        python3 "$guide/python/calc_host.py" "$work/libqrt.so" "$work/libbridge.so" "$work/libcalc_cpp.so")" ||
        { echo "$out" >&2; echo "the Python host failed" >&2; exit 1; }
    lifecycle "$out" && grep -qxF "failed call: code 1 message 'guest threw std::exception'" <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output of the Python host" >&2; exit 1; }
fi

# The C# projects are the guide's own (docs/guides.md, "C#"), each written
# beside its source, the generated side in gen/ and the runtime binding's
# stand-ins in quillmar/, as the guide lays them out; the command line gives
# only the installed SDK's framework and, offline, no package source.
# csharp_project SIDE SNIPPET-DIR GENERATE-FLAG: $work/cs-SIDE/SIDE.csproj
csharp_project() {
    local dir="$work/cs-$1" text
    text="$(guide_lines "csharp-$1" xml)"
    [[ "$text" == *"<Project "* ]] || { echo "docs/guides.md: no project under <!-- guide_snippets: csharp-$1 -->" >&2; exit 1; }
    mkdir -p "$dir/no-source"
    [[ -f "$dir/$1.csproj" ]] || {
        printf '%s\n' "$text" >"$dir/$1.csproj"
        cp "$2"/*.cs "$dir/"
        ln -s "$root/tests/compile/csharp/stubs" "$dir/quillmar"
        gen "$3" "$root/examples/$([[ "$3" == --api ]] && echo api || echo bundle).toml" csharp "$dir/gen"
    }
}
csharp_framework() { echo "-p:TargetFramework=net$(dotnet --version | cut -d. -f1).0"; }

if wants csharp && { command -v dotnet >/dev/null || ! skip dotnet C#; }; then
    csharp_project plugin "$guide/csharp/plugin" --bundle
    csharp_project host "$guide/csharp/host" --api
    # project SIDE [PROPERTY...]: dotnet build of the guide's project into $work/cs-SIDE/out
    project() {
        local side="$1"
        shift
        DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
            dotnet build "$work/cs-$side/$side.csproj" -nologo -v quiet -clp:NoSummary -nodeReuse:false \
            "${csharp_compiler[@]}" "$(csharp_framework)" "-p:RestoreSources=$work/cs-$side/no-source" "$@" \
            -o "$work/cs-$side/out" >"$work/cs-$side/build.log" 2>&1 ||
            { grep -E "(error|warning) [A-Z]+[0-9]+" "$work/cs-$side/build.log" | sort -u >&2 || cat "$work/cs-$side/build.log" >&2; return 1; }
    }
    # The plug-in is compiled as a managed library here (a native-AOT publish
    # takes a minute and the AOT compiler's packages; csharp_aot below and the
    # cross-language matrix publish one).
    project plugin -p:PublishAot=false & plugin_build=$!
    project host
    wait "$plugin_build"
    out="$(DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet "$work/cs-host/out/host.dll" "$work/libqrt.so" "$work/libcalc_cpp.so")" ||
        { echo "$out" >&2; echo "the C# host failed" >&2; exit 1; }
    grep -qF "$expect" <<<"$out" && grep -qF "divide by zero" <<<"$out" && grep -qxF "failed call: code=1 message=guest threw std::exception" <<<"$out" &&
        grep -qF "after unload: code=2 contract not found after reload" <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output of the C# host" >&2; exit 1; }
fi

if wants lua && { { command -v luajit >/dev/null && pkg-config --exists luajit; } ||
    ! skip "luajit or LuaJIT's development files" Lua; }; then
    stubs="$root/tests/compile/lua/stubs"
    # The plug-in: the generated guest/ beside calculator.lua, loaded into the
    # C++ host through the Lua loader stand-in; its error's text reaches the host.
    sed 's/^loader = "native"/loader = "lua"\nfile = "calculator.lua"/; s#^api = "api.toml"#api = "'"$root"'/examples/api.toml"#' \
        "$root/examples/bundle.toml" | sed '/^\[bundle.file/,/^$/d' >"$work/lua-bundle.toml"
    gen --bundle "$work/lua-bundle.toml" lua "$work/lua-plugin"
    cp "$guide/lua/calculator.lua" "$work/lua-plugin/"
    "$quillmarc" validate --bundle-dir "$work/lua-plugin" >/dev/null
    # shellcheck disable=SC2046
    gcc -std=gnu11 -Wall -Wextra -Werror -O1 -fPIC -shared -fvisibility=hidden "-I$root/tests/abi" \
        $(pkg-config --cflags luajit) "$root/tests/abi/lua/loader.c" -o "$work/libcalc_lua.so" $(pkg-config --libs luajit)
    lua_plugin() {  # lua_plugin COMMAND...: the Lua loader's settings for the guide's plug-in
        QRT_LUA_LOADER="$root/tests/abi/lua/loader.lua" QRT_LUA_BUNDLE="$work/lua-plugin" \
            QRT_LUA_PLUGIN=calculator.lua QRT_LUA_STUBS="$stubs" "$@"
    }
    out="$(lua_plugin "$work/host" "$work/libcalc_lua.so" 2>&1)" ||
        { echo "$out" >&2; echo "the C++ host failed with the Lua plug-in" >&2; exit 1; }
    grep -qF "$expect" <<<"$out" && grep -qF "divide by zero" <<<"$out" &&
        grep -q "failed call: code 3 .*calculator.lua:[0-9]*: describe needs a name" <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output with the Lua plug-in" >&2; exit 1; }
    # The host: the generated modules, with the bridge library built above,
    # with the C++ plug-in.
    gen --api "$root/examples/api.toml" lua "$work/lua-host"
    out="$(LUA_PATH="$stubs/?.lua;;" luajit "$guide/lua/calc_host.lua" "$work/lua-host" "$work/libqrt.so" \
        "$work/liblua_bridge.so" "$work/libcalc_cpp.so")" ||
        { echo "$out" >&2; echo "the Lua host failed" >&2; exit 1; }
    grep -qF "$expect" <<<"$out" && grep -qF "divide by zero" <<<"$out" &&
        grep -qxE "failed call: .*calc_host\.lua:[0-9]+: quillmar call failed \(code 1\): guest threw std::exception" <<<"$out" &&
        grep -qxF 'wrong argument: MathCalcContract.describe: argument `name` must be a string, got nil' <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output of the Lua host" >&2; exit 1; }
    # The Lua host with the Python plug-in, whose results through a virtual
    # machine live only until the caller's next call.
    if wants python && [[ -f "$work/libcalc_py.so" ]]; then
        out="$(python_plugin env LUA_PATH="$stubs/?.lua;;" luajit "$guide/lua/calc_host.lua" "$work/lua-host" \
            "$work/libqrt.so" "$work/liblua_bridge.so" "$work/libcalc_py.so" 2>&1)" ||
            { echo "$out" >&2; echo "the Lua host failed with the Python plug-in" >&2; exit 1; }
        grep -qF "$expect" <<<"$out" && grep -qF "divide by zero" <<<"$out" &&
            grep -qxE "failed call: .*calc_host\.lua:[0-9]+: quillmar call failed \(code 3\): ValueError: no name" <<<"$out" ||
            { echo "$out" >&2; echo "unexpected output of the Lua host with the Python plug-in" >&2; exit 1; }
    fi
    # The Python host with the Lua plug-in: the host gets the Lua error's code
    # and its text, as the plug-in's message.
    if wants python && [[ -d "$work/py-host" ]]; then
        out="$(lua_plugin env PYTHONPATH="$work/py-host:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
            python3 "$guide/python/calc_host.py" "$work/libqrt.so" "$work/libbridge.so" "$work/libcalc_lua.so" 2>&1)" ||
            { echo "$out" >&2; echo "the Python host failed with the Lua plug-in" >&2; exit 1; }
        lifecycle "$out" &&
            grep -q "^failed call: code 3 message '.*calculator.lua:[0-9]*: describe needs a name'$" <<<"$out" ||
            { echo "$out" >&2; echo "unexpected output of the Python host with the Lua plug-in" >&2; exit 1; }
    fi
fi

# TypeScript: Deno, tsc's library and rolldown from the repository's
# node_modules. The Deno host runs against the C runtime stand-in through the
# SDK stand-in of the matrix (tests/abi/ts/quillmar.ts); the plug-in runs in
# the QuickJS testbed of tests/compile/ts/sdk. Each directory gets its own
# deno.json (Deno applies one to the modules under its folder).
bin="$root/node_modules/.bin"
if wants ts && { [[ -x "$bin/deno" && -x "$bin/rolldown" ]] || ! skip "deno or rolldown" TypeScript; }; then
    export DENO_DIR="${QUILLMARC_DENO_DIR:-$work/deno-dir}" DENO_NO_UPDATE_CHECK=1 NO_COLOR=1
    ts_dir() {  # ts_dir DIR QUILLMAR-MODULE: the guide's files, the host side and a deno.json
        mkdir -p "$1"
        cp "$guide/ts/"*.ts "$1/"
        gen --api "$root/examples/api.toml" js-quickjs "$1"
        cat >"$1/deno.json" <<JSON
{
  "nodeModulesDir": "manual",
  "compilerOptions": { "strict": true },
  "imports": {
    "quillmar": "$2",
    "testbed": "$1/sdk/testbed.ts",
    "quickjs-emscripten": "npm:quickjs-emscripten@0.32.0"
  }
}
JSON
        ln -s "$root/node_modules" "$1/node_modules"
        cp "$root/package.json" "$1/package.json"
    }
    ts_check() {  # ts_check WHAT OUTPUT FAILED-CALL-LINE
        grep -qF "$expect" <<<"$2" && grep -qF "divide by zero" <<<"$2" && grep -qxF "$3" <<<"$2" ||
            { echo "$2" >&2; echo "unexpected output of $1" >&2; exit 1; }
    }
    # The Deno host with the C++ plug-in.
    ts_dir "$work/ts-native" "$work/ts-native/quillmar.ts"
    cp "$root/tests/abi/ts/quillmar.ts" "$work/ts-native/"
    python3 "$root/tests/abi/result_kinds.py" "$root/examples/api.toml" >"$work/ts-native/kinds"
    # The rebuilt plug-in that the host swaps in: a copy under a file name
    # of its own, so that it is mapped beside the loaded one.
    cp "$work/libcalc_cpp.so" "$work/libcalc_cpp-2.so"
    out="$(cd "$work/ts-native" && "$bin/deno" run --quiet --check --allow-ffi --allow-read host.ts \
        "$work/libqrt.so" "$work/ts-native/kinds" "$work/libcalc_cpp.so" "$work/libcalc_cpp-2.so")" ||
        { echo "$out" >&2; echo "the Deno host failed" >&2; exit 1; }
    ts_check "the Deno host" "$out" "failed call: code 1"
    # isValid() after the reload depends on where the library is mapped
    # again, so only the swap, which maps both builds at once, pins it.
    grep -qxF "after reload: add=5" <<<"$out" &&
        grep -qxF "isValid after swap: false" <<<"$out" &&
        grep -qxF "after swap: add=5, isValid true" <<<"$out" &&
        grep -qxF "after unload: code 2, create gives null" <<<"$out" ||
        { echo "$out" >&2; echo "the Deno host did not follow the reload, swap and unload" >&2; exit 1; }
    # The TypeScript plug-in: the guest side beside plugin.ts, bundled by the
    # generated README's command with plugin.ts as the entry.
    ts_dir "$work/ts-quickjs" "$work/ts-quickjs/sdk/quillmar.ts"
    cp -R "$root/tests/compile/ts/sdk" "$work/ts-quickjs/sdk"
    sed 's/^loader = "native"/loader = "js-quickjs"/; s#^api = "api.toml"#api = "'"$root"'/examples/api.toml"#' \
        "$root/examples/bundle.toml" | sed '/^\[bundle.file/,/^$/d' >"$work/ts-bundle.toml"
    sed -i 's/^loader = "js-quickjs"/&\nfile = "calculator.js"/' "$work/ts-bundle.toml"
    gen --bundle "$work/ts-bundle.toml" js-quickjs "$work/ts-quickjs"
    build="$(awk '/^```bash$/ {getline; print; exit}' "$work/ts-quickjs/README.md")"
    [[ "$build" == *"guest/index.ts"*"--file calculator.js" ]] ||
        { echo "unexpected build command in the generated README.md: $build" >&2; exit 1; }
    (cd "$work/ts-quickjs" && PATH="$bin:$PATH" bash -c "${build/guest\/index.ts/plugin.ts}" >/dev/null)
    # The guide's type check of a plug-in: the guest's imports name no
    # extension, as the bundler takes them, so deno resolves them sloppily.
    (cd "$work/ts-quickjs" && "$bin/deno" check --quiet --sloppy-imports plugin.ts) ||
        { echo "deno check --sloppy-imports plugin.ts failed" >&2; exit 1; }
    "$quillmarc" validate --bundle-dir "$work/ts-quickjs" >/dev/null
    out="$(cd "$work/ts-quickjs" && "$bin/deno" run --quiet --check --allow-read --allow-ffi --allow-env \
        quickjs_host.ts calculator.js)" || { echo "$out" >&2; echo "the TypeScript plug-in failed" >&2; exit 1; }
    ts_check "the TypeScript plug-in" "$out" "failed call: code 3"
fi

# The C++ host with a TypeScript plug-in (docs/guide/cpp_ts/): the plug-in
# bundled with rolldown and run by the QuickJS loader stand-in
# (tests/abi/quickjs/loader.c, built as scripts/lib/quickjs.sh does; CTest
# passes QuickJS, built once, in QUILLMARC_QUICKJS).
source "$root/scripts/lib/quickjs.sh"
if wants quickjs && { [[ -x "$bin/rolldown" ]] || ! skip rolldown "C++ with TypeScript"; } &&
    { quickjs_present || ! skip "QuickJS's sources" "C++ with TypeScript"; }; then
    notes="$guide/cpp_ts"
    gen --bundle "$notes/bundle.toml" js-quickjs "$work/notes-plugin"
    cp "$notes/plugin.ts" "$work/notes-plugin/"
    quickjs_bundle "$work/notes-plugin" plugin.ts notes.js
    "$quillmarc" validate --bundle-dir "$work/notes-plugin" >/dev/null
    quickjs_loader "$work/libnotes.so" "$(quickjs_archive "$work/quickjs")" -O1
    gen --api "$notes/api.toml" cpp "$work/notes-host"
    "${cxx[@]}" "-I$work/notes-host" "$notes/host.cpp" -o "$work/notes_host" "-L$work" -lqrt "-Wl,-rpath,$work"
    out="$(QRT_QUICKJS_BUNDLE="$work/notes-plugin/notes.js" "$work/notes_host" "$work/libnotes.so" 2>&1)" ||
        { echo "$out" >&2; echo "the C++ host failed with the TypeScript plug-in" >&2; exit 1; }
    grep -qxF "note 1: milk @1700000000" <<<"$out" &&
        grep -qxF "plug-in error: code 3: a note needs a title" <<<"$out" &&
        grep -qxF 'host error: code 3: no time for "bread": host contract call now failed (code 3)' <<<"$out" &&
        grep -qxF "count=1" <<<"$out" && grep -qxF "after reload: note 1: eggs @1700000000, count=1" <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output of the C++ host with the TypeScript plug-in" >&2; exit 1; }
fi

# The C# plug-in published with native AOT, only when asked (csharp_aot: a
# minute or more, and the first run takes the AOT compiler's package from
# NuGet): each host built above calls it, and shows its failure with the
# plug-in's own code 42 as the guide's table "When a plug-in fails a call" has it.
if wants csharp_aot && { command -v dotnet >/dev/null || ! skip dotnet "C# native-AOT"; }; then
    csharp_project plugin "$guide/csharp/plugin" --bundle
    aot="$work/cs-plugin"
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet publish "$aot/plugin.csproj" -nologo -v quiet -clp:NoSummary \
        -nodeReuse:false "${csharp_compiler[@]}" "$(csharp_framework)" -o "$aot/aot" >"$aot/publish.log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$aot/publish.log" | sort -u >&2 || cat "$aot/publish.log" >&2; exit 1; }
    lib="$aot/aot/calc.so"
    run_host "$lib" "failed call: code 42 no name"
    if [[ -x "$work/rust/target/debug/calc_host" ]]; then
        run_rust_host "$lib" "failed call: code 1 no name"  # an AbiErrorCode, 42 none of its codes
    fi
    aot_check() {  # aot_check WHAT FAILED-CALL-LINE-PATTERN COMMAND... (the pattern an extended regex of a whole line; the output stays in aot_out)
        local what="$1" line="$2"
        shift 2
        aot_out="$("$@" 2>&1)" || { echo "$aot_out" >&2; echo "$what failed with the C# plug-in" >&2; exit 1; }
        grep -qF "$expect" <<<"$aot_out" && grep -qF "divide by zero" <<<"$aot_out" && grep -qxE "$line" <<<"$aot_out" ||
            { echo "$aot_out" >&2; echo "unexpected output of $what with the C# plug-in" >&2; exit 1; }
    }
    if [[ -f "$work/cs-host/out/host.dll" ]]; then
        aot_check "the C# host" "failed call: code=42 message=no name" \
            env DOTNET_CLI_TELEMETRY_OPTOUT=1 dotnet "$work/cs-host/out/host.dll" "$work/libqrt.so" "$lib"
    fi
    if [[ -d "$work/py-host" ]]; then
        aot_check "the Python host" "failed call: code 42 message 'no name'" \
            env PYTHONPATH="$work/py-host:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
            python3 "$guide/python/calc_host.py" "$work/libqrt.so" "$work/libbridge.so" "$lib"
        lifecycle "$aot_out" || { echo "$aot_out" >&2; echo "the Python host did not follow the reload and unload" >&2; exit 1; }
    fi
    if [[ -d "$work/lua-host" ]]; then
        aot_check "the Lua host" "failed call: .*calc_host\.lua:[0-9]+: quillmar call failed \(code 42\): no name" \
            env LUA_PATH="$root/tests/compile/lua/stubs/?.lua;;" luajit "$guide/lua/calc_host.lua" "$work/lua-host" \
            "$work/libqrt.so" "$work/liblua_bridge.so" "$lib"
    fi
    if [[ -f "$work/ts-native/host.ts" ]]; then
        # A library that is never unmapped is mapped again where it was and
        # registers the interface it registered before, which the stand-in
        # serves as before: the caller's isValid() stays true across the
        # reload, as the guide says. A build under another file name is
        # swapped in beside it.
        cp "$lib" "$aot/aot/calc-2.so"
        aot_check "the Deno host" "failed call: code 42" \
            bash -c 'cd "$1" && "$2" run --quiet --allow-ffi --allow-read host.ts "$3" kinds "$4" "$5"' _ \
            "$work/ts-native" "$bin/deno" "$work/libqrt.so" "$lib" "$aot/aot/calc-2.so"
        grep -qxF "isValid after reload: true" <<<"$aot_out" && grep -qxF "after swap: add=5, isValid true" <<<"$aot_out" ||
            { echo "$aot_out" >&2; echo "the Deno host did not follow the reload and swap of the C# plug-in" >&2; exit 1; }
    fi
fi

# The Lua host with the TypeScript plug-in of docs/guide/ts/, which the
# QuickJS loader stand-in runs: calc_host.lua passes its bridge library to
# the factory inline and collects garbage before the plug-in's first call of
# host.logger, which must still reach the host.
if wants lua && wants quickjs && [[ -f "$work/liblua_bridge.so" ]] &&
    { [[ -x "$bin/rolldown" ]] || ! skip rolldown "Lua with TypeScript"; } &&
    { quickjs_present || ! skip "QuickJS's sources" "Lua with TypeScript"; }; then
    sed 's/^loader = "native"/loader = "js-quickjs"/; s#^api = "api.toml"#api = "'"$root"'/examples/api.toml"#' \
        "$root/examples/bundle.toml" | sed '/^\[bundle.file/,/^$/d' >"$work/lua-ts-bundle.toml"
    sed -i 's/^loader = "js-quickjs"/&\nfile = "calculator.js"/' "$work/lua-ts-bundle.toml"
    gen --bundle "$work/lua-ts-bundle.toml" js-quickjs "$work/lua-ts-plugin"
    cp "$guide/ts/plugin.ts" "$work/lua-ts-plugin/"
    quickjs_bundle "$work/lua-ts-plugin" plugin.ts calculator.js
    "$quillmarc" validate --bundle-dir "$work/lua-ts-plugin" >/dev/null
    quickjs_loader "$work/libcalc_ts.so" "$(quickjs_archive "$work/quickjs")" -O1
    out="$(QRT_QUICKJS_BUNDLE="$work/lua-ts-plugin/calculator.js" LUA_PATH="$root/tests/compile/lua/stubs/?.lua;;" \
        luajit "$guide/lua/calc_host.lua" "$work/lua-host" "$work/libqrt.so" "$work/liblua_bridge.so" \
        "$work/libcalc_ts.so" 2>&1)" ||
        { echo "$out" >&2; echo "the Lua host failed with the TypeScript plug-in" >&2; exit 1; }
    grep -qF "$expect" <<<"$out" && grep -qxF "[2] divide by zero" <<<"$out" &&
        grep -qxE "failed call: .*calc_host\.lua:[0-9]+: quillmar call failed \(code 3\): no name" <<<"$out" ||
        { echo "$out" >&2; echo "unexpected output of the Lua host with the TypeScript plug-in" >&2; exit 1; }
fi

echo "guide snippets: OK ($langs)"
