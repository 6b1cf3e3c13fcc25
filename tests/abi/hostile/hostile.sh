# The hostile peer (tests/abi/hostile/README.md), sourced by
# scripts/check-abi-matrix.sh for --hostile: the C peer (peer_host.c,
# peer_plugin.c, cells.c) built once with the sanitizers, then for each
# language of --langs its plug-in run by the peer as host and its host
# running the peer as plug-in. What each cell gave is gathered into
# $work/hostile/observed.tsv and compared with that language's rows of
# tests/abi/hostile/expected.tsv, in order. A cell that crashed, a sanitizer
# report, a shorter value or a line the peer did not expect fails the run
# whatever the table says.
#
# A language joins through these functions (README.md says how):
#   hostile_plugin_LANG DIR       builds its plug-in as DIR/libhostile.so
#   hostile_plugin_env_LANG DIR   (optional) exports what loading it needs
#   hostile_host_LANG DIR         builds its host driver into DIR
#   hostile_host_run_LANG DIR PEER  runs the driver with the peer's library,
#                                 under "${hostile_timeout[@]}"
# A role that a language does not define yet is reported as skipped.

hostile_fixture="$root/tests/fixtures/abi/hostile"
hostile_src="$abi/hostile"
hostile_expected="$hostile_src/expected.tsv"
# Every run is brief; one that hangs is stopped as a crash would be.
hostile_timeout=(timeout 300)
# A C++ side holds every bool and enum it reads under UBSan's eye.
hostile_cxx=("${cxx[@]}" -fsanitize=bool,enum)

build_hostile_peer() {
    local dir="$work/hostile"
    local -a cflags=(-std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "-I$abi")
    mkdir -p "$dir"
    "$cc" "${cflags[@]}" "$hostile_src/peer_host.c" "$hostile_src/cells.c" -o "$dir/hostile_host" \
        "-L$work" -lqrt "-Wl,-rpath,$work" &&
        "$cc" "${cflags[@]}" -fPIC -shared -fvisibility=hidden "$hostile_src/peer_plugin.c" "$hostile_src/cells.c" \
            -o "$dir/libhostile_peer.so"
}

# ---- C++: the reference column ----
hostile_plugin_cpp() {
    generate --bundle "$hostile_fixture/bundle.toml" cpp "$1/gen" &&
        "${hostile_cxx[@]}" -fPIC -shared "-I$1/gen/guest" "$hostile_src/cpp/plugin.cpp" -o "$1/libhostile.so"
}
hostile_host_cpp() {
    generate --api "$hostile_fixture/api.toml" cpp "$1/gen" &&
        "${hostile_cxx[@]}" "-I$1/gen/host" "$hostile_src/cpp/host.cpp" -o "$1/host" "-L$work" -lqrt "-Wl,-rpath,$work"
}
hostile_host_run_cpp() { "${hostile_timeout[@]}" "$1/host" "$2"; }

