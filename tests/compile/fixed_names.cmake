# The probes of the names each language's generated code uses itself
# (tests/harness/derived_names/<lang>.txt, refreshed by
# scripts/derived-names.py --update): every name given back in every position
# a schema name takes, both sides generated and built by the language's
# toolchain check. They build hundreds of records, enums and functions per
# language, minutes of compiler time in all, so they are off unless asked
# for: -DQUILLMARC_FIXED_NAME_PROBES=ON, or scripts/check-fixed-names.sh LANG
# SIDE directly. The fixtures named fixed_names in each language's own
# toolchain tests keep the main cases in every run.
option(QUILLMARC_FIXED_NAME_PROBES "Build the probes of every language's derived names in ctest" OFF)
if(QUILLMARC_FIXED_NAME_PROBES)
  quillmarc_toolchain_test(NAME fixed_names_probe_{0}_{1} TIMEOUT 1800
    COMMAND bash scripts/check-fixed-names.sh {0} {1} $<TARGET_FILE:quillmarc>
    ENTRIES rust=host rust=guest cpp=host cpp=guest csharp=host csharp=guest python=host python=guest
            lua=host lua=guest js-quickjs=host js-quickjs=guest)
endif()
