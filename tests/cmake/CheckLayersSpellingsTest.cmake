# Holds the order check to every spelling of a downward reach: each row of the
# tables below is a small tree of two layers, `low` under `high`, checked by the
# real cmake/CheckLayers.cmake. Run as
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P <this file>

cmake_minimum_required(VERSION 3.25)
if(NOT KORVEX_SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree> and -DWORK_DIR=<scratch folder>.")
endif()
set(check "${KORVEX_SOURCE_DIR}/cmake/CheckLayers.cmake")
set(failures 0)

function(make_tree dir)
  file(REMOVE_RECURSE "${dir}")
  file(WRITE "${dir}/cmake/Layers.txt" "low   lowlib\nhigh  highlib\n")
  file(WRITE "${dir}/low/Low.h" "#pragma once\n")
  file(WRITE "${dir}/low/deep/Deeper.h" "#pragma once\n")
  file(WRITE "${dir}/high/Top.h" "#pragma once\n")
endfunction()

# expect_verdict(<case> <reaches down: yes or no> <line the check must print>):
# counts a failure when the check's verdict (result, out) is not the row's.
macro(expect_verdict case expected pattern)
  if("${expected}" STREQUAL "yes")
    if(result EQUAL 0 OR NOT out MATCHES "${pattern}")
      message("FAIL: '${case}' was not caught, or not by its line:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT result EQUAL 0)
    message("FAIL: '${case}' was refused though it stays in the order:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# Includes: each row is "<include line>|<reaches down: yes or no>". The
# including file is low/deep/Low.cpp, so quoted names are found beside it first.
set(include_rows
  "#include \"high/Top.h\"|yes"
  "#include <high/Top.h>|yes"
  "#  include   <high/Top.h>|yes"
  "#include \"../../high/Top.h\"|yes"
  "#include \"low/../high/Top.h\"|yes"
  "#include \"./high/Top.h\"|yes"
  "#include \"low/./../high/./Top.h\"|yes"
  "#include <low/../high/Top.h>|yes"
  "#include \"low/Low.h\"|no"
  "#include \"Deeper.h\"|no"
  "#include \"../Low.h\"|no"
  "#include \"high/../low/Low.h\"|no"
  "#include <vector>|no"
  "#include <sys/types.h>|no"
  "#include \"../../../outside/Top.h\"|no")
set(row 0)
foreach(entry IN LISTS include_rows)
  string(FIND "${entry}" "|" bar REVERSE)
  string(SUBSTRING "${entry}" 0 ${bar} line)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  set(tree "${WORK_DIR}/include-${row}")
  make_tree("${tree}")
  file(WRITE "${tree}/low/deep/Low.cpp" "// first line\n${line}\nint x;\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DKORVEX_SOURCE_DIR=${tree}" -P "${check}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  expect_verdict("${line}" "${expected}" "low/deep/Low\\.cpp:2: lowlib includes high/Top\\.h of highlib")
  math(EXPR row "${row} + 1")
endforeach()

# Links: each row is "<keyword>|<reaches down: yes or no>", the link of lowlib
# to highlib (yes) or of highlib to lowlib (no), configured as a real project.
set(link_rows "PUBLIC|yes" "PRIVATE|yes" "INTERFACE|yes" "|yes" "UP-PUBLIC|no" "UP-INTERFACE|no")
set(row 0)
foreach(entry IN LISTS link_rows)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 keyword)
  list(GET fields 1 expected)
  if(keyword MATCHES "^UP-(.*)")
    set(link "target_link_libraries(highlib ${CMAKE_MATCH_1} lowlib)")
  else()
    set(link "target_link_libraries(lowlib ${keyword} highlib)")
  endif()
  set(tree "${WORK_DIR}/link-${row}")
  make_tree("${tree}")
  file(WRITE "${tree}/low/low.c" "int low(void) { return 1; }\n")
  file(WRITE "${tree}/high/high.c" "int high(void) { return 2; }\n")
  file(WRITE "${tree}/CMakeLists.txt"
"cmake_minimum_required(VERSION 3.25)
project(layers_link_case C)
include(\"${check}\")
add_library(lowlib STATIC low/low.c)
add_library(highlib STATIC high/high.c)
set_property(GLOBAL PROPERTY KORVEX_LIBRARIES lowlib highlib)
${link}
korvex_check_layer_links(\"\${CMAKE_SOURCE_DIR}/cmake/Layers.txt\")
")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${tree}/build"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  expect_verdict("${link}" "${expected}" "lowlib links highlib, which is not above it")
  math(EXPR row "${row} + 1")
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} spelling(s) passed the order check or were wrongly refused.")
endif()
message("Every spelling of a downward include or link was caught.")
