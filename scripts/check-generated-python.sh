#!/usr/bin/env bash
# Generates the Python bindings of one or more schema files, type-checks every
# generated .py and .pyi file with pyright (standard mode, one run over all
# of them) and mypy (default mode, tests/compile/python/mypy_trees.py, beside
# pyright), byte-compiles them and imports every generated module against the
# stand-in runtime modules of tests/compile/python/stubs.
#
#   check-generated-python.sh (--api FILE | --bundle FILE)... [QUILLMARC | --quillmarc PATH]
#                             [--run PROGRAM.py [--joined]] [--user MODULE.py] [--no-pyright]
#   check-generated-python.sh --smoke API BUNDLE [QUILLMARC | --quillmarc PATH] [--no-pyright]
#
# With --run, PROGRAM.py is then run once per input with that input's
# generated directory as its only argument and the generated tree and the
# stubs on PYTHONPATH; with --joined it runs once, with every generated
# directory as an argument and all of them on PYTHONPATH (a host side and a
# guest side together). --user MODULE.py puts a user's own module beside the
# first input's generated packages, where both checkers read it with them.
# pyright comes from the project's npm packages (node_modules/.bin/pyright),
# mypy from Debian's mypy package, both installed by scripts/install-deps.sh;
# without one of them its check is skipped and the exit status is 77 once
# the rest has passed; --no-pyright skips both on purpose. Exit status: 0
# when everything passes, 1 with the errors otherwise, 2 on a usage error,
# 77 when python3, pyright or mypy is absent. QUILLMARC defaults to
# build/quillmarc.
#
# --smoke API BUNDLE generates the host side of any api.toml and the guest
# side of a bundle.toml (or of the same api.toml, a guest side without a
# bundle part), checks them as above (the type checkers over the guest side
# only: the host side is type-checked by a run with --api), then joins them
# with tests/compile/python/smoke.py, which
# implements every generated interface with default results and calls every
# function through the fake runtime on both dispatch paths; it suits any
# schema, such as a random one.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 ((--api FILE | --bundle FILE)... [--run PROGRAM.py [--joined]] [--user MODULE.py] | --smoke API BUNDLE) [QUILLMARC | --quillmarc PATH] [--no-pyright]"

quillmarc="$root/build/quillmarc"
program=""
user=""
pyright_wanted=1
joined=0
smoke=0
inputs=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --api | --bundle)
            [[ $# -ge 2 ]] || usage_error
            inputs+=("$1" "$2"); shift 2 ;;
        --quillmarc)
            [[ $# -ge 2 ]] || usage_error
            quillmarc="$2"; shift 2 ;;
        --run)
            [[ $# -ge 2 ]] || usage_error
            program="$2"; shift 2 ;;
        --user)
            [[ $# -ge 2 ]] || usage_error
            user="$2"; shift 2 ;;
        --smoke)
            [[ $# -ge 3 ]] || usage_error
            smoke=1
            inputs+=(--api "$2" --bundle "$3"); shift 3 ;;
        --no-pyright)
            pyright_wanted=0; shift ;;
        --joined)
            joined=1; shift ;;
        -*)
            usage_error ;;
        *)
            quillmarc="$1"; shift ;;
    esac
done
[[ ${#inputs[@]} -gt 0 ]] || usage_error
if [[ "$smoke" -eq 1 ]]; then
    [[ -z "$program" && ${#inputs[@]} -eq 4 ]] || usage_error
    program="$root/tests/compile/python/smoke.py"
    joined=1
fi

require_tool python3
make_work_dir

stubs="$root/tests/compile/python/stubs"
trees=()
for ((i = 0; i < ${#inputs[@]}; i += 2)); do
    tree="$work/t$((i / 2))"
    if ! "$quillmarc" generate "${inputs[i]}" "${inputs[i + 1]}" --lang python --out "$tree"; then
        echo "quillmarc generate ${inputs[i]} ${inputs[i + 1]} --lang python failed" >&2
        exit 1
    fi
    trees+=("$tree")
done
[[ -z "$user" ]] || cp "$user" "${trees[0]}/"

status=0
pyright_missing=0
if [[ "$pyright_wanted" -eq 1 ]]; then
    # The trees to type-check; a smoke run leaves the host side to the
    # --api run of the same schema, which type-checks it already.
    checked=()
    for ((i = 0; i < ${#trees[@]}; i++)); do
        [[ "$smoke" -eq 1 && "$i" -eq 0 ]] && continue
        checked+=("${trees[i]}")
        echo "$(basename "${trees[i]}"): ${inputs[2 * i]} ${inputs[2 * i + 1]}"
    done
    # mypy runs beside pyright, in two processes of half the trees each.
    mypy_python=""
    for candidate in python3 /usr/bin/python3; do
        if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c "import mypy.api" 2>/dev/null; then
            mypy_python="$candidate"
            break
        fi
    done
    mypy_pids=()
    if [[ -n "$mypy_python" ]]; then
        for part in 0 1; do
            half=()
            for ((i = part; i < ${#checked[@]}; i += 2)); do half+=("${checked[i]}"); done
            [[ ${#half[@]} -gt 0 ]] || continue
            "$mypy_python" -B "$root/tests/compile/python/mypy_trees.py" "$work/mypy-cache-$part" "$stubs" "${half[@]}" &
            mypy_pids+=($!)
        done
    else
        echo "mypy not installed (run scripts/install-deps.sh); mypy check skipped" >&2
        pyright_missing=1
    fi
    pyright="$root/node_modules/.bin/pyright"
    if [[ -x "$pyright" ]] && command -v node >/dev/null 2>&1; then
        # One execution environment per generated tree: each has its own
        # host/ and guest/ packages.
        envs=""
        include=""
        for tree in "${checked[@]}"; do
            envs+="{\"root\": \"$(basename "$tree")\", \"extraPaths\": [\"$stubs\"]},"
            include+="\"$(basename "$tree")\","
        done
        cat >"$work/pyrightconfig.json" <<EOF
{"typeCheckingMode": "standard", "pythonVersion": "3.11", "extraPaths": ["$stubs"],
 "include": [${include%,}], "executionEnvironments": [${envs%,}]}
EOF
        (cd "$work" && "$pyright" --project "$work/pyrightconfig.json") || status=1
    else
        echo "pyright not installed (run scripts/install-deps.sh); type check skipped" >&2
        pyright_missing=1
    fi
    for pid in "${mypy_pids[@]}"; do
        wait "$pid" || status=1
    done
fi

for ((i = 0; i < ${#trees[@]}; i++)); do
    python3 -B "$root/tests/compile/python/load_check.py" "${trees[i]}" "$stubs" || status=1
done
if [[ -n "$program" && "$joined" -eq 1 && "$status" -eq 0 ]]; then
    echo "running $(basename "$program") against all generated bindings together"
    path="$(IFS=:; echo "${trees[*]}"):$stubs"
    PYTHONPATH="$path" python3 -B "$program" "${trees[@]}" || status=1
fi
for ((i = 0; i < ${#trees[@]}; i++)); do
    if [[ -n "$program" && "$joined" -eq 0 && "$status" -eq 0 ]]; then
        echo "running $(basename "$program") against the bindings of ${inputs[2 * i + 1]}"
        PYTHONPATH="${trees[i]}:$stubs" python3 -B "$program" "${trees[i]}" || status=1
    fi
done

if [[ "$status" -eq 0 && "$pyright_missing" -eq 1 ]]; then
    exit 77
fi
exit "$status"
