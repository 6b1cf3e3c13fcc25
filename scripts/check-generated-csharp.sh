#!/usr/bin/env bash
# Generates the C# bindings of schema files and builds them with the .NET SDK
# against the stand-in runtime binding of tests/compile/csharp/stubs, strictly:
# warnings are errors, implicit usings are off, nullable annotations are on
# (other project settings: --setting below).
#
#   check-generated-csharp.sh ([--setting SETTING] (--api FILE | --bundle FILE)...)... [--quillmarc PATH | PATH] [--work DIR]
#   check-generated-csharp.sh --roundtrip DIR [--quillmarc PATH | PATH] [--work DIR]
#   check-generated-csharp.sh (--smoke API BUNDLE)... [--quillmarc PATH | PATH] [--work DIR]
#
# Every --api or --bundle input becomes a class library of its own (the guest
# files live in the global namespace, so two guest sides cannot share one);
# all of them are built by one `dotnet build` of a solution, which keeps the
# SDK's start-up cost to one per run. --setting names the project settings of
# the inputs after it, as a user's project may have them: `nullable` (the
# default: <Nullable>enable</Nullable>), `nullable-off` (no <Nullable>, so the
# context is off, the SDK's default) and `generated-names` (nullable on, the
# generated files named *.g.cs, which the compiler takes for generated code
# and compiles with the context off unless a file opens it).
#
# --roundtrip takes a directory holding api.toml and bundle.toml. The host
# side of api.toml and the guest side of bundle.toml are built as two
# assemblies; tests/compile/csharp/roundtrip/host/*.cs (a fake runtime and a
# test host) and tests/compile/csharp/roundtrip/guest/*.cs (the plug-in's
# implementation) join them, and the host program runs.
#
# --smoke takes any api.toml and a bundle.toml (or the same api.toml again for
# a guest side without a bundle part) and runs the same joining with
# tests/compile/csharp/smoke/Program.cs, which finds the generated classes by
# reflection and calls every function with default values, natively and
# through the fake virtual machine; it suits any schema, such as a random one.
# Every plug-in and contract pair that BUNDLE gives must be registered and
# every function of each reached.
# Several --smoke pairs are built by the same `dotnet build` (a guest and a
# host project each, one shared runtime project) and then run one by one.
#
# --work DIR keeps the build tree in DIR (created when missing, reused on the
# next run so that unchanged projects are not compiled again) instead of a
# scratch directory. The quillmarc path defaults to build/quillmarc. The build
# uses no package source and touches no network. Exit status: 0 when
# everything builds (and the round trip passes), 1 with the compiler's or the
# program's errors otherwise, 2 on a usage error, 77 when dotnet is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
source "$root/scripts/lib/csharp.sh"
usage="usage: $0 (([--setting SETTING] (--api FILE | --bundle FILE)...)... | --roundtrip DIR | (--smoke API BUNDLE)...) [--quillmarc PATH | PATH] [--work DIR]"

