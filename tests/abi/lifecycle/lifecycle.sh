# The lifecycle test (tests/abi/lifecycle/README.md), sourced by
# scripts/check-abi-matrix.sh for --lifecycle: the C host (host.c) built once
# with the sanitizers, then for each language of --langs its plug-in of
# tests/fixtures/abi/lifecycle built once as build 1, build 2 made from it,
# and every cell (change x state) run in a process of its own, then a run of
# many changes in a row whose heap must stay flat. What each gave is gathered
# into $work/lifecycle/observed.tsv and compared with that language's rows of
# expected.tsv. A cell that crashed or a sanitizer report fails the run
# whatever the table says, but for a row marked pending (its fifth column),
# which is reported and does not fail the run.
#
# A language joins through:
#   lifecycle_build_LANG DIR   writes DIR/lib1.so and DIR/lib2.so (build 1 and
#                              2: the plug-in library, or the loader stand-in)
#                              and, for a VM language, DIR/bundle1 and
#                              DIR/bundle2
#   lifecycle_env_LANG         (optional) exports what loading it needs
#   lifecycle_bundle_LANG DIR  (a VM language) prints NAME=VALUE, the setting
#                              that points the loader at the bundle in DIR
#   lifecycle_vm_file_LANG     (a VM language) prints the bundle's file that
#                              differs between the builds
#   lifecycle_repeat_LANG      prints the number of changes of its heap run

lifecycle_fixture="$root/tests/fixtures/abi/lifecycle"
lifecycle_src="$abi/lifecycle"
lifecycle_expected="$lifecycle_src/expected.tsv"
lifecycle_changes=(reload unload-load swap open)
lifecycle_states=(none called failed held instance)
# Every cell takes well under a second; one that hangs is stopped as a crash.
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
}
lifecycle_bundle_python() { echo "QRT_PYTHON_BUNDLE=$1"; }
lifecycle_vm_file_python() { echo life_plugin.py; }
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
    export LSAN_OPTIONS="suppressions=$work/lsan.supp"
}
lifecycle_bundle_lua() { echo "QRT_LUA_BUNDLE=$1"; }
lifecycle_vm_file_lua() { echo plugin.lua; }
# A reload starts a new LuaJIT state and loads the bundle's modules into it
# (about 1 ms under the sanitizers).
lifecycle_repeat_lua() { echo 2000; }

lifecycle_build_quickjs() {
    local archive which
    [[ -x "$root/node_modules/.bin/rolldown" ]] || { echo "rolldown not found (scripts/install-deps.sh runs npm ci)" >&2; return 1; }
    archive="$(quickjs_archive "$work/quickjs")" &&
        quickjs_loader "$1/lib1.so" "$archive" "${sanitize[@]}" &&
        cp "$1/lib1.so" "$1/lib2.so" || return 1
    for which in 1 2; do
        generate --bundle "$lifecycle_fixture/bundle.toml" js-quickjs "$1/src$which" &&
            sed "s/^const BUILD = 1;$/const BUILD = $which;/" "$lifecycle_src/ts/plugin.ts" >"$1/src$which/plugin.ts" &&
            quickjs_bundle "$1/src$which" plugin.ts life.js &&
            mkdir -p "$1/bundle$which" && cp "$1/src$which/life.js" "$1/bundle$which/" || return 1
    done
}
lifecycle_bundle_quickjs() { echo "QRT_QUICKJS_BUNDLE=$1/life.js"; }
lifecycle_vm_file_quickjs() { echo life.js; }
# A reload starts a new QuickJS runtime and evaluates the bundle in it (some
# 5 ms under the sanitizers).
lifecycle_repeat_quickjs() { echo 1000; }

# ---- running ----

