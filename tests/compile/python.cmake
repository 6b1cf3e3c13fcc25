# The generated Python bindings of the schema fixtures, the examples, guest
# sides of api.toml files given to --bundle (no bundle part) and the Python
# fixtures: pyright in standard mode (one run over all of them) and mypy in
# its default mode over every .py and .pyi, with a user's module beside the
# host side of schema/full (tests/compile/python/user_code.py), byte-compiled
# and imported against the stand-in runtime modules of
# tests/compile/python/stubs.
set(QUILLMARC_PYTHON_INPUTS
  --api tests/fixtures/schema/full/api.toml
  --bundle tests/fixtures/schema/full/bundle.toml
  --bundle tests/fixtures/schema/full/api.toml
  --bundle tests/fixtures/schema/flat/bundle.toml
  --api examples/api.toml
  --bundle examples/bundle.toml
  --bundle examples/api.toml
  --api examples/bundle.toml
  --api tests/fixtures/python/edge/api.toml
  --bundle tests/fixtures/python/edge/bundle.toml
  --bundle tests/fixtures/python/edge/api.toml
  --api tests/fixtures/python/hostile/api.toml
  --bundle tests/fixtures/python/hostile/bundle.toml
  --bundle tests/fixtures/python/hostile/api.toml
  --api tests/fixtures/python/special_names/api.toml
  --bundle tests/fixtures/python/special_names/api.toml
  --api tests/fixtures/python/fixed_names/api.toml
  --bundle tests/fixtures/python/fixed_names/bundle.toml
  --api tests/fixtures/python/roundtrip/api.toml
  --bundle tests/fixtures/python/roundtrip/bundle.toml
  --api tests/fixtures/python/wide_dispatch/api.toml
  --api tests/fixtures/python/hidden_types/api.toml
  --bundle tests/fixtures/python/hidden_types/bundle.toml
  --api tests/fixtures/cpp/full/api.toml
  --bundle tests/fixtures/cpp/full/bundle.toml
  --api tests/fixtures/js_quickjs/every_type/api.toml
  --bundle tests/fixtures/js_quickjs/every_type/bundle.toml
  --api tests/fixtures/lua/odd/api.toml
  --bundle tests/fixtures/lua/odd/bundle.toml)

# pyright and two mypy processes run at once (about 60 CPU-seconds, 25 s).
quillmarc_toolchain_test(NAME python_load_and_types TIMEOUT 900
  COMMAND bash scripts/check-generated-python.sh ${QUILLMARC_PYTHON_INPUTS} --user tests/compile/python/user_code.py
          --quillmarc $<TARGET_FILE:quillmarc>
  PROPERTIES PROCESSORS 3)

# The generated callers, dispatchers and ABI wrappers at work against a fake
# runtime made of ctypes callbacks (tests/compile/python/*behaviour.py), and
# every value the bindings are handed checked on its way
# (tests/compile/python/checked_values.py).
set(QUILLMARC_PYTHON_BEHAVIOUR
  host=--api=examples/api.toml=behaviour.py
  guest=--bundle=examples/api.toml=behaviour.py
  host_edge=--api=tests/fixtures/python/edge/api.toml=edge_behaviour.py
  guest_edge=--bundle=tests/fixtures/python/edge/api.toml=edge_behaviour.py
  host_checked_values=--api=tests/fixtures/js_quickjs/every_type/api.toml=checked_values.py
  guest_checked_values=--bundle=tests/fixtures/js_quickjs/every_type/bundle.toml=checked_values.py)

quillmarc_toolchain_test(NAME python_behaviour_{0} TIMEOUT 300
  COMMAND bash scripts/check-generated-python.sh {1} {2} --quillmarc $<TARGET_FILE:quillmarc>
          --run tests/compile/python/{3} --no-pyright
  ENTRIES ${QUILLMARC_PYTHON_BEHAVIOUR})

# The joined round trip: the generated host side calls the generated guest
# side of one schema through a fake runtime, both dispatch paths, the call
# arena and its overflow, errors, panics, reload and unload, peer callers and
# host contracts through the interface factory and a C loader trampoline.
quillmarc_toolchain_test(NAME python_roundtrip TIMEOUT 300
  COMMAND bash scripts/check-generated-python.sh --api tests/fixtures/python/roundtrip/api.toml
          --bundle tests/fixtures/python/roundtrip/bundle.toml --quillmarc $<TARGET_FILE:quillmarc>
          --run tests/compile/python/roundtrip.py --joined --no-pyright)

# Names that clash with what the bindings generate, escaped on both sides,
# called through the round trip's fake runtime.
quillmarc_toolchain_test(NAME python_hostile_names TIMEOUT 300
  COMMAND bash scripts/check-generated-python.sh --api tests/fixtures/python/hostile/api.toml
          --bundle tests/fixtures/python/hostile/api.toml --quillmarc $<TARGET_FILE:quillmarc>
          --run tests/compile/python/hostile_behaviour.py --joined --no-pyright)

# The harness's smoke round trip on fixtures whose names or size once broke
# the generated code at run time as well: every function of every contract
# called through the fake runtime on both dispatch paths (the names of the
# bindings given back as schema names; a host contract dispatched through its
# table of per-function bodies; names that a class body would mangle, which
# import cleanly and fail only when called; functions named like one kind of
# caller's own members, which the other kinds keep; members named like the
# types that later annotations of their class use).
quillmarc_toolchain_test(NAME python_smoke_{0} TIMEOUT 300
  COMMAND bash scripts/check-generated-python.sh --smoke tests/fixtures/python/{0}/api.toml tests/fixtures/python/{0}/{1}
          --quillmarc $<TARGET_FILE:quillmarc> --no-pyright
  ENTRIES fixed_names=bundle.toml wide_dispatch=api.toml special_names=api.toml lifecycle_names=bundle.toml
          hidden_types=bundle.toml)

# The message that the Python loader stand-in sends with a failed call: the
# exception's type and text, the limit of 65,536 bytes with " [cut]", an
# empty or unreadable text (tests/abi/python/failure_text.py). Under a second.
quillmarc_toolchain_test(NAME python_loader_failure_text TIMEOUT 60
  COMMAND python3 tests/abi/python/failure_text.py)
