# Helpers shared by every folder of the tree.

# Adds every folder below ROOT that holds a CMakeLists.txt, shallow folders first.
function(vx_add_all_under root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# Target name of a folder: libs/CorvaKit/Data -> CorvaKit_Data.
function(vx_target_name out dir)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "^(libs|tests|bench|fuzz|testing)/" "" rel ${rel})
  string(REPLACE "/" "_" name ${rel})
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# What every program of ours links besides its own code: in a sanitizer build, the options the
# sanitizers start with (cmake/SanitizerDefaults.cpp).
function(vx_program target)
  if(TARGET vx_sanitizer_defaults)
    target_link_libraries(${target} PRIVATE vx_sanitizer_defaults)
  endif()
endfunction()

# One static library per folder under libs/: all .cpp/.c files of the folder (not below it).
#   vx_library(DEPS <targets...>)
function(vx_library)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  vx_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/libs)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
endfunction()

# Paths a test or benchmark program is built with (folders, other programs), as constant strings of
# a small generated source rather than definitions on the command line of each of its files: the
# compiler cache then finds those files again when a clone in another folder builds them.
#   vx_paths(<target> NAME VALUE [NAME VALUE...])   NAME becomes a constant char array; VALUE
#                                                   may hold generator expressions
function(vx_paths target)
  set(args ${ARGN})
  get_property(count TARGET ${target} PROPERTY VX_PATHS_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY VX_PATHS_COUNT ${count})
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths${count})
  set(declarations "")
  set(definitions "")
  while(args)
    list(POP_FRONT args name value)
    string(APPEND declarations "extern const char ${name}_path[];\n#define ${name} ${name}_path\n")
    string(APPEND definitions "const char ${name}_path[] = \"${value}\";\n")
  endwhile()
  file(GENERATE OUTPUT ${base}.h CONTENT
    "#pragma once\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n${declarations}#ifdef __cplusplus\n}\n#endif\n")
  file(GENERATE OUTPUT ${base}.c CONTENT "${definitions}")
  target_sources(${target} PRIVATE ${base}.c)
  target_compile_options(${target} PRIVATE "SHELL:-include ${base}.h")
endfunction()

# One GoogleTest program per folder under tests/, named test_<Lib>.
#   vx_test(DEPS <targets...> [PROCESSORS n])
# PROCESSORS: how many processors each of its tests keeps busy under the sanitizers (a desktop
# streaming and the tablet decoding on every core): ctest runs fewer tests beside it, so that the
# others' waits still end. Without the sanitizers the same test keeps half as many busy (the window
# tests about one processor on average, waiting the rest of the time on the X server, the desktop
# and the clock), and is declared so.
# LABELS: ctest labels for all of its tests (`ctest -L <label>` runs those alone).
# FIXTURES: ctest fixtures its tests require (their set-up and clean-up tests run around them).
# TIMEOUT: seconds each of its tests may take (300 unless given).
# SLOW: tests that take far longer than the program's others, each with a limit of its own:
# NAME=SECONDS, NAME as ctest lists it (a parameterised test's with its "  # GetParam() = ...").
# A limit is a few times what the test takes on a busy machine, so that only a hang reaches it.
function(vx_test)
  cmake_parse_arguments(A "" "PROCESSORS;TIMEOUT" "DEPS;LABELS;FIXTURES;SLOW" ${ARGN})
  if(NOT A_PROCESSORS)
    set(A_PROCESSORS 1)
  elseif(NOT (VX_SANITIZE OR VX_TSAN OR VX_FUZZ))
    math(EXPR A_PROCESSORS "(${A_PROCESSORS} + 1) / 2")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  find_package(GTest REQUIRED)
  vx_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The tests' own code is built for a quick build, the code under test as the build type says.
  if(VX_TEST_CODE_OPTIMIZATION)
    target_compile_options(test_${name} PRIVATE ${VX_TEST_CODE_OPTIMIZATION})
  endif()
  vx_program(test_${name})
  vx_paths(test_${name} VX_VECTORS_DIR "${VX_VECTORS_DIR}" VX_SOURCE_ROOT "${CMAKE_SOURCE_DIR}")
  # The program and everything it starts keep their files in the build tree, never the user's:
  # it writes its log at load, and tests keep defaults and caches. The launcher serves both the
  # listing of the tests, which runs the program while building, and every test ctest runs. The X
  # servers the tests start carry the build tree's name from there (testing/Xvfb), so that the
  # check after the window tests finds the ones this tree's tests left, while no program of the
  # build holds the tree's path. A proxy the environment names is never asked: the tests' HTTP goes
  # to servers of their own on loopback.
  set(home ${CMAKE_CURRENT_BINARY_DIR}/test-home)
  file(MAKE_DIRECTORY ${home}/cache ${home}/data ${home}/config ${home}/state)
  set_property(TARGET test_${name} PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env
    XDG_CACHE_HOME=${home}/cache XDG_DATA_HOME=${home}/data XDG_CONFIG_HOME=${home}/config
    XDG_STATE_HOME=${home}/state VX_XVFB_OWNER=${CMAKE_BINARY_DIR} no_proxy=* NO_PROXY=*)
  include(GoogleTest)
  set(labels)
  if(A_LABELS)
    set(labels LABELS "${A_LABELS}")
  endif()
  set(fixtures)
  if(A_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${A_FIXTURES}")
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${A_TIMEOUT} PROCESSORS ${A_PROCESSORS} ${labels} ${fixtures})
  # The tests are known only once discovered: their own limits are set by a file ctest reads
  # after the discovered list. ctest passes over a name it does not know without a word: a test
  # renamed takes its entry's name along.
  if(A_SLOW)
    set(limits "")
    foreach(entry IN LISTS A_SLOW)
      if(NOT entry MATCHES "^(.+)=([0-9]+)$")
        message(FATAL_ERROR "vx_test SLOW: ${entry} is not NAME=SECONDS")
      endif()
      string(APPEND limits "set_tests_properties([==[${CMAKE_MATCH_1}]==] PROPERTIES TIMEOUT ${CMAKE_MATCH_2})\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_limits.cmake CONTENT "${limits}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/test_${name}_limits.cmake)
  endif()
