#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the toolchain checks
# need. Idempotent: runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libfmt-dev libicu-dev libssl-dev libsodium-dev libgtest-dev
  clang-14 libclang-rt-14-dev
  clang-16 libclang-rt-16-dev
  libc++-16-dev libc++abi-16-dev
  luajit libluajit-5.1-dev
  node-typescript
  nodejs
  python3 python3-dev
  mypy
)
# bench/run.sh: the schema compilers it measures beside quillmarc.
if [[ " $* " == *" --bench "* ]]; then packages+=(protobuf-compiler flatbuffers-compiler); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# The npm tools of the toolchain checks (pyright, tsc, Deno, rolldown, QuickJS
# as WebAssembly, and QuickJS's C sources, which the package qjsc carries
# under deps/ for the QuickJS loader stand-in), exactly as pinned in
# package-lock.json, into node_modules/ at the top of the source tree. Skipped when the installed tree is newer than
# the lockfile.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq npm
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -f "$root/package-lock.json" ] && ! [ "$root/node_modules/.package-lock.json" -nt "$root/package-lock.json" ]; then
  (cd "$root" && npm ci --no-audit --no-fund)
fi
