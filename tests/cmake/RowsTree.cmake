# What the table tests of the build's checks share: a small project with a
# layer for each row, built, and one of the checks run on it.

# korvex_check_rows_tree(<tree> <Layers.txt text> <CMakeLists.txt text>
#                        <check script> <out var> <result var>): writes the
# tree's two files, configures and builds it with Ninja, and runs the check
# on the built tree (with KORVEX_NINJA and KORVEX_NM); a tree that does not
# build fails the test.
function(korvex_check_rows_tree tree table lists check out_var result_var)
  file(WRITE "${tree}/cmake/Layers.txt" "${table}")
  file(WRITE "${tree}/CMakeLists.txt" "${lists}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${tree}" -B "${tree}/build" -G Ninja
                          "-DCMAKE_MAKE_PROGRAM=${KORVEX_NINJA}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(result EQUAL 0)
    execute_process(COMMAND "${KORVEX_NINJA}" -C "${tree}/build" RESULT_VARIABLE result OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The tree of the rows did not build:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DKORVEX_SOURCE_DIR=${tree}" "-DKORVEX_BUILD_DIR=${tree}/build"
                          "-DKORVEX_NINJA=${KORVEX_NINJA}" "-DKORVEX_NM=${KORVEX_NM}" -P "${check}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${result_var} "${result}" PARENT_SCOPE)
endfunction()

# korvex_row_parts(<entry> <text var> <expected var>): a row "<text>|<verdict>"
# split at its last bar, the text with {sc} a semicolon, {nl} a line break
# and {lb} an opening square bracket (which would split or join list items).
function(korvex_row_parts entry text_var expected_var)
  string(FIND "${entry}" "|" bar REVERSE)
  string(SUBSTRING "${entry}" 0 ${bar} text)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  string(ASCII 59 semicolon)
  string(REPLACE "{sc}" "${semicolon}" text "${text}")
  string(REPLACE "{nl}" "\n" text "${text}")
  string(REPLACE "{lb}" "[" text "${text}")
  set(${text_var} "${text}" PARENT_SCOPE)
  set(${expected_var} "${expected}" PARENT_SCOPE)
endfunction()