quillmarc="$root/build/quillmarc"
inputs=()
roundtrip=""
smokes=()
work_dir=""
setting=nullable
while [[ $# -gt 0 ]]; do
    case "$1" in
        --api | --bundle)
            [[ $# -ge 2 ]] || usage_error
            inputs+=("$setting" "$1" "$2"); shift 2 ;;
        --setting)
            [[ $# -ge 2 ]] || usage_error
            case "$2" in nullable | nullable-off | generated-names) ;; *) usage_error ;; esac
            setting="$2"; shift 2 ;;
        --roundtrip)
            [[ $# -ge 2 ]] || usage_error
            roundtrip="$2"; shift 2 ;;
        --smoke)
            [[ $# -ge 3 ]] || usage_error
            smokes+=("$2" "$3"); shift 3 ;;
        --quillmarc)
            [[ $# -ge 2 ]] || usage_error
            quillmarc="$2"; shift 2 ;;
        --work)
            [[ $# -ge 2 ]] || usage_error
            work_dir="$2"; shift 2 ;;
        -*) usage_error ;;
        *) quillmarc="$1"; shift ;;
    esac
done
modes=0
[[ ${#inputs[@]} -gt 0 ]] && modes=$((modes + 1))
[[ -n "$roundtrip" ]] && modes=$((modes + 1))
[[ ${#smokes[@]} -gt 0 ]] && modes=$((modes + 1))
[[ $modes -eq 1 ]] || usage_error

require_tool dotnet

if [[ -n "$work_dir" ]]; then
    mkdir -p "$work_dir"
    work="$(cd "$work_dir" && pwd)"
else
    make_work_dir
fi

# The newest target framework the installed SDK offers.
sdk_major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
[[ "$sdk_major" =~ ^[0-9]+$ ]] || sdk_major=10
framework="net${sdk_major}.0"

# Writes $1/$2.csproj: output type $3, compile items $4 (MSBuild XML), project
# references $5 (MSBuild XML), assembly name $6 (default $2), nullable context
# $7 (enable, the default, or disable: no <Nullable> at all).
write_project() {
    mkdir -p "$1"
    local nullable="    <Nullable>enable</Nullable>"
    [[ "${7:-enable}" == enable ]] || nullable="    <!-- no <Nullable>: the context is off -->"
    cat >"$1/$2.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>$3</OutputType>
    <AssemblyName>${6:-$2}</AssemblyName>
    <TargetFramework>$framework</TargetFramework>
    <ImplicitUsings>disable</ImplicitUsings>
$nullable
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <WarningLevel>9999</WarningLevel>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
    <GenerateDocumentationFile>false</GenerateDocumentationFile>
    <RestoreSources>$work/no-source</RestoreSources>
  </PropertyGroup>
  <ItemGroup>
    $4
  </ItemGroup>
  <ItemGroup>
    $5
  </ItemGroup>
</Project>
PROJECT
}

# Generates $1 ($2: --api or --bundle) into $3; exits with status 1 on failure.
generate_into() {
    rm -rf "$3"
    if ! "$quillmarc" generate "$2" "$1" --lang csharp --out "$3" >/dev/null; then
        echo "quillmarc generate $2 $1 --lang csharp failed" >&2
        exit 1
    fi
}

mkdir -p "$work/no-source" "$work/home" "$work/nuget"
export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export DOTNET_CLI_HOME="$work/home" HOME="$work/home" NUGET_PACKAGES="$work/nuget"

# Prints, each in hex of its UTF-8 and ended by a NUL (a plug-in name may hold
# a NUL itself, which no argument can carry), the registrations that quillmar_init must make
# for the bundle.toml $1 ("plug-in contract@major"): one per plug-in and the
# contract each of its implements entries names as name@major.minor (a pair
# once), the plug-in by its lower-cased name with "." and "-" made "_"; for an
# api.toml given as a bundle, one per plug-in contract, under the contract's
# name with "." made "_" and "_plugin" added.
expected_registrations() {
    python3 - "$1" <<'PYTHON'
import os, sys, tomllib
path = sys.argv[1]
with open(path, "rb") as f:
    raw = f.read()
data = tomllib.loads(raw.decode())
def contracts_of(doc):
    return doc.get("plugin_contract", []) + doc.get("contract", [])
def major_minor(contract):
    major, minor = (str(contract["version"]).split(".") + ["0"])[:2]
    return int(major), int(minor)
out = []
if b"[bundle]" in raw:
    with open(os.path.join(os.path.dirname(path), data["bundle"]["api"]), "rb") as f:
        contracts = contracts_of(tomllib.load(f))
    keys = {}
    for i, c in enumerate(contracts):
        keys.setdefault("%s@%d.%d" % (c["name"], *major_minor(c)), i)
    for plugin in data.get("plugin", []):
        name = plugin["name"].lower().replace(".", "_").replace("-", "_")
        for i in dict.fromkeys(keys[e] for e in plugin.get("implements", []) if e in keys):
            out.append("%s %s@%d" % (name, contracts[i]["name"], major_minor(contracts[i])[0]))
else:
    for c in contracts_of(data):
        out.append("%s_plugin %s@%d" % (c["name"].replace(".", "_"), c["name"], major_minor(c)[0]))
sys.stdout.write("".join(line.encode().hex() + "\0" for line in out))
PYTHON
}

stubs="<Compile Include=\"$root/tests/compile/csharp/stubs/*.cs\" />"
projects=()
runs=()      # host programs to run after the build
run_names=() # what each one joins
tests="$root/tests/compile/csharp"
# Writes the guest and host projects of one joined run under $1 from the
# generated sides in $1/guest-gen and $1/host-gen, with extra guest sources $2
# and host sources $3; $4 tells the project files of one run from another's
# (a solution wants distinct project names), while the assemblies keep the
# names Guest and Host.
write_joined() {
    write_project "$1/guest" "Guest$4" Library "<Compile Include=\"$1/guest-gen/**/*.cs\" />$2" \
        "<ProjectReference Include=\"$work/runtime/Runtime.csproj\" />" Guest
    write_project "$1/host" "Host$4" Exe "<Compile Include=\"$1/host-gen/**/*.cs\" />$3" \
        "<ProjectReference Include=\"$work/runtime/Runtime.csproj\" /><ProjectReference Include=\"$1/guest/Guest$4.csproj\" />" Host
    projects+=("$1/host/Host$4.csproj")
    runs+=("$1/host/bin/Debug/$framework/Host.dll")
}
if [[ -n "$roundtrip" || ${#smokes[@]} -gt 0 ]]; then
    write_project "$work/runtime" Runtime Library "$stubs" ""
fi
if [[ -n "$roundtrip" ]]; then
    generate_into "$roundtrip/api.toml" --api "$work/host-gen"
    generate_into "$roundtrip/bundle.toml" --bundle "$work/guest-gen"
    write_joined "$work" "<Compile Include=\"$tests/roundtrip/guest/*.cs\" />" "<Compile Include=\"$tests/roundtrip/host/*.cs\" />" ""
    run_names+=("$roundtrip")
elif [[ ${#smokes[@]} -gt 0 ]]; then
    index=0
    set -- "${smokes[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        generate_into "$1" --api "$work/s$index/host-gen"
        generate_into "$2" --bundle "$work/s$index/guest-gen"
        expected_registrations "$2" >"$work/s$index/expected"
        write_joined "$work/s$index" "" \
            "<Compile Include=\"$tests/roundtrip/host/FakeHost.cs\" /><Compile Include=\"$tests/smoke/*.cs\" />" "$index"
        run_names+=("$1 $2")
        shift 2
    done
else
    index=0
    set -- "${inputs[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        dir="$work/p$index"
        generate_into "$3" "$2" "$dir/gen"
        nullable=enable
        case "$1" in
            nullable-off) nullable=disable ;;
            generated-names)
                while IFS= read -r -d '' file; do mv "$file" "${file%.cs}.g.cs"; done \
                    < <(find "$dir/gen" -name '*.cs' -print0) ;;
        esac
        echo "p$index ($1): $2 $3: $(cd "$dir/gen" && find . -name '*.cs' | sort | tr '\n' ' ')"
        write_project "$dir" "Bindings$index" Library \
            "<Compile Include=\"$dir/gen/**/*.cs\" />$stubs" "" "" "$nullable"
        projects+=("$dir/Bindings$index.csproj")
        shift 3
    done
fi

{
    echo "<Solution>"
    for project in "${projects[@]}"; do echo "  <Project Path=\"$project\" />"; done
    echo "</Solution>"
} >"$work/All.slnx"

if ! dotnet build "$work/All.slnx" -nologo -v quiet -clp:NoSummary -m:2 \
        -nodeReuse:false "${csharp_compiler[@]}" >"$work/build.log" 2>&1; then
    grep -E "(error|warning) [A-Z]+[0-9]+" "$work/build.log" | sort -u >&2 || cat "$work/build.log" >&2
    echo "dotnet build failed" >&2
    exit 1
fi
echo "built ${#projects[@]} project(s)"

status=0
for i in "${!runs[@]}"; do
    echo "running ${run_names[$i]}"
    expected=()
    if [[ -f "$work/s$((i + 1))/expected" ]]; then
        mapfile -d '' -t expected <"$work/s$((i + 1))/expected"
    fi
    if ! dotnet "${runs[$i]}" "${expected[@]}"; then
        echo "the C# round trip failed for ${run_names[$i]}" >&2
        status=1
    fi
done
exit $status
