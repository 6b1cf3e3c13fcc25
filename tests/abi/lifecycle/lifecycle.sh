# The lifecycle test (tests/abi/lifecycle/README.md), sourced by
# scripts/check-abi-matrix.sh for --lifecycle: the C host (host.c) built once
# with the sanitizers, then for each language of --langs its plug-in of
# tests/fixtures/abi/lifecycle built once as build 1, build 2 made from it,
# every cell (change x state) run with a runtime of its own, as many in one
# process as run, then a run of many changes in a row whose heap must stay
# flat. What each gave is gathered into $work/lifecycle/observed.tsv and
# compared with that language's rows of expected.tsv. A row that differs, a
# cell that crashed or a sanitizer report fails the run, but for a row marked
# pending (its fifth column), which is reported and does not fail the run.
#
# A language joins through:
#   lifecycle_build_LANG DIR   writes DIR/lib1.so and DIR/lib2.so (build 1 and
#                              2: the plug-in library, or the loader stand-in)
#                              and, for a VM language, DIR/bundle1 and
#                              DIR/bundle2
#   lifecycle_env_LANG         (optional) exports what loading it needs; for a
#                              VM language also LIFECYCLE_BUNDLE and
#                              LIFECYCLE_VM_FILE (host.c says what they are)
#   lifecycle_repeat_LANG      prints the number of changes of its heap run

lifecycle_fixture="$root/tests/fixtures/abi/lifecycle"
lifecycle_src="$abi/lifecycle"
lifecycle_expected="$lifecycle_src/expected.tsv"
lifecycle_changes=(reload unload-load swap open)
lifecycle_states=(none called failed held instance)
# A process takes seconds (the longest, the Python heap run, some 8); one
# that hangs is stopped as a crash would be.
lifecycle_timeout=(timeout 120)

build_lifecycle_host() {
    mkdir -p "$work/lifecycle"
    "$cc" -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "-I$abi" "$lifecycle_src/host.c" \
        -o "$work/lifecycle/lifecycle_host" "-L$work" -lqrt "-Wl,-rpath,$work" -lpthread
}

# Build 2 is build 1's library with the marker that its build number is read
# from rewritten, so that each language's plug-in is compiled once.
lifecycle_mark() {  # lifecycle_mark FROM TO ENCODING
    python3 - "$@" <<'PY'
import sys
source, target, encoding = sys.argv[1:]
data = open(source, "rb").read()
# Without the last character's high byte in UTF-16, which need not follow.
old, new = ("LIFECYCLE-BUILD-%d" % n for n in (1, 2))
old, new = (text.encode(encoding).rstrip(b"\0") for text in (old, new))
if data.count(old) == 0:
    sys.exit("%s holds no build marker" % source)
open(target, "wb").write(data.replace(old, new))
PY
}

# ---- C++: built with -fno-gnu-unique, as the README says ----
lifecycle_build_cpp() {
    generate --bundle "$lifecycle_fixture/bundle.toml" cpp "$1/gen" &&
        "${cxx[@]}" -fno-gnu-unique -fPIC -shared "-I$1/gen/guest" "$lifecycle_src/cpp/plugin.cpp" -o "$1/lib1.so" &&
        lifecycle_mark "$1/lib1.so" "$1/lib2.so" ascii
}
lifecycle_repeat_cpp() { echo 10000; }

# ---- Rust: a debug build, as the matrix builds its Rust sides ----
lifecycle_build_rust() {
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    mkdir -p "$1/crate"
    cp -R "$root/tests/compile/rust/stubs" "$1/stubs"
    cp -R "$lifecycle_src/rust/Cargo.toml" "$lifecycle_src/rust/src" "$1/crate/"
    generate --bundle "$lifecycle_fixture/bundle.toml" rust "$1/crate/src" &&
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$1/target" \
            "$cargo" build --offline --quiet --manifest-path "$1/crate/Cargo.toml" &&
        cp "$1/target/debug/liblifecycle_plugin.so" "$1/lib1.so" &&
        lifecycle_mark "$1/lib1.so" "$1/lib2.so" ascii
}
lifecycle_env_rust() { export RUST_BACKTRACE=0; }
lifecycle_repeat_rust() { echo 10000; }

