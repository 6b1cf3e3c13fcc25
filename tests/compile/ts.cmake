# The TypeScript bindings (--lang js-quickjs) checked with the real tools
# (scripts/check-generated-ts.sh): tsc (strict, noUncheckedIndexedAccess,
# exactOptionalPropertyTypes) and deno check over the host side of every
# interface; the same tsc (ES2022 library, no DOM), the README's build command
# and a load into QuickJS for the guest side of every bundle; deno lint over
# both (with and without host contracts and
# peer contracts), an api.toml given to --bundle (a guest without a bundle
# part), an interface with every kind of type in every position of both
# sides, hostile free text and names, a guest whose interface declares no
# types, and a record named like the global Uint8Array (its guest side in
# the smoke round trip below).
set(QUILLMARC_TS_INPUTS
  host_schema_full=--api=tests/fixtures/schema/full/api.toml
  host_examples=--api=examples/api.toml
  host_bundle_part=--api=tests/fixtures/schema/full/bundle.toml
  guest_schema_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_schema_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  guest_examples=--bundle=examples/bundle.toml
  guest_without_bundle_part=--bundle=examples/api.toml
  host_every_type=--api=tests/fixtures/js_quickjs/every_type/api.toml
  host_collision=--api=tests/fixtures/js_quickjs/collision/api.toml
  host_hostile=--api=tests/fixtures/js_quickjs/hostile/bundle.toml
  guest_hostile=--bundle=tests/fixtures/js_quickjs/hostile/bundle.toml
  guest_host_only=--bundle=tests/fixtures/js_quickjs/host_only/bundle.toml
  host_global_names=--api=tests/fixtures/js_quickjs/global_names/api.toml)

quillmarc_toolchain_test(NAME ts_typecheck_{0} TIMEOUT 300
  COMMAND bash scripts/check-generated-ts.sh {1} {2} $<TARGET_FILE:quillmarc>
  ENTRIES ${QUILLMARC_TS_INPUTS})

# A void parameter cannot be laid out: the reader refuses it, on both sides,
# and nothing reaches the type check.
quillmarc_toolchain_test(NAME ts_typecheck_void_param_{0}_rejected TIMEOUT 300
  COMMAND bash scripts/check-generated-ts.sh --{0} tests/fixtures/js_quickjs/void_param/{0}.toml
          $<TARGET_FILE:quillmarc>
  ENTRIES api bundle
  PROPERTIES PASS_REGULAR_EXPRESSION "error: IR validation failed: type `void` of parameter `nothing` of function `take` in `demo.voids` is allowed only as a return type")

# The joined round trip (it also runs the guest checks of every_type): the
# generated Deno host side drives the generated QuickJS guest in one Deno
# process, QuickJS running as WebAssembly, every memory access checked.
quillmarc_toolchain_test(NAME ts_roundtrip_every_type TIMEOUT 300
  COMMAND bash scripts/check-generated-ts.sh --bundle tests/fixtures/js_quickjs/every_type/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc> --roundtrip tests/compile/ts/roundtrip/every_type)

# The check script itself: generated code that does not type-check must fail
# the check (exit 1), not pass or skip, on both sides.
quillmarc_toolchain_test(NAME ts_check_reports_type_errors_{0} TIMEOUT 300
  COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
          check scripts/check-generated-ts.sh --{0} tests/fixtures/js_quickjs/every_type/bundle.toml
          --quillmarc tests/compile/ts/broken-quillmarc.sh
  ENTRIES api bundle)

# The smoke round trip of the harness (--smoke API BUNDLE) compares what each
# side sent and received: a guest that loses the high half of a 64-bit result
# must fail it (exit 1), not pass.
quillmarc_toolchain_test(NAME ts_smoke_reports_lost_data TIMEOUT 300
  COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
          check scripts/check-generated-ts.sh
          --smoke tests/fixtures/js_quickjs/every_type/api.toml tests/fixtures/js_quickjs/every_type/bundle.toml
          --quillmarc tests/compile/ts/skewed-quillmarc.sh
  PROPERTIES ENVIRONMENT QUILLMARC_REAL=$<TARGET_FILE:quillmarc>)

# It also requires every contract that the plug-ins implement to be
# registered by each plug-in that implements it, under the plug-in's name,
# and each of its functions reached: a guest that leaves one unregistered
# must fail it (here the second of two plug-ins implementing one contract).
quillmarc_toolchain_test(NAME ts_smoke_reports_unregistered_contract TIMEOUT 300
  COMMAND bash -c "bash \"$@\"; rc=\$?; [ \$rc -eq 77 ] && exit 77; [ \$rc -eq 1 ]"
          check scripts/check-generated-ts.sh
          --smoke tests/fixtures/js_quickjs/multi_contract/api.toml tests/fixtures/js_quickjs/multi_contract/bundle.toml
          --quillmarc tests/compile/ts/unregistered-quillmarc.sh
  PROPERTIES ENVIRONMENT QUILLMARC_REAL=$<TARGET_FILE:quillmarc>)

# The smoke round trip over small interfaces whose values once came back
# other than they were sent, whose names once hid a global that the
# generated code calls (BigInt, Uint8Array), or whose plug-in implements
# several contracts; the guest side's checks run first.
quillmarc_toolchain_test(NAME ts_smoke_{0} TIMEOUT 300
  COMMAND bash scripts/check-generated-ts.sh
          --smoke tests/fixtures/js_quickjs/{0}/api.toml tests/fixtures/js_quickjs/{0}/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>
  ENTRIES proto_names wide_enum bigint_name multi_contract global_names)

# The QuickJS guest's own UTF-8 encoder (used where TextEncoder is absent)
# against Deno's TextEncoder over a table of texts: lone surrogates go out as
# U+FFFD and keep the unit after them, pairs as 4-byte sequences.
quillmarc_toolchain_test(NAME ts_utf8_encoder TIMEOUT 120
  COMMAND bash tests/compile/ts/utf8_encoder/run.sh $<TARGET_FILE:quillmarc>)
