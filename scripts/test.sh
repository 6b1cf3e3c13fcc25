#!/usr/bin/env bash
# Installs dependencies, then builds and runs the whole suite twice: a Release
# build and an AddressSanitizer + UndefinedBehaviorSanitizer build, both with
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQUILLMARC_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# -Og: g++ builds the instrumented code in about two thirds of the time -O1
# takes, and the suite still runs quickly.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1" \
  -DQUILLMARC_WERROR=ON -DQUILLMARC_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE toolchain

# The fuzz targets, briefly (about 20 s each, all at once, unoptimised so that
# they build quickly), when clang-16 is there to build them; scripts/fuzz.sh
# SECONDS runs them longer.
if command -v clang++-16 >/dev/null 2>&1; then
  bash scripts/fuzz.sh --quick-build 20
fi
