# Holds the order check to every spelling of a downward reach. The includes
# and the links of the first tables are a small project, built, whose every
# row is a layer of its own above `high`, checked by the real
# cmake/CheckLayers.cmake reading the build; the configure step's own check of
# the links is held to the last table. Run as
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DKORVEX_NINJA=<ninja> -P <this file>

cmake_minimum_required(VERSION 3.25)
if(NOT KORVEX_SOURCE_DIR OR NOT WORK_DIR OR NOT KORVEX_NINJA)
  message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree>, -DWORK_DIR=<scratch folder> and -DKORVEX_NINJA=<ninja>.")
endif()
set(check "${KORVEX_SOURCE_DIR}/cmake/CheckLayers.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/RowsTree.cmake")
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

# Includes: each row is "<source text>|<reaches down: yes or no>", the whole
# of inc<row>/deep/Src.c after a first line ({nl} a line break, {sc} a
# semicolon, {lb} an opening square bracket). relay/ is in no layer; its header includes high/Top.h.
set(include_rows
  "#include \"high/Top.h\"|yes"
  "#include <high/Top.h>|yes"
  "#  include   <high/Top.h>|yes"
  "#include \"../../high/Top.h\"|yes"
  "#include \"base/../high/Top.h\"|yes"
  "#include \"./high/Top.h\"|yes"
  "#include <base/./../high/./Top.h>|yes"
  "#include \"base/Base.h\" /* {lb} unbalanced */{nl}#include \"high/Top.h\"|yes"
  "#include \"base/Base.h\" // {lb} unbalanced{nl}#include \"high/Top.h\"|yes"
  "#define TOP \"high/Top.h\"{nl}#include TOP|yes"
  "#define HIGH(name) <high/name.h>{nl}#include HIGH(Top)|yes"
  "/* a comment */ #include \"high/Top.h\"|yes"
  "#inc\\{nl}lude \"high/Top.h\"|yes"
  "#include \\{nl}  \"high/Top.h\"|yes"
  "#include \"relay/Relay.h\"|yes"
  "#if __has_include(\"high/Top.h\"){nl}#include \"high/Top.h\"{nl}#endif|yes"
  "#include \"base/Base.h\"|no"
  "#include \"Own.h\"|no"
  "#include \"../deep/Own.h\"|no"
  "#include \"high/../base/Base.h\"|no"
  "#include <stdio.h>|no"
  "// #include \"high/Top.h\"|no"
  "/* #include \"high/Top.h\" */|no"
  "#if 0{nl}#include \"high/Top.h\"{nl}#endif|no"
  "const char* s = \"#include <high/Top.h>\"{sc}|no")

# Links: each row is "<how lib<row> links highlib, or baselib>|<reaches down:
# yes or no>", {lib} standing for the row's library.
set(link_rows
  "target_link_libraries({lib} PUBLIC highlib)|yes"
  "target_link_libraries({lib} PRIVATE highlib)|yes"
  "target_link_libraries({lib} INTERFACE highlib)|yes"
  "target_link_libraries({lib} highlib)|yes"
  "target_link_libraries({lib} PUBLIC $<BUILD_INTERFACE:highlib>)|yes"
  "target_link_libraries({lib} PRIVATE $<LINK_ONLY:highlib>)|yes"
  "add_library({lib}_between INTERFACE){nl}target_link_libraries({lib}_between INTERFACE highlib){nl}target_link_libraries({lib} PUBLIC {lib}_between)|yes"
  "add_library({lib}_between INTERFACE){nl}target_link_libraries({lib}_between INTERFACE $<BUILD_INTERFACE:highlib>){nl}target_link_libraries({lib} PRIVATE {lib}_between)|yes"
  "target_link_libraries({lib} PRIVATE $<TARGET_FILE:highlib>){nl}add_dependencies({lib} highlib)|yes"
  "set_property(TARGET {lib} APPEND PROPERTY INTERFACE_LINK_LIBRARIES highlib)|yes"
  "target_link_libraries({lib} PUBLIC baselib)|no"
  "target_link_libraries({lib} PRIVATE $<BUILD_INTERFACE:baselib>)|no")

