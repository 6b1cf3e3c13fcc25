# The generated Python bindings of the schema fixtures, the examples, guest
# sides of api.toml files given to --bundle (no bundle part) and the Python
# fixtures: pyright in basic mode over every .py and .pyi (one run over all
# of them), byte-compiled and imported against the stand-in runtime modules
# of tests/compile/python/stubs.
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
  --api tests/fixtures/python/roundtrip/api.toml
  --bundle tests/fixtures/python/roundtrip/bundle.toml
  --api tests/fixtures/cpp/full/api.toml
  --bundle tests/fixtures/cpp/full/bundle.toml
  --api tests/fixtures/js_quickjs/every_type/api.toml
  --bundle tests/fixtures/js_quickjs/every_type/bundle.toml
  --api tests/fixtures/lua/odd/api.toml
  --bundle tests/fixtures/lua/odd/bundle.toml)

set(QUILLMARC_PYTHON_ARGS "")
foreach(item ${QUILLMARC_PYTHON_INPUTS})
  if(item MATCHES "^--")
    list(APPEND QUILLMARC_PYTHON_ARGS ${item})
  else()
    list(APPEND QUILLMARC_PYTHON_ARGS ${PROJECT_SOURCE_DIR}/${item})
  endif()
endforeach()
add_test(NAME python_load_and_types
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-python.sh ${QUILLMARC_PYTHON_ARGS}
          --quillmarc $<TARGET_FILE:quillmarc>)
set_tests_properties(python_load_and_types PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 600)

# The generated callers, dispatchers and ABI wrappers at work against a fake
# runtime made of ctypes callbacks (tests/compile/python/*behaviour.py).
set(QUILLMARC_PYTHON_BEHAVIOUR
  host=--api=examples/api.toml=behaviour.py
  guest=--bundle=examples/api.toml=behaviour.py
  host_edge=--api=tests/fixtures/python/edge/api.toml=edge_behaviour.py
  guest_edge=--bundle=tests/fixtures/python/edge/api.toml=edge_behaviour.py)

foreach(entry ${QUILLMARC_PYTHON_BEHAVIOUR})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 option)
  list(GET parts 2 input)
  list(GET parts 3 program)
  add_test(NAME python_behaviour_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-python.sh ${option} ${PROJECT_SOURCE_DIR}/${input}
            --quillmarc $<TARGET_FILE:quillmarc> --run ${PROJECT_SOURCE_DIR}/tests/compile/python/${program}
            --no-pyright)
  set_tests_properties(python_behaviour_${name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# The joined round trip: the generated host side calls the generated guest
# side of one schema through a fake runtime, both dispatch paths, the call
# arena and its overflow, errors, panics, reload and unload, peer callers and
# host contracts through the interface factory and a C loader trampoline.
add_test(NAME python_roundtrip
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-python.sh
          --api ${PROJECT_SOURCE_DIR}/tests/fixtures/python/roundtrip/api.toml
          --bundle ${PROJECT_SOURCE_DIR}/tests/fixtures/python/roundtrip/bundle.toml
          --quillmarc $<TARGET_FILE:quillmarc>
          --run ${PROJECT_SOURCE_DIR}/tests/compile/python/roundtrip.py --joined --no-pyright)
set_tests_properties(python_roundtrip PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)

# Names that clash with what the bindings generate, escaped on both sides,
# called through the round trip's fake runtime.
add_test(NAME python_hostile_names
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-python.sh
          --api ${PROJECT_SOURCE_DIR}/tests/fixtures/python/hostile/api.toml
          --bundle ${PROJECT_SOURCE_DIR}/tests/fixtures/python/hostile/api.toml
          --quillmarc $<TARGET_FILE:quillmarc>
          --run ${PROJECT_SOURCE_DIR}/tests/compile/python/hostile_behaviour.py --joined --no-pyright)
set_tests_properties(python_hostile_names PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
