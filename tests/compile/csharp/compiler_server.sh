#!/usr/bin/env bash
# Starts and stops the C# compiler server that the C# checks of one CTest run
# share (scripts/lib/csharp.sh: the checks find it by the name in
# QUILLMARC_CSC_SERVER).
#
#   compiler_server.sh start NAME DIR
#   compiler_server.sh stop NAME DIR
#
# start launches the installed SDK's compiler server (Roslyn's VBCSCompiler)
# under the pipe name NAME, detached, with DIR as its working and home
# directory and DIR/server.log as its output, so that it outlives this script
# and no check's scratch directory. stop asks the server of that name to shut
# down (it ends once the compilations it has taken are done) and says how
# much CPU time it used. Exit status 0, or 77 when dotnet is absent.
set -euo pipefail

[[ $# -eq 3 && ( "$1" == start || "$1" == stop ) && -n "$2" ]] ||
    { echo "usage: $0 (start | stop) NAME DIR" >&2; exit 2; }
action="$1"
name="$2"
dir="$3"

if ! command -v dotnet >/dev/null 2>&1; then
    echo "dotnet not found; skipping" >&2
    exit 77
fi
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1

# The compiler server of the SDK that `dotnet build` uses here.
sdk="$(dotnet --info 2>/dev/null | sed -n 's/^ *Base Path: *//p' | head -n 1)"
server="${sdk%/}/Roslyn/bincore/VBCSCompiler.dll"
if [[ -z "$sdk" || ! -f "$server" ]]; then
    # Without it every build compiles in its own process, as it does alone.
    echo "the SDK's compiler server was not found (dotnet --info: '$sdk'); the builds compile on their own"
    exit 0
fi

mkdir -p "$dir/home"
dir="$(cd "$dir" && pwd)"
if [[ "$action" == start ]]; then
    cd "$dir"
    HOME="$dir/home" DOTNET_CLI_HOME="$dir/home" setsid dotnet "$server" "-pipename:$name" \
        </dev/null >"$dir/server.log" 2>&1 &
    echo "$!" >"$dir/server.pid"
    echo "compiler server $name started (pid $!)"
    exit 0
fi

pid="$(cat "$dir/server.pid" 2>/dev/null || true)"
cpu=""
if [[ "$pid" =~ ^[0-9]+$ ]] && grep -q VBCSCompiler "/proc/$pid/cmdline" 2>/dev/null; then
    stat="$(<"/proc/$pid/stat")"
    read -r -a fields <<<"${stat##*) }"
    cpu="$(awk -v t=$((fields[11] + fields[12])) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }')"
fi
HOME="$dir/home" DOTNET_CLI_HOME="$dir/home" dotnet "$server" -shutdown "-pipename:$name" >/dev/null 2>&1 || true
rm -f "$dir/server.pid"
if [[ -n "$cpu" ]]; then
    echo "compiler server $name stopped after $cpu s of CPU time"
else
    echo "compiler server $name stopped (it was not the one started, or had ended)"
fi
