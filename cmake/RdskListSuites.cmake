# Run at build time, after a test program is linked:
#   cmake -D PROGRAM=<test program> -D OUTPUT=<file> -P RdskListSuites.cmake
# Writes the program's GoogleTest suites, one a line, as its --gtest_filter
# prefixes: "Suite", "Prefix/Suite" (value-parameterised), "Suite/0" (typed).
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # Suites start in column one and end with a dot; the cases below are indented.
  # A typed or parameterised suite is followed by "  # TypeParam = ...".
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    string(APPEND suites "${CMAKE_MATCH_1}\n")
  endif()
endforeach()
if(suites STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} lists no test suite:\n${listing}")
endif()
# Written only when it changes, so that an unchanged list rebuilds nothing.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL suites)
  file(WRITE "${OUTPUT}" "${suites}")
endif()