# ---- Rust: built with cargo as the matrix builds its Rust sides (debug, so
# the standard library's checks of unsafe preconditions run; the plug-in is
# loaded into the sanitized peer, the host runs with the sanitizers'
# runtimes preloaded). Both crates live under $work/hostile/rust with one
# copy of the stub crates, one target directory and one set of flags, so the
# stubs compile once: about 6 s with the build. ----
hostile_rust_build() {  # hostile_rust_build SIDE MODE INPUT OUT: tests/abi/hostile/rust/SIDE, bindings in OUT
    local dir="$work/hostile/rust"
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    [[ -d "$dir/stubs" ]] || { mkdir -p "$dir" && cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"; }
    rm -rf "${dir:?}/$1"
    cp -R "$hostile_src/rust/$1" "$dir/$1"
    generate "$2" "$3" rust "$dir/$1/$4" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" \
            RUSTFLAGS="-L native=$work -C link-arg=-Wl,-rpath,$work" \
            "$cargo" build --offline --quiet --manifest-path "$dir/$1/Cargo.toml"
}
hostile_plugin_rust() {
    hostile_rust_build plugin --bundle "$hostile_fixture/bundle.toml" src &&
        cp "$work/hostile/rust/target/debug/libhostile_plugin.so" "$1/libhostile.so"
}
hostile_host_rust() {
    hostile_rust_build host --api "$hostile_fixture/api.toml" src/bindings &&
        cp "$work/hostile/rust/target/debug/hostile_host" "$1/host"
}
hostile_host_run_rust() { RUST_BACKTRACE=0 foreign "${hostile_timeout[@]}" "$1/host" "$2"; }

# ---- Python: the plug-in behind the matrix's loader stand-in, the host
# through ctypes with the matrix's bridge library ----
hostile_plugin_python() {
    generate --bundle "$hostile_fixture/bundle.toml" python "$1/bundle" &&
        cp "$hostile_src/python/hostile_plugin.py" "$hostile_src/python/hostile_echo.py" "$1/bundle/" &&
        python_loader "$1/libhostile.so"
}
hostile_plugin_env_python() {
    export QRT_PYTHON_BUNDLE="$1/bundle" QRT_PYTHON_PLUGIN=hostile_plugin
    export QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
}
hostile_host_python() {
    generate --api "$hostile_fixture/api.toml" python "$1/gen" &&
        gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared "-I$abi" \
            "$root/tests/compile/python/roundtrip_loader.c" -o "$1/libbridge.so"
}
# The interpreter is not sanitized: the sanitizers' runtimes are preloaded,
# as the matrix's foreign() does.
hostile_host_run_python() {
    PYTHONPATH="$1/gen:$root/tests/compile/python/stubs" PYTHONDONTWRITEBYTECODE=1 \
        "${hostile_timeout[@]}" env LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
        python3 "$hostile_src/python/hostile_host.py" "$work/libqrt.so" "$1/libbridge.so" "$2"
}

# ---- C#: the plug-in published with native AOT, the host on the .NET runtime ----
# Both built by the matrix's own C# projects (csharp_aot_plugin,
# csharp_host_project); the publish takes about 20 s, the host's build 10 s.
hostile_plugin_csharp() {
    generate --bundle "$hostile_fixture/bundle.toml" csharp "$1/gen" &&
        csharp_aot_plugin "$1" Hostile "$hostile_src/csharp/Plugin.cs" &&
        cp "$1/out/Hostile.so" "$1/libhostile.so"
}
# The .NET runtime inside the plug-in keeps its own memory to the end.
hostile_plugin_env_csharp() { export ASAN_OPTIONS=detect_leaks=0; }
hostile_host_csharp() {
    generate --api "$hostile_fixture/api.toml" csharp "$1/gen" && csharp_host_project "$1" "$hostile_src/csharp/Host.cs"
}
hostile_host_run_csharp() { foreign dotnet_env "${hostile_timeout[@]}" dotnet "$1/out/Host.dll" "$work/libqrt.so" "$2"; }

# ---- Lua: the plug-in behind the Lua loader stand-in, the host in LuaJIT ----
hostile_plugin_lua() {
    generate --bundle "$hostile_fixture/bundle.toml" lua "$1/bundle" &&
        cp "$hostile_src/lua/plugin.lua" "$1/bundle/" &&
        lua_loader "$1/libhostile.so"
}
hostile_plugin_env_lua() {
    export QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_BUNDLE="$1/bundle" QRT_LUA_PLUGIN=plugin.lua
    export QRT_LUA_STUBS="$root/tests/compile/lua/stubs" LSAN_OPTIONS="suppressions=$work/lsan.supp"
}
hostile_host_lua() {
    generate --api "$hostile_fixture/api.toml" lua "$1/gen" && lua_bridge "$1/libbridge.so"
}
hostile_host_run_lua() {
    foreign "${hostile_timeout[@]}" luajit "$hostile_src/lua/host.lua" \
        "$1/gen" "$root/tests/compile/lua/stubs" "$work/libqrt.so" "$1/libbridge.so" "$2"
}

# ---- TypeScript: a QuickJS plug-in behind the loader stand-in, a Deno host ----
# (about 7 s, most of it building the two sides; the cells that would copy
# gigabytes into Deno are not driven)
hostile_plugin_ts() {
    local archive
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    archive="$(quickjs_archive "$work/quickjs")" &&
        generate --bundle "$hostile_fixture/bundle.toml" js-quickjs "$1/bundle" &&
        cp "$hostile_src/ts/plugin.ts" "$1/bundle/" &&
        quickjs_bundle "$1/bundle" plugin.ts hostile.js &&
        quickjs_loader "$1/libhostile.so" "$archive" "${sanitize[@]}"
}
hostile_plugin_env_ts() { export QRT_QUICKJS_BUNDLE="$1/bundle/hostile.js"; }
hostile_host_ts() {
    [[ -x "$deno" ]] || { echo "deno not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    generate --api "$hostile_fixture/api.toml" js-quickjs "$1/gen" &&
        cp "$hostile_src/ts/host.ts" "$abi/ts/quillmar.ts" "$1/" &&
        python3 "$abi/result_kinds.py" "$hostile_fixture/api.toml" >"$1/kinds" &&
        printf '{ "compilerOptions": { "strict": true }, "imports": { "quillmar": "./quillmar.ts" } }\n' >"$1/deno.json" &&
        deno_env "$deno" check --quiet --no-remote --config "$1/deno.json" "$1/host.ts"
}
hostile_host_run_ts() {
    foreign deno_env "${hostile_timeout[@]}" "$deno" run --quiet --no-remote --no-prompt --config "$1/deno.json" \
        --allow-ffi "--allow-read=$1/kinds" "$1/host.ts" "$work/libqrt.so" "$2" "$1/kinds"
}

# ---- running ----

# The positions of a role: a plug-in's, run by the peer as host, and a
# host's, run with the peer as plug-in.
hostile_positions() {
    if [[ "$1" == plugin ]]; then echo "plugin-argument host-contract-result"; else echo "host-result host-argument"; fi
}

# The rows of expected.tsv (or of an observed table) for LANG in ROLE's
# positions, in order.
hostile_rows() {  # hostile_rows FILE LANG ROLE
    local positions
    positions="$(hostile_positions "$3")"
    awk -F '\t' -v lang="$2" -v positions=" $positions " \
        '$1 == lang && index(positions, " " $2 " ") > 0' "$1"
}

# Runs one (language, role) pair: COMMAND... (a program or a function) runs
# the language's side with the peer's, from HOSTILE_FROM on. A run that dies leaves its cell
# "crashed", and the next run starts after it.
hostile_pair() {  # hostile_pair LANG ROLE LOG COMMAND...
    local lang="$1" role="$2" log="$3"
    shift 3
    local dir="$work/hostile" out part status count from=0 failed=0 summary
    local -a cells=()
    mapfile -t cells < <("$dir/hostile_host" --cells "$role")
    out="$dir/$lang-$role.tsv"
    part="$dir/$lang-$role.part"
    hostile_rows "$hostile_expected" "$lang" "$role" | awk -F '\t' '$5 ~ /\(not driven: /' |
        cut -f 2-5 >"$dir/$lang-$role.not-driven"
    : >"$out"
    : >"$log"
    while ((from < ${#cells[@]})); do
        : >"$part"
        status=0
        HOSTILE_OUT="$part" HOSTILE_LANG="$lang" HOSTILE_FROM="$from" HOSTILE_NOT_DRIVEN="$dir/$lang-$role.not-driven" \
            "$@" >"$log.run" 2>&1 || status=$?
        cat "$log.run" >>"$log"
        cat "$part" >>"$out"
        count="$(grep -vc '^#' "$part" || true)"
        from=$((from + count))
        if [[ "$status" != 0 ]] && ! grep -qx '#ready' "$part"; then
            echo "FAILED: the $lang $role run ended with status $status before its first cell" >>"$log"
            failed=1
            break
        fi
        [[ "$status" != 0 ]] || break
        failed=1
        if ((from >= ${#cells[@]})); then
            echo "FAILED: the $lang $role run ended with status $status after its last cell" >>"$log"
            break
        fi
        # The cell that was running: what the sanitizer or the shell said.
        summary="$(grep -aE '^SUMMARY: |runtime error: ' "$log.run" | head -n 1 | sed 's#^[^ ]*/##' | cut -c 1-200 | tr '\t' ' ')"
        [[ -n "$summary" ]] || summary="exit status $status"
        printf '%s\t%s\tcrashed\t%s\n' "$lang" "${cells[$from]}" "$summary" >>"$out"
        from=$((from + 1))
    done
    rm -f "$log.run" "$part"
    # Whatever the table says: no report of a sanitizer, no crashed cell,
    # no shorter value, no call the loop does not make.
    if grep -aqE 'Sanitizer|runtime error: ' "$log"; then
        echo "FAILED: the $lang $role run has a sanitizer report" >>"$log"
        failed=1
    fi
    if grep -q '^#unexpected' "$out" || awk -F '\t' '$4 == "crashed" || $4 ~ /(^|, )shorter/ { found = 1 } END { exit !found }' "$out"; then
        echo "FAILED: the $lang $role run has a crashed cell, a shorter value or an unexpected call" >>"$log"
        failed=1
    fi
    grep -v '^#' "$out" >>"$dir/observed.tsv" || true
    if ((from < ${#cells[@]})); then
        echo "FAILED: the $lang $role run left cells $from to $((${#cells[@]} - 1)) unrun" >>"$log"
        failed=1
    fi
    # The peer sees the first six fields; the seventh (what the position
    # itself does) is the table's reading of them.
    if ! diff -u --label "expected ($lang $role)" --label "observed ($lang $role)" \
        <(hostile_rows "$hostile_expected" "$lang" "$role" | cut -f 1-6) <(hostile_rows "$out" "$lang" "$role") >>"$log"; then
        echo "FAILED: the $lang $role cells differ from expected.tsv" >>"$log"
        failed=1
    fi
    return "$failed"
}

run_hostile() {
    local overall=0 lang role dir log
    local -a summary=()
    echo "building the hostile peer"
    build_hostile_peer || { echo "FAILED: building the hostile peer" >&2; return 1; }
    : >"$work/hostile/observed.tsv"
    for lang in ${hostile_langs//,/ }; do
        for role in plugin host; do
            if ! declare -F "hostile_${role}_$lang" >/dev/null; then
                summary+=("hostile $lang $role: skipped (no column for it yet)")
                continue
            fi
            dir="$work/hostile/$lang-$role"
            log="$work/hostile/$lang-$role.log"
            mkdir -p "$dir"
            echo "building the $lang $role"
            if ! "hostile_${role}_$lang" "$dir"; then
                echo "FAILED: building the hostile $lang $role" >&2
                summary+=("hostile $lang $role: not built")
                overall=1
                continue
            fi
            local ok=0
            if [[ "$role" == plugin ]]; then
                (if declare -F "hostile_plugin_env_$lang" >/dev/null; then "hostile_plugin_env_$lang" "$dir"; fi
                 hostile_pair "$lang" plugin "$log" "${hostile_timeout[@]}" "$work/hostile/hostile_host" "$dir/libhostile.so") && ok=1
            else
                # The peer writes the interface record that the host's caller
                # reads: the stand-in hands it out as the peer registered it.
                (export QRT_REGISTERED_INTERFACES=1
                 hostile_pair "$lang" host "$log" "hostile_host_run_$lang" "$dir" "$work/hostile/libhostile_peer.so") && ok=1
            fi
            if [[ "$ok" == 1 ]]; then
                summary+=("hostile $lang $role: passed")
            else
                tail -n 60 "$log" >&2
                summary+=("hostile $lang $role: FAILED (the whole log: $log)")
                overall=1
            fi
        done
    done
    echo "the observed table: $work/hostile/observed.tsv"
    printf '%s\n' "${summary[@]}"
    return "$overall"
}
