# Plug-ins as libraries, sourced by scripts/check-abi-matrix.sh for
# --libraries: the probe and relay plug-ins of tests/fixtures/abi/libraries
# built as libraries in each guest language of --guests, and the C++ host of
# tests/abi/libraries/host.cpp running each case in a process of its own
# through the runtime stand-in:
#   two_builds   two builds of one plug-in at two paths, side by side
#   two_bundles  two bundles whose plug-ins share a name and a contract
#   hot_reload   the probe swapped for its next build while loaded; the
#                host's caller and the relay's peer caller, both made
#                before, reach the new build, and the old one is unmapped
#   same_path    a rebuilt file renamed onto a loaded build's path, then
#                unload and load of that path
#   unique_symbol  the same with C++ builds made without -fno-gnu-unique,
#                whose own code defines a GNU unique symbol: the old build
#                stays mapped and still answers (why the flag is needed)
#   failed_call  a build that failed calls on threads still running is
#                unmapped by an unload and by a reload, and the rebuilt file
#                renamed onto its path runs
# A language takes part through libraries_guest_LANG DIR, which writes
# DIR/probe1.so, DIR/probe2.so (the probe answering build 1 and 2),
# DIR/other.so (the other bundle, build 3) and DIR/relay.so; optionally
# libraries_skip_LANG CASE prints why CASE cannot run for it,
# libraries_env_LANG exports what its libraries need, and
# libraries_exports_LANG DIR checks what the libraries export (a check of its
# own, before the cases).

libraries_fixture="$root/tests/fixtures/abi/libraries"
libraries_src="$abi/libraries"
libraries_cases=(two_builds two_bundles hot_reload same_path unique_symbol failed_call)

# The host is compiled without optimisation, which halves its build time; the
# plug-ins keep the matrix's, as their exports are checked at it.
build_libraries_host() {
    local dir="$work/libraries-host"
    mkdir -p "$dir"
    generate --api "$libraries_fixture/api.toml" cpp "$dir/gen" &&
        "${cxx[@]}" -O0 "-I$dir/gen/host" "$libraries_src/host.cpp" -o "$dir/host" "-L$work" -lqrt "-Wl,-rpath,$work" -ldl
}

# C++: the probe from two translation units (the factory in one, the entry
# points in the other, compiled once per bundle and linked into each of its
# builds). Its own code defines GNU unique symbols, so its libraries are
# built as the README says, with g++'s -fno-gnu-unique (clang makes no such
# symbols and knows no such flag); the probe's two builds are also made
# without it for the unique_symbol case.
libraries_unique() { [[ "$cxx_name" != *clang* ]]; }
libraries_guest_cpp() {
    local dir="$1" name mark
    local -a flag=()
    if libraries_unique; then flag=(-fno-gnu-unique); fi
    for name in probe other; do
        generate --bundle "$libraries_fixture/$name/bundle.toml" cpp "$dir/gen-$name" &&
            "${cxx[@]}" "${flag[@]}" -fPIC -c "-I$dir/gen-$name/guest" "$libraries_src/cpp/probe_init.cpp" \
                -o "$dir/$name-init.o" || return 1
    done
    probe_library() {  # probe_library BUNDLE MARK OUT [FLAG...]
        "${cxx[@]}" "${@:4}" -fPIC -shared "-I$dir/gen-$1/guest" "-DPROBE_BUILD=$2" "$libraries_src/cpp/probe.cpp" \
            "$dir/$1-init.o" -o "$dir/$3"
    }
    for mark in 1 2; do
        probe_library probe "$mark" "probe$mark.so" "${flag[@]}" || return 1
        if libraries_unique; then
            probe_library probe "$mark" "probe$mark-unique.so" || return 1
            [[ -n "$(nm -D --defined-only "$dir/probe$mark-unique.so" | awk '$2 == "u"')" ]] ||
                { echo "probe$mark-unique.so defines no unique symbol: the unique_symbol case would show nothing" >&2; return 1; }
        fi
    done
    probe_library other 3 other.so "${flag[@]}" &&
        generate --bundle "$libraries_fixture/relay/bundle.toml" cpp "$dir/gen-relay" &&
        "${cxx[@]}" "${flag[@]}" -fPIC -shared "-I$dir/gen-relay/guest" "$libraries_src/cpp/relay.cpp" -o "$dir/relay.so"
}
libraries_exports_cpp() { check_cpp_exports "$1/probe1.so" "$1/probe2.so" "$1/other.so" "$1/relay.so"; }
# The C++ glue carries no text of an exception across, only its own.
libraries_env_cpp() { export QRT_LIBRARIES_FIXED_FAILURE_TEXT="guest threw std::exception"; }
libraries_skip_cpp() {
    [[ "$1" == unique_symbol ]] && ! libraries_unique && echo "clang++ makes no GNU unique symbols"
}

