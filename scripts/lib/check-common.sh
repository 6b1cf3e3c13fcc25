# Pieces shared by the scripts that generate bindings for one language and
# check them with that language's toolchain. Sourced, not run: the calling
# script sets `root` (the source tree) and `usage` (its usage line) first, and
# runs under `set -euo pipefail`. The functions exit the calling script with
# its documented statuses: 1 on a failure, 2 on a usage error, 77 on a skip.

# Prints the usage line and exits with status 2.
usage_error() {
    echo "$usage" >&2
    exit 2
}

# Reads the command line shared by the checks:
#   (--api FILE | --bundle FILE) [--quillmarc PATH] [--run PROGRAM]
# into `mode`, `input`, `quillmarc` and `program`. $1 says whether a bare
# argument names the quillmarc binary (`path`) or is a usage error (`none`);
# the rest are the script's arguments. quillmarc defaults to build/quillmarc.
parse_check_args() {
    local bare="$1"
    shift
    quillmarc="$root/build/quillmarc"
    mode=""
    input=""
    program=""
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --api | --bundle)
                [[ $# -ge 2 ]] || usage_error
                mode="$1"; input="$2"; shift 2 ;;
            --quillmarc)
                [[ $# -ge 2 ]] || usage_error
                quillmarc="$2"; shift 2 ;;
            --run)
                [[ $# -ge 2 ]] || usage_error
                program="$2"; shift 2 ;;
            -*)
                usage_error ;;
            *)
                [[ "$bare" == path ]] || usage_error
                quillmarc="$1"; shift ;;
        esac
    done
    [[ -n "$mode" ]] || usage_error
}

# Exits with status 77 (skipped) when the command $1 is not installed.
require_tool() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "$1 not found; skipping" >&2
        exit 77
    fi
}

# Makes the scratch directory `work`, removed when the script exits.
make_work_dir() {
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
}

# Runs `quillmarc generate $1 $input --lang $2` into $work/gen; exits with
# status 1 when it fails.
generate_bindings() {
    if ! "$quillmarc" generate "$1" "$input" --lang "$2" --out "$work/gen"; then
        echo "quillmarc generate $1 $input --lang $2 failed" >&2
        exit 1
    fi
}
