# With Ninja, moc only re-runs when a header it already scanned changes, so a header added by a
# merge would never be mocced in an existing build folder. When the target's file list differs from
# the one recorded at the last configure, the moc step's output stamp is removed so it runs again.
function(tarnwick_track_sources target)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" content "${ARGN}")
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${list_file} "${content}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# Precompiled headers (TARNWICK_PCH): the standard and Qt Core headers most files include are compiled
# once for all the libraries (with tw_platform, the first of them) and, with GoogleTest and gmock, once
# for all the test binaries (with tarnwick_test_pch, tests/CMakeLists.txt). A shared header only works for targets compiled
# with the same flags, so only macros that none of these headers tests may differ between targets
# (QTest, which tests QT_GUI_LIB and QT_WIDGETS_LIB, is left out on purpose). GCC's -Winvalid-pch,
# which CMake adds, reports a header that could not be used.
set(TARNWICK_PCH_HEADERS
    <algorithm> <atomic> <chrono> <condition_variable> <functional> <map> <memory> <mutex> <optional>
    <string> <thread> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QMutex>
    <QObject> <QRegularExpression> <QSet> <QString> <QStringList> <QThread> <QUrl> <QVariant>
    <QVariantMap>)
set(TARNWICK_TEST_PCH_HEADERS ${TARNWICK_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# tarnwick_use_pch(TARGET KIND): KIND is "lib" (the libraries' shared header) or "test".
function(tarnwick_use_pch target kind)
  if(NOT TARNWICK_PCH)
    return()
  endif()
  if(kind STREQUAL "lib")
    set(owner tw_platform)
    set(headers ${TARNWICK_PCH_HEADERS})
  else()
    set(owner tarnwick_test_pch)
    set(headers ${TARNWICK_TEST_PCH_HEADERS})
  endif()
  if(target STREQUAL owner)
    list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
    list(TRANSFORM headers APPEND ">")
    target_precompile_headers(${target} PRIVATE ${headers})
  else()
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

# tarnwick_library(NAME [FOLDERS dir...] DEPS ...): a subsystem library made of every source file in its
# folder tree and in the trees of the extra FOLDERS (new files are picked up at the next build without
# editing any CMakeLists).
function(tarnwick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;FOLDERS" ${ARGN})
  set(patterns "")
  foreach(dir ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_FOLDERS})
    list(APPEND patterns ${dir}/*.cpp ${dir}/*.c ${dir}/*.h ${dir}/*.qrc)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  list(FILTER sources EXCLUDE REGEX "\\.h$")
  if(NOT sources)
    # A subsystem whose folder holds no code yet still gives its dependents a target to name.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  list(FILTER patterns INCLUDE REGEX "\\*\\.h$")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${patterns})
  add_library(${name} STATIC ${sources} ${headers})
  tarnwick_track_sources(${name} ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tarnwick_use_pch(${name} lib)
  if(TARNWICK_UNITY_LIBS)
    # As for the tests: at -O0 with the sanitizers most of a file's cost is the inline and template
    # code it emits again, so a batch of files compiles in about half the time. A file whose
    # file-local names clash with another file's is left out with SKIP_UNITY_BUILD_INCLUSION in its
    # library's CMakeLists.txt (a clash is a "redefinition" error, never silent).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNWICK_UNITY_LIB_BATCH})
  endif()
endfunction()

# tarnwick_test(NAME LABEL area [GUI] [XVFB] [UNITY] DEPS ...): one GoogleTest binary per area, built from every
# *_test.cpp in the calling folder, registered with ctest under its area label. GUI areas get a test
# entry that makes a QApplication (widgets need one) instead of a QGuiApplication; XVFB areas run on
# an X server of their own (tests/common/run-under-xvfb) instead of the offscreen platform.
function(tarnwick_test name)
  cmake_parse_arguments(ARG "GUI;XVFB;UNITY" "LABEL;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*_support.cpp)
  add_executable(${name} ${sources} ${helpers})
  tarnwick_track_sources(${name} ${sources} ${helpers})
  if(ARG_GUI)
    set(testmain tarnwick_testmain_widgets)
  else()
    set(testmain tarnwick_testmain)
  endif()
  target_link_libraries(${name} PRIVATE ${testmain} ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
      TARNWICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  tarnwick_use_pch(${name} test)
  if(TARNWICK_UNITY_TESTS AND ARG_UNITY)
    # Most of a test file's machine code is the inline and template functions (GoogleTest, Qt, the
    # standard library) that every file of the binary emits again; compiled in batches, a batch emits
    # them once. Opt-in per area (UNITY): the files of a batch share their anonymous namespaces, so
    # an area's file-local helpers and constants must have distinct names (a clash of one signature
    # is a "redefinition" error; two overloads of one name are not, so give them distinct names).
    # A fixture in an anonymous namespace is no longer in "the main file" of its batch, which GCC
    # reports as -Wsubobject-linkage although nothing links across batches.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNWICK_UNITY_BATCH})
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(ARG_XVFB)
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/tests/common/run-under-xvfb $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES
      LABELS "${ARG_LABEL}"
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1")
  foreach(entry ${TARNWICK_TEST_COSTS})
    if(entry MATCHES "^${name}:([0-9]+)$")
      set_tests_properties(${name} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()

# tarnwick_test_probe(TEST PROBE DEFINE name DEPS ...): a small program (PROBE.cpp in the calling
# folder) that a test of TEST runs as a process of its own, to see what happens at its exit; TEST
# gets the program's path in the macro DEFINE.
function(tarnwick_test_probe test probe)
  cmake_parse_arguments(ARG "" "DEFINE" "DEPS" ${ARGN})
  if(NOT TARGET ${test})
    return()
  endif()
  add_executable(${probe} ${probe}.cpp)
  target_link_libraries(${probe} PRIVATE ${ARG_DEPS})
  add_dependencies(${test} ${probe})
  target_compile_definitions(${test} PRIVATE ${ARG_DEFINE}="$<TARGET_FILE:${probe}>")
endfunction()

# tarnwick_bench(NAME sources... DEPS ...): a Google Benchmark program.
function(tarnwick_bench name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