# One project: baselib lowest, then a layer for each row, then highlib.
set(tree "${WORK_DIR}/rows")
file(REMOVE_RECURSE "${tree}")
set(table "base  baselib\n")
set(lists "cmake_minimum_required(VERSION 3.25)
project(layers_rows C)
include(\"${check}\")
add_library(baselib STATIC base/Base.c)
add_library(highlib STATIC high/Top.c)
target_link_libraries(highlib PUBLIC baselib)
")
# Each header says whose it is: GCC takes two headers of the same bytes and
# time for one file under #pragma once.
file(WRITE "${tree}/base/Base.h" "#pragma once\n/* base */\n")
file(WRITE "${tree}/base/Base.c" "int base(void) { return 0; }\n")
file(WRITE "${tree}/high/Top.h" "#pragma once\n/* high */\n")
file(WRITE "${tree}/high/Top.c" "int top(void) { return 0; }\n")
file(WRITE "${tree}/relay/Relay.h" "#pragma once\n#include \"high/Top.h\"\n/* relay */\n")
set(row 0)
foreach(entry IN LISTS include_rows)
  korvex_row_parts("${entry}" text expected)
  string(APPEND table "inc${row}  inc${row}lib\n")
  file(WRITE "${tree}/inc${row}/deep/Own.h" "#pragma once\n/* own ${row} */\n")
  file(WRITE "${tree}/inc${row}/deep/Src.c" "/* first line */\n${text}\nint inc${row}(void) { return 0; }\n")
  string(APPEND lists "add_library(inc${row}lib STATIC inc${row}/deep/Src.c)
target_include_directories(inc${row}lib PRIVATE \${CMAKE_SOURCE_DIR})
")
  math(EXPR row "${row} + 1")
endforeach()
set(row 0)
foreach(entry IN LISTS link_rows)
  korvex_row_parts("${entry}" text expected)
  string(REPLACE "{lib}" "link${row}lib" text "${text}")
  string(APPEND table "link${row}  link${row}lib\n")
  file(WRITE "${tree}/link${row}/Link.c" "int link${row}(void) { return 0; }\n")
  string(APPEND lists "add_library(link${row}lib STATIC link${row}/Link.c)\n${text}\n")
  math(EXPR row "${row} + 1")
endforeach()
string(APPEND table "high  highlib\n")
string(APPEND lists "korvex_layer_probes(\"\${CMAKE_SOURCE_DIR}/cmake/Layers.txt\")\n")
korvex_check_rows_tree("${tree}" "${table}" "${lists}" "${check}" out result)
if(result EQUAL 0)
  message("FAIL: the check passed a tree with downward includes and links:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
# judge_rows(<rows> <prefix> <line of a caught row, {row} for its number>)
function(judge_rows rows prefix pattern)
  set(row 0)
  foreach(entry IN LISTS rows)
    korvex_row_parts("${entry}" text expected)
    string(REPLACE "{row}" "${row}" line "${pattern}")
    if(expected STREQUAL "yes" AND NOT out MATCHES "${line}")
      message("FAIL: ${prefix} row ${row} '${text}' was not caught")
      math(EXPR failures "${failures} + 1")
    elseif(expected STREQUAL "no" AND out MATCHES "(^|[/\n])${prefix}${row}lib[ .]")
      message("FAIL: ${prefix} row ${row} '${text}' was refused though it stays in the order")
      math(EXPR failures "${failures} + 1")
    endif()
    math(EXPR row "${row} + 1")
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
judge_rows("${include_rows}" inc
           "CMakeFiles/inc{row}lib\\.dir/[^:]*: inc{row}lib includes high/Top\\.h of highlib \\(high/\\)")
judge_rows("${link_rows}" link "link{row}lib links highlib, which is not above it")
if(failures GREATER 0)
  message("The check said:\n${out}")
endif()

# The configure step's check: each row is "<keyword>|<reaches down: yes or
# no>", the link of lowlib to highlib (yes) or of highlib to lowlib (no),
# configured as a real project.
set(configure_rows "PUBLIC|yes" "PRIVATE|yes" "INTERFACE|yes" "|yes" "UP-PUBLIC|no" "UP-INTERFACE|no")
set(row 0)
foreach(entry IN LISTS configure_rows)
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
