# The random-schema harness over a fixed set of seeds: each seed draws an
# api.toml and a bundle.toml full of hazards, and every side of every language
# generated from them must build with the real toolchain. On by default;
# -DQUILLMARC_HARNESS=OFF leaves it out.
#
# Seed N leans on hazard kind N modulo 12 (tests/harness/random_schema.py,
# FOCUS), so twelve consecutive seeds cover every kind. Edit the list to pin
# other seeds.
option(QUILLMARC_HARNESS "Run the random-schema harness over fixed seeds in ctest" ON)
set(QUILLMARC_HARNESS_SEEDS 0 1 2 3 4 5 6 7 8 9 10 11)

if(QUILLMARC_HARNESS)
  list(JOIN QUILLMARC_HARNESS_SEEDS "," harness_seeds)
  if(NOT harness_seeds MATCHES ",")
    set(harness_seeds "${harness_seeds}..${harness_seeds}")  # one seed, not a count
  endif()
  add_test(NAME harness_fixed_seeds
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/harness.sh ${harness_seeds}
            --quillmarc $<TARGET_FILE:quillmarc> --shrink-seconds 0)
  set_tests_properties(harness_fixed_seeds PROPERTIES
    LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT 2400 PROCESSORS 8)
endif()
