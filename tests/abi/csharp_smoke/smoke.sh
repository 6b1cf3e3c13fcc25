# The C# sides of the smoke round trip over any schema, for
# scripts/check-abi-matrix.sh (--smoke, --seeds), which sources this file:
# smoke_guest_csharp, smoke_guest_env_csharp, smoke_host_csharp and
# smoke_host_run_csharp as that script describes them. The plug-in is the
# generated guest side with the implementations and calls that
# write_smoke.py writes, published with native AOT (one publish per schema:
# the slow step of a C# pair); the host is the generated host side with
# host/SmokeHost.cs, built once per schema and run with `dotnet`.

csharp_smoke="$root/tests/abi/csharp_smoke"

# The project of one side: csharp_smoke_project FILE NAME OUTPUT-TYPE EXTRA-PROPERTIES ITEMS
csharp_smoke_project() {
    local major
    major="$(dotnet --version 2>/dev/null | cut -d. -f1)"
    [[ "$major" =~ ^[0-9]+$ ]] || major=10
    cat >"$1" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>$3</OutputType>
    <AssemblyName>$2</AssemblyName>
    <TargetFramework>net$major.0</TargetFramework>
    <ImplicitUsings>disable</ImplicitUsings>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
    $4
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
    <Compile Include="$csharp_smoke/SmokeValues.cs" />
    $5
  </ItemGroup>
</Project>
PROJECT
}

csharp_smoke_dotnet() {  # LOG COMMAND...: runs dotnet, shows only its diagnostics on failure
    local log="$1"
    shift
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 dotnet "$@" -nologo -v quiet \
        -clp:NoSummary -nodeReuse:false "${csharp_compiler[@]}" >"$log" 2>&1 ||
        { grep -E "(error|warning) [A-Z]+[0-9]+" "$log" | sort -u >&2 || cat "$log" >&2; return 1; }
}

# The plug-in, linked -z nodelete as build_guest_csharp explains.
smoke_guest_csharp() {
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    generate --bundle "$2" csharp "$1/gen" &&
        python3 "$csharp_smoke/write_smoke.py" "$1/gen/guest" "$2" "$1/GuestSmoke.cs" || return 1
    csharp_smoke_project "$1/Guest.csproj" Guest Library \
        "<RuntimeIdentifier>linux-x64</RuntimeIdentifier><PublishAot>true</PublishAot><NativeLib>Shared</NativeLib>" \
        "<Compile Include=\"$1/gen/**/*.cs\" /><Compile Include=\"$1/GuestSmoke.cs\" /><LinkerArg Include=\"-Wl,-z,nodelete\" />"
    csharp_smoke_dotnet "$1/build.log" publish "$1/Guest.csproj" -o "$1/out" && cp "$1/out/Guest.so" "$1/libguest.so"
}
# The .NET runtime inside the library keeps its own memory to the end.
smoke_guest_env_csharp() { export ASAN_OPTIONS=detect_leaks=0; }

smoke_host_csharp() {
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    generate --api "$2" csharp "$1/gen" &&
        python3 "$csharp_smoke/schema_table.py" "$2" >"$1/schema" || return 1
    mkdir -p "$1/no-source"
    csharp_smoke_project "$1/Host.csproj" Host Exe "<RestoreSources>$1/no-source</RestoreSources>" \
        "<Compile Include=\"$1/gen/**/*.cs\" /><Compile Include=\"$csharp_smoke/host/*.cs\" />"
    csharp_smoke_dotnet "$1/build.log" build "$1/Host.csproj" -o "$1/out"
}
smoke_host_run_csharp() {
    DOTNET_CLI_TELEMETRY_OPTOUT=1 foreign dotnet "$1/out/Host.dll" "$work/libqrt.so" "$2" "$3" "$1/schema"
}
