# The generated Python bindings, byte-compiled and imported against the
# stand-in runtime modules of tests/compile/python/stubs: both sides of the
# schema fixtures and the examples, guest sides of api.toml files given to
# --bundle (no bundle part), and the Python edge fixture (inputs that the
# schema accepts but that Python reads differently).
set(QUILLMARC_PYTHON_INPUTS
  host_full=--api=tests/fixtures/schema/full/api.toml
  guest_full=--bundle=tests/fixtures/schema/full/bundle.toml
  guest_full_without_bundle_part=--bundle=tests/fixtures/schema/full/api.toml
  guest_flat=--bundle=tests/fixtures/schema/flat/bundle.toml
  host_example=--api=examples/api.toml
  guest_example=--bundle=examples/bundle.toml
  guest_example_without_bundle_part=--bundle=examples/api.toml
  host_bundle_part=--api=examples/bundle.toml
  host_edge=--api=tests/fixtures/python/edge/api.toml
  guest_edge=--bundle=tests/fixtures/python/edge/bundle.toml
  guest_edge_without_bundle_part=--bundle=tests/fixtures/python/edge/api.toml)

foreach(entry ${QUILLMARC_PYTHON_INPUTS})
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 option)
  list(GET parts 2 input)
  add_test(NAME python_load_${name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-generated-python.sh ${option} ${PROJECT_SOURCE_DIR}/${input}
            --quillmarc $<TARGET_FILE:quillmarc>)
  set_tests_properties(python_load_${name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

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
            --quillmarc $<TARGET_FILE:quillmarc> --run ${PROJECT_SOURCE_DIR}/tests/compile/python/${program})
  set_tests_properties(python_behaviour_${name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