# ---- C#: published with native AOT once (about 20 s); its marker is a
# string literal, which the image holds in UTF-16 ----
lifecycle_build_csharp() {
    generate --bundle "$lifecycle_fixture/bundle.toml" csharp "$1/gen" &&
        csharp_aot_plugin "$1" Lifecycle "$lifecycle_src/csharp/Plugin.cs" &&
        cp "$1/out/Lifecycle.so" "$1/lib1.so" &&
        lifecycle_mark "$1/lib1.so" "$1/lib2.so" utf-16-le
}
# The .NET runtime inside the plug-in keeps its own memory to the end.
lifecycle_env_csharp() { export ASAN_OPTIONS=detect_leaks=0; }
lifecycle_repeat_csharp() { echo 10000; }

# ---- Python, Lua, QuickJS: the loader stand-in is the library (two copies
# of one build, so that a rename puts another file at the path), the build
# is the bundle ----
lifecycle_vm_bundles() {  # lifecycle_vm_bundles DIR LANG FILE SED
    generate --bundle "$lifecycle_fixture/bundle.toml" "$2" "$1/bundle1" &&
        cp "$1/lib1.so" "$1/lib2.so" &&
        cp -R "$1/bundle1" "$1/bundle2" &&
        cp "$3" "$1/bundle1/" &&
        sed "$4" "$3" >"$1/bundle2/${3##*/}" &&
        ! cmp -s "$1/bundle1/${3##*/}" "$1/bundle2/${3##*/}"
}

lifecycle_build_python() {
    python_loader "$1/lib1.so" &&
        lifecycle_vm_bundles "$1" python "$lifecycle_src/python/life_plugin.py" 's/^BUILD = 1$/BUILD = 2/'
}
lifecycle_env_python() {
    export QRT_PYTHON_PLUGIN=life_plugin QRT_PYTHON_PATH="$abi/python:$root/tests/compile/python/stubs"
    export PYTHONDONTWRITEBYTECODE=1 LSAN_OPTIONS="suppressions=$work/lsan.supp"
    export LIFECYCLE_BUNDLE=QRT_PYTHON_BUNDLE= LIFECYCLE_VM_FILE=life_plugin.py
}
# A reload imports the plug-in and its generated modules afresh (some 7 ms
# under the sanitizers); the interpreter's own caches grow less with each,
# some 60 bytes a change from the 100th to the 1,000th and 26 from the 300th
# to the 3,000th, which the bound takes, while a leak of 300 bytes a change
# would exceed it.
lifecycle_repeat_python() { echo 1000; }

lifecycle_build_lua() {
    lua_loader "$1/lib1.so" &&
        lifecycle_vm_bundles "$1" lua "$lifecycle_src/lua/plugin.lua" 's/^local BUILD = 1$/local BUILD = 2/'
}
lifecycle_env_lua() {
    export QRT_LUA_LOADER="$abi/lua/loader.lua" QRT_LUA_PLUGIN=plugin.lua QRT_LUA_STUBS="$root/tests/compile/lua/stubs"
    export LSAN_OPTIONS="suppressions=$work/lsan.supp" LIFECYCLE_BUNDLE=QRT_LUA_BUNDLE= LIFECYCLE_VM_FILE=plugin.lua
}
# A reload starts a new LuaJIT state and loads the bundle's modules into it
# (about 1 ms under the sanitizers).
lifecycle_repeat_lua() { echo 2000; }

