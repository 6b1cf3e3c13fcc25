# quillmarc_toolchain_test(NAME name TIMEOUT seconds COMMAND arg...
#                          [ENTRIES entry...] [PROPERTIES property value...])
#
# A check of generated code with a real toolchain: labelled `toolchain`, and
# skipped when its script exits 77 (the toolchain is not installed). An
# argument of COMMAND that starts with scripts/, tests/, examples/ or docs/ names a
# file of the source tree and is made absolute; an argument left empty is
# dropped.
#
# With ENTRIES, one test per entry FIELD0=FIELD1=...: "{N}" in NAME and in
# COMMAND stands for the entry's field N, so a list of inputs reads as a table.
#
# The arguments are read one by one (not as a list), so that a semicolon in
# a shell snippet given to COMMAND stays part of its argument.
#
# TIMEOUT is at least 20 times the check's wall time on two cores with the
# rest of the suite running beside it (taskset -c 0,1, ctest -j 2; the slow
# checks' times are in tests/CMakeLists.txt), rounded up to 300 s: a machine
# four times slower whose two cores another workload keeps as busy as the
# suite itself stays within it, and a check that hangs still ends well
# inside the CI run's limit. A check that runs several processes at once
# sets PROCESSORS to how many, so that CTest does not run others beside it
# on cores it already keeps busy.
function(quillmarc_toolchain_test)
  set(name "")
  set(timeout "")
  set(command "")
  set(entries "")
  set(properties "")
  set(section "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    set(arg "${ARGV${i}}")
    if(arg MATCHES "^(NAME|TIMEOUT|COMMAND|ENTRIES|PROPERTIES)$")
      set(section "${arg}")
      continue()
    endif()
    string(REPLACE ";" "\\;" arg "${arg}")
    if(section STREQUAL "NAME")
      set(name "${arg}")
    elseif(section STREQUAL "TIMEOUT")
      set(timeout "${arg}")
    elseif(section STREQUAL "COMMAND")
      list(APPEND command "${arg}")
    elseif(section STREQUAL "ENTRIES")
      list(APPEND entries "${arg}")
    elseif(section STREQUAL "PROPERTIES")
      list(APPEND properties "${arg}")
    else()
      message(FATAL_ERROR "quillmarc_toolchain_test: `${arg}` comes before NAME")
    endif()
  endforeach()
  if(name STREQUAL "" OR timeout STREQUAL "" OR command STREQUAL "")
    message(FATAL_ERROR "quillmarc_toolchain_test: NAME, TIMEOUT and COMMAND are required")
  endif()
  if(entries STREQUAL "")
    set(entries "-")  # one test, nothing to put in
  endif()

  foreach(entry IN LISTS entries)
    string(REPLACE "=" ";" fields "${entry}")
    set(test_name "${name}")
    set(test_command "")
    foreach(arg IN LISTS command)
      set(field_index 0)
      foreach(field IN LISTS fields)
        string(REPLACE "{${field_index}}" "${field}" arg "${arg}")
        string(REPLACE "{${field_index}}" "${field}" test_name "${test_name}")
        math(EXPR field_index "${field_index} + 1")
      endforeach()
      if(arg MATCHES "^(scripts|tests|examples|docs)/")
        set(arg "${PROJECT_SOURCE_DIR}/${arg}")
      endif()
      if(NOT arg STREQUAL "")
        string(REPLACE ";" "\\;" arg "${arg}")
        list(APPEND test_command "${arg}")
      endif()
    endforeach()
    add_test(NAME ${test_name} COMMAND ${test_command})
    set_tests_properties(${test_name} PROPERTIES LABELS toolchain SKIP_RETURN_CODE 77 TIMEOUT ${timeout}
                         ${properties})
  endforeach()
endfunction()
