# Shared build rules: warnings as errors in our own code, one test executable per module.
include(GoogleTest)

# GCC 12 reports false positives at -O3 (-Wrestrict, -Wmaybe-uninitialized inside the standard
# library), so the Release preset keeps warnings but does not stop on them.
option(VOLMORA_WERROR "Treat warnings in our code as errors" ON)
function(volmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(VOLMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# volmora_library(<name> SOURCES ... [LIBS ...])
# A static module library whose headers are included by folder ("common/keyval.h").
function(volmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  volmora_warnings(${name})
endfunction()

# volmora_test(<name> SOURCES ... [LIBS ...])
# Unit tests of a module; discovered by CTest at test time.
function(volmora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} volmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  volmora_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VOLMORA_BIN=${CMAKE_BINARY_DIR}/bin")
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
