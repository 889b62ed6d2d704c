# Test helpers: one GoogleTest executable per behaviour group, run under CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

set(ZV_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests/bin)
# Options for the test programs' own compiles only, after the tree's flags:
# e.g. -O1 where the libraries under test are built at -O2.
set(ZV_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test programs")

# ZV_TEST_PCH: the headers most test programs include are compiled once a
# tree (a precompiled header, built with the test main) and every test
# program reuses them. All test programs then compile with -fPIC, which the
# Qt ones need, so that one header fits every one. Meant for unoptimised
# trees: with optimisation, GCC 12 reports false array bounds in the standard
# library's strings through a precompiled header, which it does not without.
option(ZV_TEST_PCH "Compile the test programs with a precompiled header" OFF)
set(_zv_test_options ${ZV_TEST_COMPILE_OPTIONS})
if(ZV_TEST_PCH)
  list(APPEND _zv_test_options -fPIC)
endif()

# The one main of the test programs (stdout line-buffered).
add_library(zv_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
target_link_libraries(zv_test_main PRIVATE GTest::gtest GTest::gmock)
target_compile_options(zv_test_main PRIVATE ${_zv_test_options})
if(ZV_TEST_PCH)
  target_precompile_headers(zv_test_main PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <atomic> <chrono> <condition_variable> <cstdlib> <cstring> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
    <vector>)
endif()

# zv_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1] [OWN_DISPLAY]
#             [OWN_NETWORK] [WHOLE] [PROPERTIES k v ...])
# OWN_DISPLAY runs each test case on a virtual X display of its own.
# OWN_NETWORK runs each test case in network, process and IPC namespaces of
# its own (scripts/own-network.sh): fixed ports are free, the process list
# holds the case's own processes only, and no shared memory block left by
# another test's killed program can share a key with the case's own.
# WHOLE also runs the program whole, every case in one process, as the test
# "NAME.whole": state that one case leaves behind for the next shows there.
# Test processes run with the program folder as a known place (ZV_PROGRAM_DIR)
# and the source tree's tests/ folder (ZV_TEST_SOURCE_DIR) for fixtures.
function(zv_add_test name)
  cmake_parse_arguments(T "OWN_DISPLAY;OWN_NETWORK;WHOLE" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zv_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${_zv_test_options})
  if(ZV_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM zv_test_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    ZV_PROGRAM_DIR="${ZV_PROGRAM_DIR}"
    ZV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
    ZV_TEST_BIN_DIR="${ZV_TEST_BIN_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZV_TEST_BIN_DIR}
                                           BUILD_RPATH "${ZV_PROGRAM_DIR}")
  # The test launcher of GoogleTest's discovery is this property; the
  # display, when both are asked for, lies inside the namespaces.
  set(_launcher)
  if(T_OWN_NETWORK)
    list(APPEND _launcher ${CMAKE_SOURCE_DIR}/scripts/own-network.sh)
  endif()
  if(T_OWN_DISPLAY)
    list(APPEND _launcher ${CMAKE_SOURCE_DIR}/scripts/own-display.sh)
  endif()
  if(_launcher)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${_launcher}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${T_LABELS}" ${T_PROPERTIES})
  if(T_WHOLE)
    add_test(NAME ${name}.whole COMMAND ${name})
    set_tests_properties(${name}.whole PROPERTIES LABELS "${T_LABELS};whole" ${T_PROPERTIES})
  endif()
endfunction()
