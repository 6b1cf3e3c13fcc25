#!/usr/bin/env bash
# The lifecycle test's runner (README.md beside this file): the --lifecycle
# mode of scripts/check-abi-matrix.sh, which shares the matrix's builds.
#
#   run.sh [--quillmarc PATH] [--langs LIST] [--keep DIR]
exec bash "$(cd "${BASH_SOURCE[0]%/*}" && pwd)/../../../scripts/check-abi-matrix.sh" --lifecycle "$@"
