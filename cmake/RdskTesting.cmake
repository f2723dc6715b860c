# Test helpers shared by every test folder.
find_package(GTest REQUIRED)
include(GoogleTest)

# One variable only: gtest_discover_tests passes a list's items as separate
# property values, so a second one would never reach the test. The test main
# sets TZ and the locale itself; the sanitizers' options, which must be there
# before main, come from the test command's environment (scripts/test.sh).
set(RDSK_TEST_ENVIRONMENT "LC_ALL=C.UTF-8")

# rdsk_add_test(<name> SOURCES <files...> [LIBS <libraries...>] [RESOURCE_LOCK <lock>])
# One GoogleTest executable linked with every subsystem library, the test
# fixtures and OpenSSL (the independent oracle); each test case becomes its
# own CTest test so that `ctest -j` runs them in parallel. Every test carries
# its program's name as a label (`ctest -L test_device_drive`).
function(rdsk_add_test name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rdsk_testcommon ${RDSK_LIBS}
                        OpenSSL::Crypto OpenSSL::SSL GTest::gtest GTest::gmock)
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${name} ENVIRONMENT "${RDSK_TEST_ENVIRONMENT}" ${lock})
endfunction()
