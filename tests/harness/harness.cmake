# The random-schema harness over a fixed set of seeds: each seed draws an
# api.toml and a bundle.toml full of hazards, and every side generated from
# them must build with the real toolchain. On by default;
# -DQUILLMARC_HARNESS=OFF leaves it out.
#
# Seed N leans on hazard kind N modulo 12 (tests/harness/random_schema.py,
# FOCUS), so twelve consecutive seeds cover every kind. A run of all six
# languages over twelve seeds costs more CPU time than the rest of the suite
# together, so each language here checks two of the twelve (language L of
# the list below seeds L and L + 6): every kind is drawn once and every
# language is built twice. scripts/harness.sh runs every language over any
# number of seeds.
option(QUILLMARC_HARNESS "Run the random-schema harness over fixed seeds in ctest" ON)
set(QUILLMARC_HARNESS_LANGS rust cpp csharp python lua js-quickjs)

if(QUILLMARC_HARNESS)
  set(harness_index 0)
  foreach(harness_lang IN LISTS QUILLMARC_HARNESS_LANGS)
    math(EXPR harness_second "${harness_index} + 6")
    add_test(NAME harness_seeds_${harness_lang}
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/harness.sh ${harness_index},${harness_second}
              --langs ${harness_lang} -j 2 --quillmarc $<TARGET_FILE:quillmarc> --shrink-seconds 0)
    set_tests_properties(harness_seeds_${harness_lang} PROPERTIES
      LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 1200 PROCESSORS 2)
    math(EXPR harness_index "${harness_index} + 1")
  endforeach()
  # Each Python seed runs pyright beside two mypy processes.
  if(TEST harness_seeds_python)
    set_tests_properties(harness_seeds_python PROPERTIES PROCESSORS 3)
  endif()
endif()
