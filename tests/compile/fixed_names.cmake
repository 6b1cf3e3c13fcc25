# The probes of the names each language's generated code uses itself
# (tests/harness/derived_names/<lang>.txt, refreshed by
# scripts/derived-names.py --update): every name given back in every position
# a schema name takes, both sides generated and built by the language's
# toolchain check.
quillmarc_toolchain_test(NAME fixed_names_probe_{0}_{1} TIMEOUT 900
  COMMAND bash scripts/check-fixed-names.sh {0} {1} $<TARGET_FILE:quillmarc>
  ENTRIES rust=host rust=guest cpp=host cpp=guest csharp=host csharp=guest python=host python=guest lua=host
          lua=guest js-quickjs=host js-quickjs=guest)
