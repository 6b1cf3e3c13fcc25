#!/usr/bin/env bash
# The QuickJS loader stand-in's own checks (loader_test.c over
# probe_bundle.js), built with the sanitizers: exit 77 when QuickJS's sources
# are absent.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
source "$root/scripts/lib/quickjs.sh"
quickjs_present || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sanitize=(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=all)
archive="$(quickjs_archive "$work/quickjs")"
gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" -fPIC -shared -fvisibility=hidden \
    "$root/tests/abi/runtime_stand_in.c" -o "$work/libqrt.so" -ldl
quickjs_loader "$work/libprobe.so" "$archive" "${sanitize[@]}"
gcc -std=gnu11 -Wall -Wextra -Wpedantic -Werror "${sanitize[@]}" "-I$root/tests/abi" \
    "$root/tests/abi/quickjs/loader_test.c" -o "$work/loader_test" "-L$work" -lqrt "-Wl,-rpath,$work" -lpthread -ldl
QRT_QUICKJS_BUNDLE="$root/tests/abi/quickjs/probe_bundle.js" "$work/loader_test" "$work/libprobe.so"
