# Every language's runtime stand-in against the one declaration of the
# runtime's ABI records, tests/abi/quillmar_abi.h: the same records and
# members, named in the language's casing, laid out as gcc lays out the
# header (tests/abi/check_stand_ins.py). One test per language, so that a
# missing toolchain skips only its own language. A few seconds each.
quillmarc_toolchain_test(NAME abi_stand_in_{0} TIMEOUT 300
  COMMAND python3 tests/abi/check_stand_ins.py {0}
  ENTRIES c cpp python csharp lua rust ts)
