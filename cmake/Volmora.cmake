# Shared build rules: warnings in our own code (errors where VOLMORA_WERROR is on), one test
# executable per module.
include(GoogleTest)

# Warnings stop the build only where we develop and in CI (the debug preset turns this on): a
# packager's plain Release build must not fail on a new compiler's false positives.
option(VOLMORA_WERROR "Treat warnings in our code as errors" OFF)
function(volmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VOLMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# volmora_library(<name> SOURCES ... [LIBS ...])
# A static module library whose headers are included by folder ("common/base/keyval.h").
function(volmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  volmora_warnings(${name})
endfunction()

# The test programs' precompiled header: GoogleTest and the standard headers most tests include
# (the bulk of what a test file compiles), built once by volmora_test_pch and reused by every test
# program, which all share its compile options. VOLMORA_TEST_PCH=OFF compiles them without it.
option(VOLMORA_TEST_PCH "Precompile the test programs' common headers" ON)
function(volmora_test_pch_target)
  if(TARGET volmora_test_pch)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/pch/volmora_test_pch.cpp "int main() { return 0; }\n")
  add_executable(volmora_test_pch ${CMAKE_BINARY_DIR}/pch/volmora_test_pch.cpp)
  set_target_properties(volmora_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_link_libraries(volmora_test_pch PRIVATE GTest::gtest)
  target_precompile_headers(volmora_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstring> <filesystem> <functional> <map>
    <memory> <mutex> <random> <string> <thread> <vector>)
  volmora_warnings(volmora_test_pch)
endfunction()

# volmora_test(<name> SOURCES ... [LIBS ...])
# Unit tests of a module; discovered by CTest at test time.
function(volmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(VOLMORA_TEST_PCH)
    volmora_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM volmora_test_pch)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} volmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  volmora_warnings(${name})
  volmora_discover_tests(${name} PROPERTIES ENVIRONMENT "VOLMORA_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# volmora_discover_tests(<test program> [gtest_discover_tests options...])
# Every test program's tests are listed when CTest starts; a loaded machine may take far longer
# than the default five seconds to start a sanitized program, so the listing may take minutes.
function(volmora_discover_tests name)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 ${ARGN})
endfunction()

# volmora_fuzz(<name> SOURCES ... [LIBS ...])
# A libFuzzer target (LLVMFuzzerTestOneInput), built only in the fuzz preset (clang) and run by
# scripts/fuzz.sh; seeds may lie in <module>/tests/corpus/<name>/.
function(volmora_fuzz name)
  if(NOT VOLMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
  file(RELATIVE_PATH seeds ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/tests/corpus/${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${seeds}\n")
endfunction()
