#!/usr/bin/env bash
# Generates the C# bindings of schema files and builds them with the .NET SDK
# against the stand-in runtime binding of tests/compile/csharp/stubs, strictly:
# warnings are errors, implicit usings are off, nullable annotations are on.
#
#   check-generated-csharp.sh (--api FILE | --bundle FILE)... [--quillmarc PATH | PATH] [--work DIR]
#   check-generated-csharp.sh --roundtrip DIR [--quillmarc PATH | PATH] [--work DIR]
#   check-generated-csharp.sh --smoke API BUNDLE [--quillmarc PATH | PATH] [--work DIR]
#
# Every --api or --bundle input becomes a class library of its own (the guest
# files live in the global namespace, so two guest sides cannot share one);
# all of them are built by one `dotnet build` of a solution, which keeps the
# SDK's start-up cost to one per run.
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
usage="usage: $0 ((--api FILE | --bundle FILE)... | --roundtrip DIR | --smoke API BUNDLE) [--quillmarc PATH | PATH] [--work DIR]"

quillmarc="$root/build/quillmarc"
inputs=()
roundtrip=""
smoke_api=""
smoke_bundle=""
work_dir=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --api | --bundle)
            [[ $# -ge 2 ]] || usage_error
            inputs+=("$1" "$2"); shift 2 ;;
        --roundtrip)
            [[ $# -ge 2 ]] || usage_error
            roundtrip="$2"; shift 2 ;;
        --smoke)
            [[ $# -ge 3 ]] || usage_error
            smoke_api="$2"; smoke_bundle="$3"; shift 3 ;;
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
if [[ -n "$roundtrip" || -n "$smoke_api" ]]; then
    [[ ${#inputs[@]} -eq 0 && ( -z "$roundtrip" || -z "$smoke_api" ) ]] || usage_error
else
    [[ ${#inputs[@]} -gt 0 ]] || usage_error
fi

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
# references $5 (MSBuild XML).
write_project() {
    mkdir -p "$1"
    cat >"$1/$2.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>$3</OutputType>
    <TargetFramework>$framework</TargetFramework>
    <ImplicitUsings>disable</ImplicitUsings>
    <Nullable>enable</Nullable>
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

stubs="<Compile Include=\"$root/tests/compile/csharp/stubs/*.cs\" />"
projects=()
if [[ -n "$roundtrip" || -n "$smoke_api" ]]; then
    tests="$root/tests/compile/csharp"
    if [[ -n "$roundtrip" ]]; then
        generate_into "$roundtrip/api.toml" --api "$work/host-gen"
        generate_into "$roundtrip/bundle.toml" --bundle "$work/guest-gen"
        guest_sources="<Compile Include=\"$tests/roundtrip/guest/*.cs\" />"
        host_sources="<Compile Include=\"$tests/roundtrip/host/*.cs\" />"
    else
        generate_into "$smoke_api" --api "$work/host-gen"
        generate_into "$smoke_bundle" --bundle "$work/guest-gen"
        guest_sources=""
        host_sources="<Compile Include=\"$tests/roundtrip/host/FakeHost.cs\" /><Compile Include=\"$tests/smoke/*.cs\" />"
    fi
    write_project "$work/runtime" Runtime Library "$stubs" ""
    write_project "$work/guest" Guest Library "<Compile Include=\"$work/guest-gen/**/*.cs\" />$guest_sources" \
        "<ProjectReference Include=\"$work/runtime/Runtime.csproj\" />"
    write_project "$work/host" Host Exe "<Compile Include=\"$work/host-gen/**/*.cs\" />$host_sources" \
        "<ProjectReference Include=\"$work/runtime/Runtime.csproj\" /><ProjectReference Include=\"$work/guest/Guest.csproj\" />"
    projects=("$work/host/Host.csproj")
else
    index=0
    set -- "${inputs[@]}"
    while [[ $# -gt 0 ]]; do
        index=$((index + 1))
        dir="$work/p$index"
        generate_into "$2" "$1" "$dir/gen"
        echo "p$index: $1 $2: $(cd "$dir/gen" && find . -name '*.cs' | sort | tr '\n' ' ')"
        write_project "$dir" "Bindings$index" Library \
            "<Compile Include=\"$dir/gen/**/*.cs\" />$stubs" ""
        projects+=("$dir/Bindings$index.csproj")
        shift 2
    done
fi

{
    echo "<Solution>"
    for project in "${projects[@]}"; do echo "  <Project Path=\"$project\" />"; done
    echo "</Solution>"
} >"$work/All.slnx"

if ! dotnet build "$work/All.slnx" -nologo -v quiet -clp:NoSummary -m:2 \
        -nodeReuse:false -p:UseSharedCompilation=false >"$work/build.log" 2>&1; then
    grep -E "(error|warning) [A-Z]+[0-9]+" "$work/build.log" | sort -u >&2 || cat "$work/build.log" >&2
    echo "dotnet build failed" >&2
    exit 1
fi
echo "built ${#projects[@]} project(s)"

if [[ -n "$roundtrip" || -n "$smoke_api" ]]; then
    if ! dotnet "$work/host/bin/Debug/$framework/Host.dll"; then
        echo "the C# round trip failed for ${roundtrip:-$smoke_api $smoke_bundle}" >&2
        exit 1
    fi
fi
