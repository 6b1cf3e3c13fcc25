#!/usr/bin/env bash
# Generates the C# bindings of one schema file and builds them, together with
# the stand-in runtime binding of tests/compile/csharp/stubs, as one class
# library with the .NET SDK.
#
#   check-generated-csharp.sh (--api FILE | --bundle FILE | --roundtrip FILE) [QUILLMARC]
#
# QUILLMARC is the tool to run (default: build/quillmarc). --roundtrip takes an
# api.toml, generates its host side and its guest side (without a bundle
# part) into one program together with tests/compile/csharp/roundtrip/*.cs, a
# fake runtime and a host that calls the plug-in, and runs it. The build uses
# no package source and touches no network: a plain library needs no package.
# Exit status: 0 when the library builds (and the round trip passes), 1 with
# the compiler's or the program's errors otherwise, 2 on a usage error, 77
# when dotnet is absent.
set -euo pipefail

root="$(cd "${BASH_SOURCE[0]%/*}/.." && pwd)"
source "$root/scripts/lib/check-common.sh"
usage="usage: $0 (--api FILE | --bundle FILE | --roundtrip FILE) [QUILLMARC]"

[[ $# -ge 2 && $# -le 3 ]] || usage_error
case "$1" in
    --api | --bundle | --roundtrip) mode="$1" ;;
    *) usage_error ;;
esac
input="$2"
quillmarc="${3:-$root/build/quillmarc}"

require_tool dotnet

make_work_dir

output_type=Library
extra_sources=""
if [[ "$mode" == "--roundtrip" ]]; then
    generate_bindings --api csharp
    generate_bindings --bundle csharp
    output_type=Exe
    extra_sources="<Compile Include=\"$root/tests/compile/csharp/roundtrip/*.cs\" />"
else
    generate_bindings "$mode" csharp
fi

# The newest target framework the installed SDK offers.
sdk_major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
[[ "$sdk_major" =~ ^[0-9]+$ ]] || sdk_major=10
framework="net${sdk_major}.0"

project="$work/project"
mkdir -p "$project"
# The settings of a `dotnet new classlib` project (implicit usings, nullable
# annotations), with unsafe code allowed for the pointers of the ABI.
cat >"$project/GeneratedBindings.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>$output_type</OutputType>
    <TargetFramework>$framework</TargetFramework>
    <ImplicitUsings>enable</ImplicitUsings>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>false</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
    <GenerateDocumentationFile>false</GenerateDocumentationFile>
    <RestoreSources>$work/no-source</RestoreSources>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$work/gen/**/*.cs" />
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
    $extra_sources
  </ItemGroup>
</Project>
PROJECT
mkdir -p "$work/no-source" "$work/home" "$work/nuget"

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
export DOTNET_CLI_HOME="$work/home" HOME="$work/home" NUGET_PACKAGES="$work/nuget"

echo "building $(cd "$work/gen" && find . -name '*.cs' | sort | tr '\n' ' ')"
if ! dotnet build "$project/GeneratedBindings.csproj" -nologo -v quiet -clp:NoSummary \
        -nodeReuse:false -p:UseSharedCompilation=false >"$work/build.log" 2>&1; then
    grep -E "error [A-Z]+[0-9]+" "$work/build.log" | sort -u >&2 || cat "$work/build.log" >&2
    echo "dotnet build failed for $mode $input" >&2
    exit 1
fi
echo "built"

if [[ "$mode" == "--roundtrip" ]]; then
    if ! dotnet "$project/bin/Debug/$framework/GeneratedBindings.dll"; then
        echo "the C# round trip failed for $input" >&2
        exit 1
    fi
fi
