#!/usr/bin/env bash
# Generates bindings with quillmarc and compiles them with the language's
# real toolchain against the stub runtime packages in tests/compile/<lang>/.
#
#   check-generated.sh --lang LANG (--api FILE | --bundle FILE)...
#                      [--without-rustfmt] [--clippy] [QUILLMARC]
#
# Several inputs of one side (--api A --api B) are checked in one compiler
# run: each input's bindings become a crate of their own in one cargo
# workspace, so the stub packages are built once for all of them.
# QUILLMARC defaults to build/quillmarc under the source tree.
# Otherwise quillmarc runs with the toolchain's directory in front of PATH,
# so rustfmt installed next to cargo formats the files; --without-rustfmt
# runs it with an empty PATH instead, so generated Rust is kept exactly as
# the generator wrote it (the formatter cannot be found). --clippy checks the
# crates with `cargo clippy` instead of building them, as the bindings' users
# run it: any clippy error fails (a deny-by-default lint, such as a safe
# function reading through a raw pointer it is given), warnings do not.
#
# Exit status: 0 when the generated code compiles, 1 when generation or
# compilation fails (the tool's and the compiler's messages are shown),
# 2 on a usage error, 77 when the language's toolchain is not installed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    echo "usage: $0 --lang LANG (--api FILE | --bundle FILE)... [--without-rustfmt] [--clippy] [QUILLMARC]" >&2
    exit 2
}

lang=""
inputs=()
side=""
without_rustfmt=0
cargo_command=build
quillmarc="$root/build/quillmarc"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --lang) [[ $# -ge 2 ]] || usage; lang="$2"; shift 2 ;;
        --api) [[ $# -ge 2 && "$side" != guest ]] || usage; side=host; inputs+=("$2"); shift 2 ;;
        --bundle) [[ $# -ge 2 && "$side" != host ]] || usage; side=guest; inputs+=("$2"); shift 2 ;;
        --without-rustfmt) without_rustfmt=1; shift ;;
        --clippy) cargo_command=clippy; shift ;;
        -h|--help) usage ;;
        -*) usage ;;
        *) quillmarc="$1"; shift ;;
    esac
done
[[ -n "$lang" && -n "$side" ]] || usage
for input in "${inputs[@]}"; do
    [[ -f "$input" ]] || { echo "error: input file not found: $input" >&2; exit 1; }
done
[[ -x "$quillmarc" ]] || { echo "error: quillmarc binary not found: $quillmarc" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmarc-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# A directory the language check puts in front of PATH for quillmarc, so a
# formatter installed next to the toolchain is found (rustfmt next to cargo).
toolchain_dir=""

# Runs `quillmarc generate` for the chosen side of the input $2 into the
# directory $1.
generate() {
    local out="$1"
    local input="$2"
    local flag="--api"
    [[ "$side" == guest ]] && flag="--bundle"
    local -a env_prefix=()
    if [[ $without_rustfmt -eq 1 ]]; then
        mkdir -p "$work/empty-path"
        env_prefix=(env "PATH=$work/empty-path")
    elif [[ -n "$toolchain_dir" ]]; then
        env_prefix=(env "PATH=$toolchain_dir:$PATH")
    fi
    if ! "${env_prefix[@]}" "$quillmarc" generate "$flag" "$input" --lang "$lang" --out "$out"; then
        echo "error: quillmarc generate failed for $input" >&2
        exit 1
    fi
}

# ---- Rust ------------------------------------------------------------------

find_cargo() {
    if command -v cargo >/dev/null 2>&1; then
        command -v cargo
    elif [[ -x "${CARGO_HOME:-$HOME/.cargo}/bin/cargo" ]]; then
        echo "${CARGO_HOME:-$HOME/.cargo}/bin/cargo"
    fi
}

# A crate named $2 with path dependencies on copies of the stub packages
# (copied once, so that cargo writes its lock files and build output outside
# the tree).
rust_crate() {
    local crate="$1"
    local name="$2"
    [[ -d "$work/stubs" ]] || cp -R "$root/tests/compile/rust/stubs" "$work/stubs"
    mkdir -p "$crate/src"
    cat >"$crate/Cargo.toml" <<TOML
[package]
name = "$name"
version = "0.0.0"
edition = "2024"
publish = false

[lib]
path = "src/lib.rs"

[dependencies]
quillmar_abi = { path = "$work/stubs/quillmar_abi" }
quillmar_guest = { path = "$work/stubs/quillmar_guest" }
quillmar_utils = { path = "$work/stubs/quillmar_utils" }
TOML
}

# Host side: the generated tree (mod.rs, host/...) becomes module `bindings`.
rust_host() {
    local crate="$1"
    generate "$crate/src/bindings" "$2"
    printf 'pub mod bindings;\n' >"$crate/src/lib.rs"
}

# Guest side: guest/mod.rs becomes module `guest` of the plug-in crate.
rust_guest() {
    local crate="$1"
    generate "$crate/src" "$2"
    printf 'pub mod guest;\n' >"$crate/src/lib.rs"
}

check_rust() {
    local cargo
    cargo="$(find_cargo)"
    if [[ -z "$cargo" ]]; then
        echo "skip: cargo not found" >&2
        exit 77
    fi
    toolchain_dir="$(dirname "$cargo")"
    # One input is one crate; several are the members of one workspace (a
    # guest crate defines the exported entry point, so two guests cannot
    # share a crate).
    local manifest="$work/crate/Cargo.toml"
    local members=""
    local i
    for i in "${!inputs[@]}"; do
        local crate="$work/crate"
        local name="generated_bindings"
        if [[ ${#inputs[@]} -gt 1 ]]; then
            crate="$work/ws/crate_$i"
            name="generated_bindings_$i"
            members+="${members:+, }\"crate_$i\""
        fi
        rust_crate "$crate" "$name"
        if [[ "$side" == host ]]; then rust_host "$crate" "${inputs[$i]}"; else rust_guest "$crate" "${inputs[$i]}"; fi
    done
    if [[ ${#inputs[@]} -gt 1 ]]; then
        manifest="$work/ws/Cargo.toml"
        printf '[workspace]\nresolver = "3"\nmembers = [%s]\n' "$members" >"$manifest"
    fi
    # rustup's proxies look for their toolchain next to cargo.
    PATH="$toolchain_dir:$PATH" CARGO_TARGET_DIR="$work/target" \
        "$cargo" "$cargo_command" --offline --quiet --workspace --manifest-path "$manifest" || {
        echo "error: generated Rust code for ${inputs[*]} fails cargo $cargo_command" >&2
        exit 1
    }
    echo "ok: $lang $side bindings of ${inputs[*]} pass cargo $cargo_command"
}

case "$lang" in
    rust) check_rust ;;
    *)
        echo "skip: no compile check for language $lang" >&2
        exit 77
        ;;
esac
