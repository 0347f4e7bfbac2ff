# korvex_unity(<target> [<files per unit>])
#   Compiles a target's files eight (or the number given) to a unit: the
#   standard and shared headers are then worked through once per unit instead
#   of once per file, which nearly halves the time the files take to compile.
#   A file whose file-local names clash with a neighbour's is marked
#   SKIP_UNITY_BUILD_INCLUSION.
function(korvex_unity target)
  set(batch 8)
  if(ARGC GREATER 1 AND ARGV1)
    set(batch ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A file compiled inside a unit counts as a header to this warning, so a
    # class holding a type from the file's anonymous namespace is reported
    # though nothing outside the unit can see either.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# korvex_library_headers(<target>)
#   With clang (the sanitizer trees) the standard headers the libraries
#   include most are precompiled once per tree and read by every library's
#   units: each unit parsed them anew before, about a fifth of its compile
#   time. GCC (the Release tree) goes without, as the suites do there.
function(korvex_library_headers target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  if(NOT TARGET korvex_library_headers)
    add_library(korvex_library_headers STATIC ${CMAKE_SOURCE_DIR}/cmake/LibraryHeaders.cpp)
    target_compile_options(korvex_library_headers PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    target_precompile_headers(korvex_library_headers PRIVATE
      <algorithm> <atomic> <cstdint> <cstdio> <cstring> <functional> <map> <memory> <mutex> <string>
      <string_view> <system_error> <thread> <unordered_map> <utility> <vector>)
  endif()
  # Without the time stamp the compiler cache can reuse files built on it.
  target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${target} REUSE_FROM korvex_library_headers)
endfunction()

# korvex_library(<target> <sources...> [DEPS <libs...>])
#   One static library per subsystem folder.
function(korvex_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY KORVEX_LIBRARIES ${target})
  korvex_unity(${target})
  korvex_library_headers(${target})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# The compile settings every suite shares.
function(korvex_test_compile_settings target)
  # The suites' own code runs for seconds: it is built unoptimised, which
  # takes a third to a half of the time an optimised build of it would
  # (instrumented code most of all). The libraries under test keep their
  # tree's optimisation.
  target_compile_options(${target} PRIVATE -O0)
  if(KORVEX_FUZZ)
    # Only the libraries the harnesses link need the fuzzer's coverage.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Without the time stamp the compiler cache can reuse files built on the
    # precompiled headers.
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_compile_definitions(${target} PRIVATE
    KORVEX_TEST_ROOT_DIR="${KORVEX_ROOT_DIR}"
    KORVEX_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KORVEX_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# korvex_test(<target> <sources...> [DEPS <libs...>] [SANITIZE asan tsan]
#             [SHARES <n>] [OPTIMISED])
#   One GoogleTest executable per library, registered with CTest.  SANITIZE names
#   the sanitizer builds that also run this suite (asan = address + undefined);
#   a sanitizer build makes only the suites that ask for it.  With
#   KORVEX_TESTS_UNSANITIZED_ONLY a tree without sanitizers makes only the
#   suites no sanitizer build runs, and those marked OPTIMISED.  With
#   KORVEX_TEST_SHARES set, CTest runs the suite as that many processes (SHARES
#   for this suite), each a share of its tests; otherwise one per test.
function(korvex_test target)
  cmake_parse_arguments(ARG "OPTIMISED" "SHARES" "DEPS;SANITIZE" ${ARGN})
  if(KORVEX_SANITIZER_KIND AND NOT KORVEX_SANITIZER_KIND IN_LIST ARG_SANITIZE)
    return()
  endif()
  if(NOT KORVEX_SANITIZER_KIND AND KORVEX_TESTS_UNSANITIZED_ONLY AND ARG_SANITIZE AND NOT ARG_OPTIMISED)
    return()
  endif()
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  korvex_test_compile_settings(${target})
  # A suite's files are short and share the test framework's headers, which
  # cost more than most of them: sixteen to a unit.
  korvex_unity(${target} 16)
  # With clang (the sanitizer trees) the test framework's headers are
  # precompiled once per tree: without, a unit of tests took about half as
  # long again. GCC loaded its 110 MB precompiled file at more cost per unit
  # than parsing the headers, so the Release tree goes without.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    if(NOT TARGET korvex_test_headers)
      add_executable(korvex_test_headers ${CMAKE_SOURCE_DIR}/tests/support/TestHeaders.cpp)
      korvex_test_compile_settings(korvex_test_headers)
      target_link_libraries(korvex_test_headers PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(korvex_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM korvex_test_headers)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # The root's bin/ on the run path: modules the program opens when first
  # needed (the texture library's) are found there as the program finds them.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
                        BUILD_RPATH ${KORVEX_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY KORVEX_TEST_TARGETS ${target})
  if(KORVEX_TEST_SHARES GREATER 0)
    # A process per test costs more than most tests do (a sanitizer's
    # start-up and leak check are a tenth of a second each), so the full
    # run gives each process a share of a suite's tests instead.
    set(shares ${KORVEX_TEST_SHARES})
    if(ARG_SHARES)
      set(shares ${ARG_SHARES})
    endif()
    math(EXPR last "${shares} - 1")
    foreach(share RANGE ${last})
      add_test(NAME ${target}/${share} COMMAND ${target} --gtest_brief=1
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      set_tests_properties(${target}/${share} PROPERTIES
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${shares};GTEST_SHARD_INDEX=${share}")
    endforeach()
  else()
    gtest_discover_tests(${target}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# korvex_program(<target> <sources...> [DEPS <libs...>])
#   An executable of the installation root (build/root/bin).
function(korvex_program target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  korvex_unity(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  # No run path: the modules the root ships beside the programs are opened
  # by their full path, and a run path would have the loader look for the
  # system's libraries in the program's folder first at every start.
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KORVEX_BIN_DIR}
                        SKIP_BUILD_RPATH TRUE INSTALL_RPATH "")
  korvex_static_runtime(${target})
  korvex_program_link_options(${target})
  add_dependencies(korvex_root ${target})
endfunction()

# How the programs are linked, for a quicker start: each run of a small
# command spends more on loading the program than on its own work.
# - The program's ~9,600 relative relocations are packed (RELR): a few KB
#   for the loader to read and walk instead of ~230 KB of full entries. The
#   program stays position-independent, so its address is still random at
#   every start (it reads untrusted packages). Debian 12's lld cannot mark
#   a packed table for the C library's loader, which then refuses to start
#   the program, so these two are linked by the system linker.
# - -O1 gives the dynamic string table its shortest form, the GNU hash
#   table alone is kept (the loader reads no other), and a library the
#   program does not call is not loaded at all.
# - Functions and data nothing reaches are left out (--gc-sections, over the
#   sections of their own every object is compiled with): about a fifth of
#   the program, and fewer of its pages mapped at every start.
# Functions stay bound at their first call: a command calls a small part
# of the C library, and binding all of it at start cost more than it saved.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=bfd;-Wl,-z,pack-relative-relocs" KORVEX_LINKER_PACKS_RELOCATIONS)
function(korvex_program_link_options target)
  if(KORVEX_SANITIZE OR KORVEX_FUZZ)
    return()
  endif()
  if(KORVEX_LINKER_PACKS_RELOCATIONS)
    target_link_options(${target} PRIVATE -fuse-ld=bfd -Wl,-z,pack-relative-relocs)
  endif()
  target_link_options(${target} PRIVATE -Wl,-O1 -Wl,--hash-style=gnu -Wl,--as-needed -Wl,--gc-sections)
endfunction()

# The C++ runtime linked into the program itself: loading and binding the
# shared one cost every start more instructions than a small command's own
# work. Its symbols stay out of the program's dynamic table, so a system
# library that brings the shared runtime along binds to that one alone. The
# sanitizer trees keep the shared runtime their tools expect.
function(korvex_static_runtime target)
  if(NOT KORVEX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                        -Wl,--exclude-libs,libstdc++.a:libgcc.a:libgcc_eh.a)
  endif()
endfunction()

find_package(Threads REQUIRED)

# Everything the ready installation root build/root/ holds.
add_custom_target(korvex_root)

# Target "tests_built" builds just the suites this tree runs (in a sanitizer
# tree, only those that asked for that sanitizer).
function(korvex_test_targets)
  get_property(list GLOBAL PROPERTY KORVEX_TEST_TARGETS)
  add_custom_target(tests_built)
  if(list)
    add_dependencies(tests_built ${list})
  endif()
endfunction()

# korvex_fuzzer(<target> <sources...> [DEPS <libs...>] [CORPUS <dirs...>])
#   A libFuzzer harness, run by CTest for a few seconds (label "fuzz"),
#   starting from every input of its corpus folders, which it only reads
#   (what a run finds goes to a folder of the build tree). Its kept folder
#   is the first of them under fuzz/corpus/, else fuzz/corpus/<target
#   without "_fuzzer">, joined when it exists: long runs merge into it
#   (fuzz/run-long, which reads them in <build>/fuzz/harnesses.txt).
function(korvex_fuzzer target)
  cmake_parse_arguments(ARG "" "" "DEPS;CORPUS" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set(kept)
  foreach(dir ${ARG_CORPUS})
    if(NOT kept AND dir MATCHES "^${CMAKE_SOURCE_DIR}/fuzz/corpus/")
      set(kept ${dir})
    endif()
  endforeach()
  if(NOT kept)
    string(REGEX REPLACE "_fuzzer$" "" name ${target})
    string(REPLACE "_" "-" name ${name})
    set(kept ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
    if(EXISTS ${kept})
      list(APPEND ARG_CORPUS ${kept})
    endif()
  endif()
  list(JOIN ARG_CORPUS " " seeds)
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/harnesses.txt "${target} ${kept} ${seeds}\n")
  set(corpus_args)
  if(ARG_CORPUS)
    set(work ${CMAKE_BINARY_DIR}/fuzz/${target}-corpus)
    file(MAKE_DIRECTORY ${work})
    set(corpus_args ${work} ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${target}
           COMMAND ${target} -max_total_time=${KORVEX_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 ${corpus_args})
  set_tests_properties(fuzz.${target} PROPERTIES LABELS fuzz)
endfunction()
