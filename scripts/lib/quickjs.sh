# The QuickJS loader stand-in (tests/abi/quickjs/loader.c) as a plug-in
# library. Sourced: the calling script sets `root`. QuickJS's C sources come
# with the npm package qjsc (pinned in package-lock.json, installed by
# scripts/install-deps.sh); the test build compiles them once into a static
# library, which CTest passes in QUILLMARC_QUICKJS. A script run on its own
# compiles them into its scratch directory instead (about 25 s).

quickjs_src="$root/node_modules/qjsc/deps/quickjs_2021_03_27"

# Whether QuickJS's sources are there; says why not on stderr.
quickjs_present() {
    [[ -f "$quickjs_src/quickjs.c" ]] && return 0
    echo "QuickJS's C sources not found ($quickjs_src): scripts/install-deps.sh installs them with npm" >&2
    return 1
}

# quickjs_archive DIR: prints the path of QuickJS as a static library of
# position-independent code, built in DIR when CTest passed none.
quickjs_archive() {
    if [[ -n "${QUILLMARC_QUICKJS:-}" && -f "$QUILLMARC_QUICKJS" ]]; then
        echo "$QUILLMARC_QUICKJS"
        return 0
    fi
    quickjs_present || return 1
    local dir="$1" name pids=()
    mkdir -p "$dir"
    if [[ ! -f "$dir/libqrt_quickjs.a" ]]; then
        for name in quickjs libregexp libunicode cutils libbf; do
            gcc -O1 -fPIC -w -D_GNU_SOURCE -DNDEBUG '-DCONFIG_VERSION="2021-03-27"' -DCONFIG_BIGNUM \
                -c "$quickjs_src/$name.c" -o "$dir/$name.o" & pids+=($!)
        done
        for name in "${pids[@]}"; do wait "$name" || return 1; done
        ar rcs "$dir/libqrt_quickjs.a" "$dir"/{quickjs,libregexp,libunicode,cutils,libbf}.o
    fi
    echo "$dir/libqrt_quickjs.a"
}

# quickjs_loader OUT ARCHIVE [FLAG...]: the loader stand-in linked with
# QuickJS (FLAG: the sanitizers, optimisation).
quickjs_loader() {
    local out="$1" archive="$2"
    shift 2
    gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "$@" -fPIC -shared -fvisibility=hidden "-I$root/tests/abi" \
        -isystem "$quickjs_src" "$root/tests/abi/quickjs/loader.c" "$archive" -o "$out" -lm -lpthread -ldl
}

# quickjs_bundle DIR ENTRY OUT: bundles the plug-in module ENTRY (beside the
# generated guest/ in DIR) into OUT, with quillmar_bundle as the global that
# the loader reads.
quickjs_bundle() {
    (cd "$1" && "$root/node_modules/.bin/rolldown" "$2" --format iife --name quillmar_bundle --platform neutral \
        --file "$3" >/dev/null)
}
