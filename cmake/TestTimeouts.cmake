# Every CTest entry ends within a bound: a test that hangs (a loop that never
# ends, a wait for an event that never comes) fails after its bound instead
# of holding the run for ever. CTest gives a test without a TIMEOUT no bound
# at all, and reads a TIMEOUT of 0 the same way.
#
#   mirovela_add_test(NAME <name> [TIMEOUT <seconds>] COMMAND ... [other add_test arguments])
#
# adds the test with add_test() and bounds it: by its own TIMEOUT, or else by
# the bound its folder names with the directory property MIROVELA_TEST_TIMEOUT
# (inherited by subfolders), for instance
#   set_property(DIRECTORY PROPERTY MIROVELA_TEST_TIMEOUT 300)
# A test that gets neither fails the configure step.
#
# The bounds are generous: they hold on a loaded two-core machine, so that
# only a test that is stuck reaches them.
#
# mirovela_add_timeout_check() adds the test tests.every_test_bounded, which
# lists the tree's tests as CTest reads them and fails, naming them, when one
# has no bound: a test added with a bare add_test() anywhere in the tree
# shows there.
define_property(DIRECTORY PROPERTY MIROVELA_TEST_TIMEOUT INHERITED
  BRIEF_DOCS "Seconds after which CTest ends a test of this folder that sets no TIMEOUT of its own")

function(mirovela_add_test)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;TIMEOUT" "")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "mirovela_add_test: NAME is missing")
  endif()
  if(DEFINED ARG_TIMEOUT)
    set(timeout "${ARG_TIMEOUT}")
  else()
    get_property(timeout DIRECTORY PROPERTY MIROVELA_TEST_TIMEOUT)
  endif()
  if(NOT timeout MATCHES "^[0-9]+$" OR NOT timeout GREATER 0)
    message(FATAL_ERROR "test ${ARG_NAME} has no bound (TIMEOUT \"${timeout}\"): give it a "
                        "TIMEOUT in seconds, or its folder a MIROVELA_TEST_TIMEOUT")
  endif()
  add_test(NAME ${ARG_NAME} ${ARG_UNPARSED_ARGUMENTS})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${timeout})
endfunction()

set(_mirovela_timeout_check "${CMAKE_CURRENT_LIST_DIR}/CheckTestTimeouts.cmake")
function(mirovela_add_timeout_check)
  mirovela_add_test(NAME tests.every_test_bounded TIMEOUT 120
    COMMAND ${CMAKE_COMMAND} -DCTEST=${CMAKE_CTEST_COMMAND} -DTREE=${CMAKE_BINARY_DIR}
            -P ${_mirovela_timeout_check})
endfunction()
