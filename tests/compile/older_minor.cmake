# A host of a newer minor of a contract calls a function that the plug-in,
# built for the older minor, lacks (tests/abi/older_minor): natively and
# through the Python and Lua loader stand-ins the call fails with
# FunctionNotAvailable, not as a panic of the plug-in, and the plug-in's other
# functions go on working (about 6 s).
quillmarc_toolchain_test(NAME abi_loaders_function_not_available TIMEOUT 300
  COMMAND bash tests/abi/older_minor/run.sh --quillmarc $<TARGET_FILE:quillmarc>)
