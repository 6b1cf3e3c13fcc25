#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the toolchain checks
# need. Idempotent: runs apt-get update only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libfmt-dev libicu-dev libssl-dev libsodium-dev libgtest-dev
  clang-14 libclang-rt-14-dev
  clang-16 libclang-rt-16-dev
  luajit
  node-typescript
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
