# Shared build rules: warnings in our own code (errors where VOLMORA_WERROR is on), one test
# executable per module.
include(GoogleTest)

# Warnings stop the build only where we develop and in CI (the debug preset turns this on): a
# packager's plain Release build must not fail on a new compiler's false positives.
option(VOLMORA_WERROR "Treat warnings in our code as errors" OFF)
function(volmora_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wformat=2)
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

# volmora_test(<name> SOURCES ... [LIBS ...] [COST <n>] [TIMEOUT <seconds>])
# Unit tests of a module; discovered by CTest at test time. COST puts a program's long tests
# (builds, installs) at the head of a first run's queue, when CTest has no times of its own yet,
# so that they do not start last and run on alone. TIMEOUT replaces CTest's default limit for
# tests that build programs of their own.
function(volmora_test name)
  cmake_parse_arguments(ARG "" "COST;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(VOLMORA_TEST_PCH)
    volmora_test_pch_target()
    target_precompile_headers(${name} REUSE_FROM volmora_test_pch)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} volmora_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  volmora_warnings(${name})
  set(properties ENVIRONMENT "VOLMORA_BIN=${CMAKE_BINARY_DIR}/bin")
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  volmora_discover_tests(${name} PROPERTIES ${properties})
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

# The windowed programs' precompiled headers: the Qt headers that most of their files include
# take longer to compile than the files' own code, so every target that links Qt Widgets
# (directly or through our libraries) reuses one of two headers built once: Qt and the standard
# library for programs and libraries, and GoogleTest beside them for test programs (QtTest stays
# out: its headers read a folder that Qt defines for each test program).
# A target with a precompiled header of its own keeps it. VOLMORA_QT_PCH=OFF compiles without.
option(VOLMORA_QT_PCH "Precompile the windowed programs' Qt headers" ON)
set(VOLMORA_QT_PCH_HEADERS
  <algorithm> <functional> <map> <memory> <string> <vector>
  <QApplication> <QButtonGroup> <QCheckBox> <QComboBox> <QDateTime> <QDialog> <QDir> <QFile>
  <QFileInfo> <QGroupBox> <QHBoxLayout> <QHeaderView> <QLabel> <QLineEdit> <QListWidget> <QMenu>
  <QObject> <QPushButton> <QSpinBox> <QString> <QStringList> <QTreeWidget> <QVBoxLayout>
  <QWidget>)

# Whether `target` links `lib` itself or through the targets it links (memoised per target).
function(volmora_links_to target lib out)
  get_property(known GLOBAL PROPERTY "volmora_links_${lib}_${target}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "volmora_links_${lib}_${target}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY "volmora_links_${lib}_${target}" FALSE)  # a cycle ends here
  set(result FALSE)
  get_target_property(type ${target} TYPE)
  set(deps)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND deps ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND deps ${iface})
  endif()
  foreach(dep IN LISTS deps)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
    if(dep STREQUAL lib)
      set(result TRUE)
      break()
    endif()
    if(TARGET ${dep} AND NOT dep MATCHES "::")
      volmora_links_to(${dep} ${lib} sub)
      if(sub)
        set(result TRUE)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "volmora_links_${lib}_${target}" ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The targets defined in `dir` and the folders below it.
function(volmora_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    volmora_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once, after every folder is added.
function(volmora_qt_pch_all)
  if(NOT VOLMORA_QT_PCH)
    return()
  endif()
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  file(WRITE ${CMAKE_BINARY_DIR}/pch/volmora_qt_pch.cpp "")
  add_library(volmora_qt_pch STATIC ${CMAKE_BINARY_DIR}/pch/volmora_qt_pch.cpp)
  target_link_libraries(volmora_qt_pch PRIVATE Qt6::Widgets)
  target_precompile_headers(volmora_qt_pch PRIVATE ${VOLMORA_QT_PCH_HEADERS})
  volmora_warnings(volmora_qt_pch)
  file(WRITE ${CMAKE_BINARY_DIR}/pch/volmora_qt_test_pch.cpp "int main() { return 0; }\n")
  add_executable(volmora_qt_test_pch ${CMAKE_BINARY_DIR}/pch/volmora_qt_test_pch.cpp)
  set_target_properties(volmora_qt_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pch)
  target_link_libraries(volmora_qt_test_pch PRIVATE Qt6::Widgets GTest::gtest GTest::gmock)
  target_precompile_headers(volmora_qt_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> ${VOLMORA_QT_PCH_HEADERS})
  volmora_warnings(volmora_qt_test_pch)

  volmora_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^volmora_(qt_)?(test_)?pch$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reused)
      continue()
    endif()
    volmora_links_to(${target} Qt6::Widgets widgets)
    if(NOT widgets)
      continue()
    endif()
    volmora_links_to(${target} GTest::gtest gtest)
    if(gtest AND type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM volmora_qt_test_pch)
    else()
      target_precompile_headers(${target} REUSE_FROM volmora_qt_pch)
    endif()
  endforeach()
endfunction()
