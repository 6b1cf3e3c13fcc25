# The generated C++ bindings, compiled strictly with g++ against the stand-in
# runtime headers of tests/compile/cpp/stubs and linked from two translation
# units: the host side and the guest side of an interface with every type in
# every position, the guest side without a bundle part, a bundle.toml given
# to --api (the bundle id constant), the smallest interface, the schema
# fixture, names and free text chosen to meet what the bindings declare, and
# names the generated code itself uses (its own macro, the bitflag operators'
# parameters), and names the compiler or the included headers make macros.
set(QUILLMARC_CPP_INPUTS
  host_full=--api=tests/fixtures/cpp/full/api.toml
  guest_full=--bundle=tests/fixtures/cpp/full/bundle.toml
  guest_without_bundle_part=--bundle=tests/fixtures/cpp/full/api.toml
  host_bundle_part=--api=tests/fixtures/cpp/full/bundle.toml
  host_minimal=--api=tests/fixtures/cpp/minimal/api.toml
  guest_minimal=--bundle=tests/fixtures/cpp/minimal/bundle.toml
  host_schema=--api=tests/fixtures/schema/full/api.toml
  guest_schema=--bundle=tests/fixtures/schema/full/bundle.toml
  host_hostile=--api=tests/fixtures/cpp/hostile/api.toml
  guest_hostile=--bundle=tests/fixtures/cpp/hostile/bundle.toml
  guest_hostile_without_bundle_part=--bundle=tests/fixtures/cpp/hostile/api.toml
  host_fixed_names=--api=tests/fixtures/cpp/fixed_names/api.toml
  guest_fixed_names=--bundle=tests/fixtures/cpp/fixed_names/bundle.toml
  host_macro_names=--api=tests/fixtures/cpp/macro_names/api.toml
  guest_macro_names=--bundle=tests/fixtures/cpp/macro_names/bundle.toml)

quillmarc_toolchain_test(NAME cpp_compile_{0} TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh {1} {2} --quillmarc $<TARGET_FILE:quillmarc>
  ENTRIES ${QUILLMARC_CPP_INPUTS})

# The same with clang++, the default compiler of macOS, FreeBSD and the
# Android NDK, which refuses some of what g++ takes as an extension.
quillmarc_toolchain_test(NAME cpp_compile_clang_{0} TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh {1} {2} --quillmarc $<TARGET_FILE:quillmarc> --cxx clang++-16
  ENTRIES ${QUILLMARC_CPP_INPUTS})

# One side of every schema fixture (the host side of an api.toml, the guest
# side of a bundle.toml), all its headers in one unit: with g++, with clang++
# and libstdc++, and with clang++ and libc++.
quillmarc_toolchain_test(NAME cpp_every_fixture_{0} TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh --every-fixture -j 2 --cxx {1} {2} --quillmarc $<TARGET_FILE:quillmarc>
  ENTRIES gxx=g++= clang=clang++-16= libcxx=clang++-16=--libcxx
  PROPERTIES PROCESSORS 2)

# The generated helpers and callers at work: built with the sanitizers and run
# against a fake host (tests/compile/cpp/*_behaviour.cpp).
quillmarc_toolchain_test(NAME cpp_behaviour_{0} TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh {1} tests/fixtures/cpp/full/{2} --quillmarc $<TARGET_FILE:quillmarc>
          --run tests/compile/cpp/{0}_behaviour.cpp
  ENTRIES host=--api=api.toml guest=--bundle=bundle.toml)

# The joined round trip: the generated host side calls the generated guest
# side of one schema, built as a shared library and loaded by a fake runtime,
# on both dispatch paths, through reload and unload, with the sanitizers.
quillmarc_toolchain_test(NAME cpp_roundtrip TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh --bundle tests/fixtures/cpp/roundtrip/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc> --roundtrip tests/compile/cpp/roundtrip)

# The joined round trip again, both sides built with clang++ and its
# sanitizers.
quillmarc_toolchain_test(NAME cpp_roundtrip_clang TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh --bundle tests/fixtures/cpp/roundtrip/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc> --roundtrip tests/compile/cpp/roundtrip --cxx clang++-16)

# The smoke round trip that the random-schema harness runs on its schemas
# (tests/compile/cpp/smoke), on fixtures: every contract implemented and
# every function called both ways round, natively and through a fake virtual
# machine, with the sanitizers.
quillmarc_toolchain_test(NAME cpp_smoke_fixtures TIMEOUT 900
  COMMAND bash scripts/check-generated-cpp.sh
          --smoke tests/fixtures/cpp/full/api.toml tests/fixtures/cpp/full/bundle.toml
          --smoke tests/fixtures/cpp/hostile/api.toml tests/fixtures/cpp/hostile/bundle.toml
          --smoke tests/fixtures/cpp/macro_names/api.toml tests/fixtures/cpp/macro_names/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>)

# Calls that pass only records without data, in every position and both ways
# round: the smoke round trip without optimisation, and its units compiled
# again at -O1 and -O2, where g++ judges initialisation differently.
quillmarc_toolchain_test(NAME cpp_smoke_no_data TIMEOUT 600
  COMMAND bash scripts/check-generated-cpp.sh
          --smoke tests/fixtures/cpp/no_data/api.toml tests/fixtures/cpp/no_data/bundle.toml
          --also-at -O1 --also-at -O2 --quillmarc $<TARGET_FILE:quillmarc>)
