# Test helpers shared by every test folder.
find_package(GTest REQUIRED)
include(GoogleTest)

# One variable only: rdsk_suite_tests passes a list's items as separate
# property values, so a second one would never reach the test. The test main
# sets TZ and the locale itself; the sanitizers' options, which must be there
# before main, come from the test command's environment (scripts/test.sh).
set(RDSK_TEST_ENVIRONMENT "LC_ALL=C.UTF-8")

# How long each libFuzzer target runs under CTest (tests/fuzz, tests/update/fuzz):
# a brief run in every test run, set here for all of them.
set(RDSK_FUZZ_SECONDS 7 CACHE STRING "Seconds each fuzz target runs under CTest")

# GoogleTest's and wxWidgets' headers cost more to read than most test files
# themselves: each tree compiles them once, in a donor target per set of
# headers, and every test program reuses that precompiled header
# (RDSK_PRECOMPILED_HEADERS, cmake/RdskSubsystem.cmake).
# -Winvalid-pch makes a program whose flags differ from its donor's (so that
# the compiler would quietly read the headers again) show up as a warning.
# rdsk_pch_donor(<target> HEADERS <headers...> LIBS <libraries...>)
# Links the libraries the programs link, so that it compiles with their flags.
function(rdsk_pch_donor target)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT RDSK_PRECOMPILED_HEADERS)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Only here to build the shared precompiled header.\n")
  add_library(${target} OBJECT ${source})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# rdsk_use_pch(<target> <donor>)
function(rdsk_use_pch target donor)
  if(RDSK_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# rdsk_suite_tests(<program> [PROPERTIES <name> <value> ...])
# Each GoogleTest suite of the program becomes one CTest test, named
# <program>.<suite>, which runs the suite's cases in one process
# (--gtest_filter=<suite>.*): `ctest -j` runs the suites in parallel, and a
# case no longer pays a process start of its own, which under the sanitizers
# (and, for the GUI programs, with the toolkit's start) costs more than most
# cases take. The suites are listed when the program is linked; every test
# carries the program's name as a label (`ctest -L test_device_drive`) and the
# test environment.
set(RDSK_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RdskListSuites.cmake)
function(rdsk_suite_tests target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.txt)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUTPUT=${suites_file}
            -P ${RDSK_LIST_SUITES_SCRIPT}
    VERBATIM)
  set(properties WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} LABELS ${target}
                 ENVIRONMENT ${RDSK_TEST_ENVIRONMENT} ${ARG_PROPERTIES})
  set(quoted "")
  foreach(item IN LISTS properties)
    string(APPEND quoted " [==[${item}]==]")
  endforeach()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[${suites_file}]==])
  file(STRINGS [==[${suites_file}]==] suites)
  foreach(suite IN LISTS suites)
    add_test(\"${target}.\${suite}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"${target}.\${suite}\" PROPERTIES${quoted})
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# CTest starts the tests of the highest cost first (a fresh tree has no
# timings of its own yet): the ones that hold a lock get this one.
set(RDSK_LOCKED_TEST_COST 1000)

# rdsk_add_test(<name> SOURCES <files...> [LIBS <libraries...>] [RESOURCE_LOCK <lock>]
#               [COST <cost>])
# One GoogleTest executable linked with every subsystem library, the test
# fixtures and OpenSSL (the independent oracle), its suites registered with
# rdsk_suite_tests.
function(rdsk_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;COST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rdsk_testcommon ${RDSK_LIBS}
                        OpenSSL::Crypto OpenSSL::SSL GTest::gtest GTest::gmock)
  rdsk_use_pch(${name} rdsk_test_pch)
  set(lock)
  if(ARG_RESOURCE_LOCK)
    # Tests that take turns form one chain: they start first, so that the
    # chain does not trail behind the rest of the run.
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK} COST ${RDSK_LOCKED_TEST_COST})
  elseif(ARG_COST)
    set(lock COST ${ARG_COST})
  endif()
  rdsk_suite_tests(${name} PROPERTIES ${lock})
endfunction()
