# Registers the tests: one GoogleTest program per *_test.cpp of a directory, and single
# commands; every test gets a time-out and its component's label.
include_guard(GLOBAL)

if(VORN_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# Every test program includes GoogleTest's header, whose parsing is a fifth of a test
# file's compile: the test programs share one precompiled copy of it. It holds GoogleTest
# alone, which each test file sees anyway, so it hides no missing include of the code
# under test (the headers are compiled first in their own sources, which take no
# precompiled header). A compiler cache set as CMAKE_CXX_COMPILER_LAUNCHER turns it off by
# default: the cache keeps each test file's object whole, and it passes by a file compiled
# with a precompiled header unless told to take them (its pch_defines sloppiness).
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(pch_default OFF)
else()
  set(pch_default ON)
endif()
option(VORN_TEST_PCH "Compile the test programs with a precompiled GoogleTest header" ${pch_default})
if(VORN_TESTS AND VORN_TEST_PCH)
  # The header's owner: a program compiled with the test programs' flags (GCC takes a
  # precompiled header only under the flags it was made with).
  add_executable(vorn_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
  target_link_libraries(vorn_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(vorn_test_pch PRIVATE <gtest/gtest.h>)
endif()

# Seconds any one test may take before ctest stops it: a hung peer fails its test
# instead of the whole run. A test that needs longer says so with its own TIMEOUT.
set(VORN_TEST_TIMEOUT 120 CACHE STRING "Default time-out of every test, in seconds")

# The component a directory's tests belong to, for ctest -L: lib, cmd and service below
# resman/, otherwise the top directory (testing, fuzz, zelrestd, ...).
function(vorn_test_label dir out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 label)
  list(LENGTH parts depth)
  if(label STREQUAL "resman" AND depth GREATER 1)
    list(GET parts 1 label)
  endif()
  set(${out} ${label} PARENT_SCOPE)
endfunction()

# Test helpers that a test names by including them, and the targets that supply them: the
# cluster-test target (minicluster client, command runner, codec runner, batch request
# fixtures), the vnexe stand-in's helper, and the small test environment with the
# library's test fixtures (linked into every test anyway; named here for benchmarks).
set(VORN_TEST_HELPERS
  "minicluster|cmdtest|codectest|libs\\.batchtest" vorn_cluster
  "vnexe_helper" vorn_vnexe_testing
  "testenv|libs\\.events_testlib|libs\\.evwalk_testlib|libs\\.confrec_fixture" vorn_testing)

# The helper targets of VORN_TEST_HELPERS that the source file src includes; an edit of
# the file configures again, so that a new include links its helper.
function(vorn_test_helpers src out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  set(helpers "")
  set(pairs ${VORN_TEST_HELPERS})
  while(pairs)
    list(POP_FRONT pairs pattern helper)
    file(STRINGS ${src} found REGEX "^#include \"(${pattern})\\.h\"")
    if(found)
      list(APPEND helpers ${helper})
    endif()
  endwhile()
  set(${out} ${helpers} PARENT_SCOPE)
endfunction()

# vorn_add_tests(<dir> LIBS <targets...> [LABEL <label>])
# Each <dir>/*_test.cpp becomes a test program named after the file, linked with the
# given targets, the small test environment (vorn_testing, no library), gtest_main and
# the helpers of VORN_TEST_HELPERS that it includes. A test program that holds the
# library holds its static build (VORN_TEST_PROGRAM) and with it the test seams. Its tests
# run from <dir> so that testdata/ paths are relative to the code they test, and carry
# the label of their component (LABEL, else the directory's).
function(vorn_add_tests dir)
  if(NOT VORN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    vorn_test_label(${dir} ARG_LABEL)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WLE)
    string(REPLACE "." "_" target ${name})
    add_executable(${target} ${src})
    set_target_properties(${target} PROPERTIES VORN_TEST_PROGRAM ON)
    if(TARGET vorn_test_pch)
      target_precompile_headers(${target} REUSE_FROM vorn_test_pch)
    endif()
    vorn_test_helpers(${src} helpers)
    list(REMOVE_ITEM helpers vorn_testing)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} ${helpers} vorn_testing
                                            GTest::gtest_main GTest::gmock)
    # Test names start with their program's, so that two programs' tests of the same name
    # stay apart and a result names where it came from.
    gtest_discover_tests(${target}
      TEST_PREFIX ${target}.
      WORKING_DIRECTORY ${dir}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${VORN_TEST_TIMEOUT} LABELS ${ARG_LABEL})
  endforeach()
endfunction()

# vorn_add_test(NAME <name> COMMAND <command...> [<other add_test arguments>])
# add_test with the default time-out and the label of the directory's component, for
# tests that are not GoogleTest programs (golden-file comparisons, compiler probes,
# corpus replays). A TIMEOUT or LABELS set afterwards replaces the default.
function(vorn_add_test)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  add_test(NAME ${ARG_NAME} ${ARG_UNPARSED_ARGUMENTS})
  vorn_test_label(${CMAKE_CURRENT_SOURCE_DIR} label)
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${VORN_TEST_TIMEOUT} LABELS ${label})
endfunction()
