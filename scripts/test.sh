#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole suite twice: a Release
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build, both with
# warnings as errors. At its end (also when a phase fails) it prints the wall
# time and the CPU time (user + system, of the phase's processes and every
# child they waited for) of each phase.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# CPU time of this shell's waited-for children so far, in clock ticks: the
# cutime and cstime fields of /proc/PID/stat (after the command name, which
# may hold spaces, in parentheses).
ticks_per_second=$(getconf CLK_TCK)
children_ticks() {
    local stat rest fields
    stat=$(</proc/$$/stat)
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    # fields[0] is the state (field 3 of stat): cutime and cstime are 16 and 17.
    echo $((fields[13] + fields[14]))
}

phase_names=()
phase_walls=()
phase_cpus=()
phase_running=""
phase_start_wall=""
phase_start_ticks=""
run_start_wall=$EPOCHREALTIME
run_start_ticks=$(children_ticks)

phase_begin() {
    phase_running="$1"
    phase_start_wall=$EPOCHREALTIME
    phase_start_ticks=$(children_ticks)
}
phase_end() {
    local ticks
    ticks=$(children_ticks)
    phase_names+=("$phase_running${1:+ ($1)}")
    phase_walls+=("$(awk -v a="$phase_start_wall" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')")
    phase_cpus+=("$(awk -v t=$((ticks - phase_start_ticks)) -v hz="$ticks_per_second" 'BEGIN { printf "%.1f", t / hz }')")
    phase_running=""
}
report_phases() {
    local status=$? i ticks
    [[ -n "$phase_running" ]] && phase_end "failed"
    ticks=$(children_ticks)
    {
        echo
        printf '%-28s %10s %10s\n' "phase" "wall (s)" "CPU (s)"
        for i in "${!phase_names[@]}"; do
            printf '%-28s %10s %10s\n' "${phase_names[$i]}" "${phase_walls[$i]}" "${phase_cpus[$i]}"
        done
        printf '%-28s %10s %10s\n' "total" \
            "$(awk -v a="$run_start_wall" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" \
            "$(awk -v t=$((ticks - run_start_ticks)) -v hz="$ticks_per_second" 'BEGIN { printf "%.1f", t / hz }')"
        echo "($jobs jobs)"
    } >&2
    exit "$status"
}
trap report_phases EXIT

phase_begin "dependencies"
bash scripts/install-deps.sh
phase_end

phase_begin "Release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_WERROR=ON
cmake --build build -j "$jobs"
phase_end

# The suites run under scripts/lib/reap.py, which waits for what a test
# leaves running (the C# checks' compiler server, shut down by the last of
# them), so that its CPU time is counted here too and nothing outlives the run.
phase_begin "Release tests"
python3 scripts/lib/reap.py ctest --test-dir build --output-on-failure -j "$jobs"
phase_end

# -Og: g++ builds the instrumented code in about two thirds of the time -O1
# takes, and the suite still runs quickly.
phase_begin "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1" \
  -DQUILLMARC_WERROR=ON -DQUILLMARC_SANITIZE=ON
cmake --build build-asan -j "$jobs"
phase_end

phase_begin "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  python3 scripts/lib/reap.py ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE toolchain
phase_end

# The fuzz targets, briefly (about 20 s each, all at once, unoptimised so that
# they build quickly), when clang-16 is there to build them; scripts/fuzz.sh
# SECONDS runs them longer.
phase_begin "fuzz"
if command -v clang++-16 >/dev/null 2>&1; then
  bash scripts/fuzz.sh --quick-build 20
  phase_end
else
  phase_end "skipped: no clang++-16"
fi