lifecycle_build_quickjs() {
    local archive
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    archive="$(quickjs_archive "$work/quickjs")" &&
        quickjs_loader "$1/lib1.so" "$archive" "${sanitize[@]}" &&
        cp "$1/lib1.so" "$1/lib2.so" &&
        generate --bundle "$lifecycle_fixture/bundle.toml" js-quickjs "$1/src" &&
        cp "$lifecycle_src/ts/plugin.ts" "$1/src/" &&
        quickjs_bundle "$1/src" plugin.ts life.js &&
        mkdir -p "$1/bundle1" "$1/bundle2" &&
        cp "$1/src/life.js" "$1/bundle1/" &&
        sed 's/^\([[:space:]]*\)const BUILD = 1;$/\1const BUILD = 2;/' "$1/src/life.js" >"$1/bundle2/life.js" &&
        ! cmp -s "$1/bundle1/life.js" "$1/bundle2/life.js"
}
lifecycle_env_quickjs() { export LIFECYCLE_BUNDLE=QRT_QUICKJS_BUNDLE=/life.js LIFECYCLE_VM_FILE=life.js; }
# A reload starts a new QuickJS runtime and evaluates the bundle in it (some
# 5 ms under the sanitizers).
lifecycle_repeat_quickjs() { echo 1000; }

# ---- running ----

# Sets up the directory of one cell (host.c says what it holds); hard links,
# so that no library is copied per cell.
lifecycle_cell_dir() {  # lifecycle_cell_dir DIR CELL
    local dir="$1" cell="$2"
    rm -rf "$cell"
    mkdir -p "$cell"
    ln "$dir/lib1.so" "$cell/lib.so"
    ln "$dir/lib2.so" "$cell/next.so"
    ln "$dir/lib2.so" "$cell/other.so"
    if [[ -d "$dir/bundle1" ]]; then
        cp -R "$dir/bundle1" "$cell/b1"
        cp -R "$dir/bundle2" "$cell/b2"
    fi
}