# Rust: one crate per plug-in against the runtime's stub crates; the probe's
# builds differ by PROBE_BUILD, which the crate reads when it is compiled.
libraries_guest_rust() {
    local dir="$1" mark
    [[ -x "$cargo" ]] || { echo "cargo not found" >&2; return 1; }
    cp -R "$root/tests/compile/rust/stubs" "$dir/stubs"
    cp -R "$libraries_src/rust/probe" "$libraries_src/rust/relay" "$dir/"
    rust_library() {  # rust_library CRATE OUT [PROBE_BUILD]
        PATH="$(dirname "$cargo"):$PATH" CARGO_TARGET_DIR="$dir/target" PROBE_BUILD="${3:-0}" \
            "$cargo" build --offline --quiet --manifest-path "$dir/$1/Cargo.toml" &&
            cp "$dir/target/debug/liblibs_$1.so" "$dir/$2"
    }
    generate --bundle "$libraries_fixture/probe/bundle.toml" rust "$dir/probe/src" || return 1
    for mark in 1 2; do rust_library probe "probe$mark.so" "$mark" || return 1; done
    rm -rf "$dir/probe/src/guest"
    generate --bundle "$libraries_fixture/other/bundle.toml" rust "$dir/probe/src" &&
        rust_library probe other.so 3 &&
        generate --bundle "$libraries_fixture/relay/bundle.toml" rust "$dir/relay/src" &&
        rust_library relay relay.so
}
libraries_env_rust() { export RUST_BACKTRACE=0; }
libraries_skip_rust() { [[ "$1" == unique_symbol ]] && echo "a Rust library defines no GNU unique symbols"; }

# C#: each library published with native AOT and linked with -z nodelete
# (README, "Using the generated bindings"): its .NET runtime cannot be taken
# down, so a library is never unmapped and a file loaded again from the same
# path is the library already there.
libraries_guest_csharp() {
    local dir="$1" name mark
    command -v dotnet >/dev/null 2>&1 || { echo "dotnet not found" >&2; return 1; }
    csharp_library() {  # csharp_library BUNDLE SOURCE OUT [MARK]
        local project="$dir/$3.project"
        mkdir -p "$project"
        generate --bundle "$libraries_fixture/$1/bundle.toml" csharp "$project/gen" || return 1
        printf 'internal static class BuildMark { public const uint Value = %sU; }\n' "${4:-0}" >"$project/BuildMark.cs"
        cat >"$project/Library.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <OutputType>Library</OutputType>
    <AssemblyName>Library</AssemblyName>
    <TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework>
    <RuntimeIdentifier>linux-x64</RuntimeIdentifier>
    <PublishAot>true</PublishAot>
    <NativeLib>Shared</NativeLib>
    <ImplicitUsings>disable</ImplicitUsings>
    <Nullable>enable</Nullable>
    <AllowUnsafeBlocks>true</AllowUnsafeBlocks>
    <TreatWarningsAsErrors>true</TreatWarningsAsErrors>
    <EnableDefaultCompileItems>false</EnableDefaultCompileItems>
  </PropertyGroup>
  <ItemGroup>
    <Compile Include="$project/gen/**/*.cs" />
    <Compile Include="$project/BuildMark.cs" />
    <Compile Include="$root/tests/compile/csharp/stubs/*.cs" />
    <Compile Include="$libraries_src/csharp/$2" />
    <LinkerArg Include="-Wl,-z,nodelete" />
  </ItemGroup>
</Project>
PROJECT
        DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet publish "$project/Library.csproj" -nologo -v quiet \
            -clp:NoSummary -nodeReuse:false "${csharp_compiler[@]}" -o "$project/out" >"$project/build.log" 2>&1 &&
            cp "$project/out/Library.so" "$dir/$3" ||
            { grep -E "(error|warning) [A-Z]+[0-9]+" "$project/build.log" | sort -u >&2 || cat "$project/build.log" >&2; return 1; }
    }
    for mark in 1 2; do csharp_library probe Probe.cs "probe$mark.so" "$mark" || return 1; done
    csharp_library other Probe.cs other.so 3 && csharp_library relay Relay.cs relay.so
}
libraries_env_csharp() { export ASAN_OPTIONS=detect_leaks=0 QRT_LIBRARIES_KEPT_MAPPED=1; }
libraries_skip_csharp() {
    case "$1" in
        same_path | failed_call) echo "a native-AOT library is linked with -z nodelete and never unmapped, so a rebuilt file at the same path is never loaded" ;;
        unique_symbol) echo "only C++ libraries are built without -fno-gnu-unique" ;;
    esac
}

