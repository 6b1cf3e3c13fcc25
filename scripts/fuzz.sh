#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-16 and runs each for a
# bounded time.
#
#   scripts/fuzz.sh [--cpu] [--quick-build] [SECONDS] [TARGET...]
#
# SECONDS (default 20) is the time per target; without TARGET every target
# runs, all at once. With --cpu, SECONDS counts the CPU time each target
# process has used rather than wall time, so that a long run on a busy (or
# niced) machine still gives every target its full share. Seeds come from the test fixtures, examples/ and, when
# present, ../shared/toml-test; they are assembled in a temporary directory.
# What a target learns stays in build-fuzz/corpus/<target> for the next run.
# A crash, hang, leak or sanitizer report leaves its input in
# build-fuzz/artifacts/<target>/ and makes the script exit 1: copy that input
# to tests/fuzz_regressions/<target>/ so the test suite replays it.
# --quick-build builds the targets without optimisation in build-fuzz-quick
# (and its corpus and artifacts stay there): it builds in about half the
# time and runs slower, which suits the test command's brief run.
# Exit status 77 when clang++-16 is absent.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

cpu_mode=0
quick_build=0
while [[ "${1:-}" == --* ]]; do
    case "$1" in
        --cpu) cpu_mode=1 ;;
        --quick-build) quick_build=1 ;;
        *) echo "usage: $0 [--cpu] [--quick-build] [SECONDS] [TARGET...]" >&2; exit 2 ;;
    esac
    shift
done
seconds="${1:-20}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [--cpu] [--quick-build] [SECONDS] [TARGET...]" >&2; exit 2; }
shift || true
all_targets=(toml api bundle manifest bundle_sig key_file generate)
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=("${all_targets[@]}")

if ! command -v clang++-16 >/dev/null 2>&1; then
    echo "clang++-16 not found; skipping the fuzz targets" >&2
    exit 77
fi

build="$root/build-fuzz"
build_type=()
if [[ $quick_build -eq 1 ]]; then
    build="$root/build-fuzz-quick"
    build_type=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -gline-tables-only")
fi

# The readers that take a path write a scratch file per input; on a disk
# busy with other work those writes wait for writeback and starve the
# target, so they go to memory when the machine has a tmpfs for it.
fuzz_tmp="${TMPDIR:-/tmp}"
[[ -d /dev/shm && -w /dev/shm ]] && fuzz_tmp=/dev/shm
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 "${build_type[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

seeds="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-fuzz-seeds.XXXXXX")"
trap 'rm -rf "$seeds"' EXIT