# Runs the host over the cells of KEYS (each "CHANGE<TAB>STATE", or
# "repeat<TAB>N"), as many in one process as run, and appends a line per cell
# to OUT. A process that dies leaves its running cell "crashed", with the
# sanitizer's first line, and the next process starts after it; one that ends
# with an error after its last cell adds a line of its own, which no row
# expects. Returns 1 on either.
lifecycle_cells() {  # lifecycle_cells LANG DIR OUT LOG KEY...
    local lang="$1" dir="$2" out="$3" log="$4" from=0 i status count summary failed=0
    shift 4
    local -a keys=("$@") args
    for ((i = 0; i < ${#keys[@]}; i++)); do lifecycle_cell_dir "$dir" "$dir/cells/$i"; done
    while ((from < ${#keys[@]})); do
        args=()
        if [[ "${keys[$from]}" == repeat$'\t'* ]]; then
            args=(--repeat "${keys[$from]#*$'\t'}" "$dir/cells/$from")
        else
            for ((i = from; i < ${#keys[@]}; i++)); do
                [[ "${keys[$i]}" != repeat$'\t'* ]] || break
                args+=("$dir/cells/$i" "${keys[$i]%%$'\t'*}" "${keys[$i]#*$'\t'}")
            done
        fi
        status=0
        "${lifecycle_timeout[@]}" "$work/lifecycle/lifecycle_host" "${args[@]}" >"$dir/run.out" 2>"$dir/run.err" || status=$?
        { echo "== $lang from ${keys[$from]}"; cat "$dir/run.err"; } >>"$log"
        sed "s/^/$lang\t/" "$dir/run.out" >>"$out"
        count="$(grep -c . "$dir/run.out" || true)"
        from=$((from + count))
        # A process that printed nothing and said nothing still ran no cell.
        [[ "$status" != 0 || "$count" != 0 ]] || status="0, no line printed"
        grep -aqE 'Sanitizer|runtime error: ' "$dir/run.err" || [[ "$status" != 0 ]] || continue
        failed=1
        summary="$(grep -aE '^SUMMARY: |runtime error: ' "$dir/run.err" | head -n 1 | sed 's#^[^ ]*/##' | cut -c 1-160 | tr '\t' ' ')"
        [[ -n "$summary" ]] || summary="exit status $status"
        if ((from < ${#keys[@]})) && [[ "$status" != 0 ]]; then
            printf '%s\t%s\tcrashed (%s)\n' "$lang" "${keys[$from]}" "$summary" >>"$out"
            from=$((from + 1))
        else
            printf '%s\tprocess\tafter %s\t%s\n' "$lang" "${keys[$((from - 1))]/$'\t'/ }" "$summary" >>"$out"
        fi
    done
    rm -rf "$dir/cells" "$dir/run.out" "$dir/run.err"
    return "$failed"
}

lifecycle_language() {  # lifecycle_language LANG DIR LOG
    local lang="$1" dir="$2" log="$3" change state out="$dir/observed.tsv" failed=0
    local -a keys=()
    : >"$out"
    : >"$log"
    for change in "${lifecycle_changes[@]}"; do
        for state in "${lifecycle_states[@]}"; do keys+=("$change"$'\t'"$state"); done
    done
    keys+=("repeat"$'\t'"$("lifecycle_repeat_$lang")")
    (
        if declare -F "lifecycle_env_$lang" >/dev/null; then "lifecycle_env_$lang"; fi
        lifecycle_cells "$lang" "$dir" "$out" "$log" "${keys[@]}"
    ) || true
    cat "$out" >>"$work/lifecycle/observed.tsv"
    # Row by row: a row that differs fails the run unless it is pending.
    python3 - "$lifecycle_expected" "$out" "$lang" >>"$log" <<'PY' || failed=1
import sys
expected_file, observed_file, lang = sys.argv[1:]
def rows(path, width):
    out = {}
    for line in open(path, encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        cells = line.rstrip("\n").split("\t")
        if cells[0] == lang:
            out[tuple(cells[1:3])] = cells[3:width]
    return out
expected, observed = rows(expected_file, 5), rows(observed_file, 4)
failed = 0
for key, (outcome, *pending) in expected.items():
    got = observed.pop(key, ["(not run)"])[0]
    pending = pending[0] if pending and pending[0] != "-" else ""
    if got == outcome:
        if pending:
            print(f"now as expected (drop its pending mark, {pending}): {lang} {' '.join(key)}")
        continue
    print(f"{'pending on ' + pending if pending else 'DIFFERS'}: {lang} {' '.join(key)}\n"
          f"    expected: {outcome}\n    observed: {got}")
    failed |= not pending
for key, (got,) in observed.items():
    print(f"DIFFERS: {lang} {' '.join(key)} has no expected row\n    observed: {got}")
    failed = 1
sys.exit(failed)
PY
    return "$failed"
}

run_lifecycle() {
    local overall=0 lang dir log
    local -a summary=()
    echo "building the lifecycle host"
    build_lifecycle_host || { echo "FAILED: building the lifecycle host" >&2; return 1; }
    : >"$work/lifecycle/observed.tsv"
    for lang in ${lifecycle_langs//,/ }; do
        dir="$work/lifecycle/$lang"
        log="$work/lifecycle/$lang.log"
        mkdir -p "$dir"
        echo "building the $lang plug-in"
        if ! "lifecycle_build_$lang" "$dir"; then
            echo "FAILED: building the $lang lifecycle plug-in" >&2
            summary+=("lifecycle $lang: not built")
            overall=1
            continue
        fi
        if lifecycle_language "$lang" "$dir" "$log"; then
            summary+=("lifecycle $lang: passed$(grep -c '^pending on ' "$log" | sed 's/^0$//; s/^[0-9][0-9]*$/ (& pending)/')")
        else
            cat "$log" >&2
            summary+=("lifecycle $lang: FAILED (the whole log: $log)")
            overall=1
        fi
        grep -E '^(pending on |now as expected)' -A2 "$log" || true
    done
    echo "the observed table: $work/lifecycle/observed.tsv"
    printf '%s\n' "${summary[@]}"
    return "$overall"
}
