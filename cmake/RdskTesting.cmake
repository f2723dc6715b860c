# Test helpers shared by every test folder.
find_package(GTest REQUIRED)
include(GoogleTest)

# rdsk_add_test(<name> SOURCES <files...> LIBS <libraries...>)
# One GoogleTest executable; each test case becomes its own CTest test so that
# `ctest -j` runs them in parallel.
function(rdsk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE rdsk_testcommon ${ARG_LIBS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8;TZ=UTC;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