endfunction()

# One Google Benchmark program per folder under bench/, named bench_<name>.
function(vx_bench)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  vx_target_name(name ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(bench_${name} ${srcs})
  target_link_libraries(bench_${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  vx_program(bench_${name})
  vx_paths(bench_${name} VX_VECTORS_DIR "${VX_VECTORS_DIR}")
endfunction()

# One libFuzzer target per source file of a folder under fuzz/: fuzz_<file>.
# Its seed corpus is fuzz/corpus/<file>/ (scripts/fuzz runs each over it). Every target links the
# logging kit, which it quiets (fuzz/QuietLog.h).
function(vx_fuzz)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${stem} ${src})
    target_link_libraries(fuzz_${stem} PRIVATE ${A_DEPS} CorvaKit_Utils)
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    vx_program(fuzz_${stem})
  endforeach()
endfunction()

# An installed program's manual page, made from its --help after each link and installed to
# share/man/man1, dated as the release.
#   vx_man_page(<target> <summary> [SEE_ALSO <page(section)>...])
function(vx_man_page target summary)
  cmake_parse_arguments(A "" "" "SEE_ALSO" ${ARGN})
  set(page ${CMAKE_BINARY_DIR}/man/man1/${target}.1)
  string(REPLACE ";" "," see_also "${A_SEE_ALSO}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target} "-DSUMMARY=${summary}"
            -DDATE=${VX_RELEASE_DATE} "-DSEE_ALSO=${see_also}" -DOUT=${page} -DSCRATCH=${CMAKE_BINARY_DIR}/man/home
            -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the manual page of ${target}" VERBATIM)
  # A change to the page's maker links the program again, and so writes the page again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Compiles <source> (libs/Platform/Foundation/Resources.cpp) to find the installed resources in
# "vellumix" of <datadir>, and the program's icons in the icon theme of <datarootdir>
# ("icons/hicolor"), relative to the installed program's folder (the configured bin/).
#   vx_resources_from_bin(<source> <datadir> <datarootdir>)
function(vx_resources_from_bin source datadir datarootdir)
  cmake_path(ABSOLUTE_PATH datadir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH datarootdir BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  file(RELATIVE_PATH resources "${CMAKE_INSTALL_FULL_BINDIR}" "${datadir}/vellumix")
  file(RELATIVE_PATH icons "${CMAKE_INSTALL_FULL_BINDIR}" "${datarootdir}/icons/hicolor")
  set_source_files_properties(${source} PROPERTIES COMPILE_DEFINITIONS
    "VX_RESOURCES_FROM_BIN=\"${resources}\";VX_ICONS_FROM_BIN=\"${icons}\"")
endfunction()
