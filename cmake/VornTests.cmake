# Registers one GoogleTest program per *_test.cpp of a directory.
include_guard(GLOBAL)

if(VORN_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Seconds any one test may take before ctest stops it: a hung peer fails its test
# instead of the whole run. A test that needs longer says so with its own TIMEOUT.
set(VORN_TEST_TIMEOUT 120 CACHE STRING "Default time-out of every test, in seconds")

# vorn_add_tests(<dir> LIBS <targets...>)
# Each <dir>/*_test.cpp becomes a test program named after the file, linked with
# the given targets and gtest_main; its tests run from <dir> so that testdata/
# paths are relative to the code they test.
function(vorn_add_tests dir)
  if(NOT VORN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WLE)
    string(REPLACE "." "_" target ${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} vorn_testing GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${dir}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${VORN_TEST_TIMEOUT})
  endforeach()
endfunction()