# One seed per file, named by its path so that seeds never collide.
add_seed() {  # target, file
    mkdir -p "$seeds/$1"
    cp "$2" "$seeds/$1/$(echo "${2#"$root"/}" | tr '/' '_')"
}

shared_tests="$root/../shared/toml-test/tests"
while IFS= read -r -d '' f; do add_seed toml "$f"; done \
    < <(find tests/fixtures examples -name '*.toml' -print0)
if [[ -d "$shared_tests" ]]; then
    while IFS= read -r -d '' f; do add_seed toml "$f"; done < <(find "$shared_tests" -name '*.toml' -print0)
fi
while IFS= read -r -d '' f; do add_seed api "$f"; done \
    < <(find tests/fixtures examples -name 'api.toml' -print0)
while IFS= read -r -d '' f; do add_seed manifest "$f"; done \
    < <(find tests/fixtures examples -name 'manifest.toml' -print0)

# A bundle seed is the bundle.toml, the marker, then the api.toml it names,
# which the target places beside it as "api.toml".
python3 - "$root" "$seeds/bundle" "$seeds/manifest" "$seeds/bundle_sig" "$seeds/key_file" <<'PY'
import os, re, sys, pathlib
root, bundle_dir, manifest_dir, sig_dir, key_dir = map(pathlib.Path, sys.argv[1:])
for d in (bundle_dir, manifest_dir, sig_dir, key_dir):
    d.mkdir(parents=True, exist_ok=True)
marker = b"\n#%api.toml%\n"
for path in sorted(list(root.glob("tests/fixtures/**/bundle.toml")) + list(root.glob("examples/bundle.toml"))):
    text = path.read_bytes()
    seed = text
    m = re.search(rb'^api\s*=\s*"([^"]*)"', text, re.M)
    if m:
        api = (path.parent / m.group(1).decode()).resolve()
        seed = text[:m.start()] + b'api = "api.toml"' + text[m.end():]
        if api.is_file():
            seed += marker + api.read_bytes()
    name = str(path.relative_to(root)).replace("/", "_")
    (bundle_dir / name).write_bytes(seed)

# Manifests in the shape the generators write, for platform tables and
# dependencies of both kinds.
(manifest_dir / "platforms.toml").write_text('''name = "calc-bundle"
id = 1
version = "1.0.0"
loader = "native"
provides = ["math.calc@1", "math.stats@1.2"]
bundle_dependencies = ["core@2"]
function_count = { "math.calc@1" = 3 }

[file]
linux.x86_64 = "lib.so"
windows.x86_64 = "lib.dll"

[[dependency]]
kind = "bundle"
bundle = "core"
contract = "core.api"
contract_id = 0x0123456789ABCDEF
bundle_id = 42
min_version = "2.0"
''')
(manifest_dir / "array_form.toml").write_text(
    'name = "b"\nid = 0xaf63bd4c8601b7be\nloader = "lua"\nfile = "init.lua"\n'
    'dependency = [["contract", "m.c", "1.0"], ["bundle", "m.d", "2", "core", 7, 9]]\n')

# Ed25519 base point: a public key that decodes.
base = bytes([0x58]) + bytes([0x66]) * 31
(sig_dir / "valid_layout").write_bytes(b"QMSIG\0\x01" + base + bytes(64))
(sig_dir / "version_2").write_bytes(b"QMSIG\0\x02" + base + bytes(range(64)))
(key_dir / "signing").write_bytes(b"QMKEY\0\x01" + bytes(range(32)))
(key_dir / "verifying").write_bytes(b"QMKEY\0\x02" + base)
PY

# The generate target reads either kind of schema file.
mkdir -p "$seeds/generate"
cp "$seeds"/api/* "$seeds"/bundle/* "$seeds/generate/"

dict_args=()
status=0
pids=()
for t in "${targets[@]}"; do
    [[ -x "$build/fuzz_$t" ]] || { echo "unknown fuzz target: $t" >&2; exit 2; }
    mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$seeds/$t"
    dict_args=()
    case "$t" in toml|api|bundle|manifest|generate) dict_args=(-dict="$root/fuzz/toml.dict") ;; esac
    # Each target works in its own directory: the scratch files of the
    # path-based readers are per process anyway, but libFuzzer's own
    # leftovers stay apart too.
    time_args=(-max_total_time="$seconds" -timeout=10)
    # Under a CPU budget the wall clock means little: no wall limit (the
    # watcher below interrupts the target), and a generous per-input timeout
    # so that a starved process does not report a hang that is not there.
    [[ $cpu_mode -eq 1 ]] && time_args=(-max_total_time=0 -timeout=120)
    (
        cd "$build/artifacts/$t"
        TMPDIR="$fuzz_tmp" ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        exec "$build/fuzz_$t" "$build/corpus/$t" "$seeds/$t" "${dict_args[@]}" \
            "${time_args[@]}" -rss_limit_mb=2048 -max_len=16384 \
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
            >"$build/fuzz_$t.log" 2>&1
    ) &
    pids+=("$!")
done

# The CPU budget: poll each target's user+system time and interrupt it once
# it has had its SECONDS; libFuzzer prints its final stats on the way out.
if [[ $cpu_mode -eq 1 ]]; then
    tick="$(getconf CLK_TCK)"
    while :; do
        running=0
        for pid in "${pids[@]}"; do
            [[ -r /proc/$pid/stat ]] || continue
            running=1
            # Fields 14 and 15 (utime, stime) follow the parenthesised name.
            read -r -a f < <(sed 's/^.*) //' "/proc/$pid/stat")
            used=$(( (f[11] + f[12]) / tick ))
            (( used >= seconds )) && kill -INT "$pid" 2>/dev/null || true
        done
        [[ $running -eq 1 ]] || break
        sleep 10
    done
fi

for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    rc=0
    wait "${pids[$i]}" || rc=$?
    # 72 is libFuzzer's status when interrupted, which is how a CPU budget ends.
    if [[ $rc -eq 0 || ( $cpu_mode -eq 1 && $rc -eq 72 ) ]]; then
        execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')"
        cover="$(grep -o 'cov: [0-9]*' "$build/fuzz_$t.log" | tail -1 || true)"
        echo "fuzz $t: ok (${seconds}s$([[ $cpu_mode -eq 1 ]] && echo " of CPU"), $execs runs, $cover)"
    else
        status=1
        echo "fuzz $t: FAILED; log: $build/fuzz_$t.log"
        grep -E 'ERROR|SUMMARY|artifact|invariant' "$build/fuzz_$t.log" | head -20 || true
    fi
done
exit "$status"