# Runs every case for every guest language of --guests that has
# libraries_guest_LANG; prints one line per case and a summary per language.
run_libraries() {
    local overall=0 lang case reason dir
    local -a summary=()
    echo "building the libraries host"
    build_libraries_host || { echo "FAILED: building the libraries host" >&2; return 1; }
    for lang in ${guests//,/ }; do
        if ! declare -F "libraries_guest_$lang" >/dev/null; then
            summary+=("libraries $lang: skipped (no library plug-ins in this language)")
            continue
        fi
        dir="$work/libraries-$lang"
        mkdir -p "$dir/same"
        echo "building the $lang library plug-ins"
        if ! "libraries_guest_$lang" "$dir"; then
            echo "FAILED: building the $lang library plug-ins" >&2
            summary+=("libraries $lang: not built")
            overall=1
            continue
        fi
        local passed=0 failed=0 skipped=0
        if declare -F "libraries_exports_$lang" >/dev/null; then
            if "libraries_exports_$lang" "$dir"; then
                echo "libraries $lang, exports: passed"
                passed=$((passed + 1))
            else
                echo "FAILED: libraries $lang, exports" >&2
                failed=$((failed + 1))
                overall=1
            fi
        fi
        for case in "${libraries_cases[@]}"; do
            reason=""
            if declare -F "libraries_skip_$lang" >/dev/null; then reason="$("libraries_skip_$lang" "$case" || true)"; fi
            if [[ -n "$reason" ]]; then
                echo "libraries $lang, $case: skipped: $reason"
                skipped=$((skipped + 1))
                continue
            fi
            local libs=()
            case "$case" in
                two_builds) libs=("$dir/probe1.so" "$dir/probe2.so") ;;
                two_bundles) libs=("$dir/probe1.so" "$dir/other.so") ;;
                hot_reload) libs=("$dir/relay.so" "$dir/probe1.so" "$dir/probe2.so") ;;
                same_path) libs=("$dir/same/libprobe.so" "$dir/probe1.so" "$dir/probe2.so") ;;
                failed_call) libs=("$dir/same/libfailing.so" "$dir/probe1.so" "$dir/probe2.so") ;;
                unique_symbol) libs=("$dir/same/libunique.so" "$dir/probe1-unique.so" "$dir/probe2-unique.so") ;;
            esac
            if (if declare -F "libraries_env_$lang" >/dev/null; then "libraries_env_$lang"; fi
                "$work/libraries-host/host" "$case" "${libs[@]}") >"$dir/$case.log" 2>&1; then
                echo "libraries $lang, $case: passed"
                passed=$((passed + 1))
            else
                cat "$dir/$case.log" >&2
                echo "FAILED: libraries $lang, $case" >&2
                failed=$((failed + 1))
                overall=1
            fi
        done
        summary+=("libraries $lang: $passed passed, $failed failed, $skipped skipped")
    done
    printf '%s\n' "${summary[@]}"
    return "$overall"
}