# Sets up CELL for one process: build 1 at CELL/lib.so, build 2 at
# CELL/next.so (renamed onto lib.so by the change) and CELL/other.so (a name
# of its own); hard links, so that no library is copied per cell.
lifecycle_cell_dir() {  # lifecycle_cell_dir LANG DIR CELL
    local lang="$1" dir="$2" cell="$3" file
    rm -rf "$cell"
    mkdir -p "$cell"
    ln "$dir/lib1.so" "$cell/lib.so"
    ln "$dir/lib2.so" "$cell/next.so"
    ln "$dir/lib2.so" "$cell/other.so"
    export LIFECYCLE_PATH="$cell/lib.so" LIFECYCLE_OTHER="$cell/other.so"
    LIFECYCLE_RENAMES="$cell/next.so>$cell/lib.so"
    unset LIFECYCLE_FIRST_ENV LIFECYCLE_OTHER_ENV
    if declare -F "lifecycle_bundle_$lang" >/dev/null; then
        cp -R "$dir/bundle1" "$cell/b1"
        cp -R "$dir/bundle2" "$cell/b2"
        file="$("lifecycle_vm_file_$lang")"
        LIFECYCLE_RENAMES+=";$cell/b2/$file>$cell/b1/$file"
        export LIFECYCLE_FIRST_ENV="$("lifecycle_bundle_$lang" "$cell/b1")"
        export LIFECYCLE_OTHER_ENV="$("lifecycle_bundle_$lang" "$cell/b2")"
        export "${LIFECYCLE_FIRST_ENV?}"
    fi
    export LIFECYCLE_RENAMES
}

# Runs one process of the host in CELL and appends its line (or "crashed")
# to OUT. Returns 1 when it crashed or a sanitizer spoke.
lifecycle_process() {  # lifecycle_process LANG DIR CELL OUT LOG KEY ARGS...
    local lang="$1" dir="$2" cell="$3" out="$4" log="$5" key="$6" status=0 line summary
    shift 6
    lifecycle_cell_dir "$lang" "$dir" "$cell"
    line="$("${lifecycle_timeout[@]}" "$work/lifecycle/lifecycle_host" "$@" 2>"$cell.err")" || status=$?
    { echo "== $lang $*"; cat "$cell.err"; } >>"$log"
    if [[ "$status" == 0 && -n "$line" ]] && ! grep -aqE 'Sanitizer|runtime error: ' "$cell.err"; then
        printf '%s\t%s\n' "$lang" "$line" >>"$out"
        return 0
    fi
    summary="$(grep -aE '^SUMMARY: |runtime error: |FAILED|stand-in' "$cell.err" | head -n 1 | sed 's#^[^ ]*/##' | cut -c 1-160 | tr '\t' ' ')"
    [[ -n "$summary" ]] || summary="exit status $status"
    printf '%s\t%s\tcrashed (%s)\n' "$lang" "$key" "$summary" >>"$out"
    return 1
}

# The expected rows of LANG: language, change, state, outcome (without the
# pending column).
lifecycle_rows() { awk -F '\t' -v lang="$2" '$1 == lang { print $1 "\t" $2 "\t" $3 "\t" $4 }' "$1"; }

lifecycle_language() {  # lifecycle_language LANG DIR LOG
    local lang="$1" dir="$2" log="$3" change state out="$dir/observed.tsv" failed=0 key
    : >"$out"
    : >"$log"
    (
        if declare -F "lifecycle_env_$lang" >/dev/null; then "lifecycle_env_$lang"; fi
        for change in "${lifecycle_changes[@]}"; do
            for state in "${lifecycle_states[@]}"; do
                lifecycle_process "$lang" "$dir" "$dir/cell" "$out" "$log" "$change"$'\t'"$state" "$change" "$state" || true
            done
        done
        key="repeat"$'\t'"$("lifecycle_repeat_$lang")"
        lifecycle_process "$lang" "$dir" "$dir/cell" "$out" "$log" "$key" --repeat "$("lifecycle_repeat_$lang")" || true
    )
    rm -rf "$dir/cell" "$dir/cell.err"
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
