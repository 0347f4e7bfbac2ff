# Holds the system calls that reach past the C library's plain file and
# thread calls to platform/os/, the one seam between the program and the
# system. Run as a script,
#   cmake -DKORVEX_SOURCE_DIR=<tree> -P cmake/CheckSystemCalls.cmake
# it reads every source of the folders of cmake/Layers.txt outside
# platform/os/ and names, by file and line, each call of the functions below;
# it fails when it finds one. Comments and string literals are not read as
# calls; a name is a call where an opening parenthesis follows it.

set(KORVEX_SEAM_FOLDER "platform/os")
set(KORVEX_SEAM_CALLS
    copy_file_range posix_spawn posix_spawnp flock mmap mmap64 munmap mremap madvise posix_madvise mallopt
    fsync fdatasync syncfs sync_file_range)

# korvex_system_calls_in(<text> <var>): "<line>:<call>" for each call of the
# seam's functions in the source text, in order.
function(korvex_system_calls_in text var)
  list(JOIN KORVEX_SEAM_CALLS "|" names)
  set(found)
  if(NOT text MATCHES "(${names})")
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  # One list element a line: what separates or groups list elements goes
  # first, and a call is found without it.
  string(REPLACE ";" " " text "${text}")
  string(REPLACE "[" " " text "${text}")
  string(REPLACE "]" " " text "${text}")
  string(REPLACE "\\\\" "__" text "${text}")  # an escaped backslash, then an escaped quote
  string(REPLACE "\\\"" "__" text "${text}")
  string(REPLACE "\\" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  set(in_comment FALSE)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(in_comment)
      string(FIND "${line}" "*/" close)
      if(close EQUAL -1)
        continue()
      endif()
      math(EXPR close "${close} + 2")
      string(SUBSTRING "${line}" ${close} -1 line)
      set(in_comment FALSE)
    endif()
    if(NOT line MATCHES "(${names})")
      if(line MATCHES "/\\*")
        # Only whether a comment stays open matters on such a line.
        string(REGEX REPLACE "\"[^\"]*\"" "\"\"" line "${line}")
        string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
        string(REGEX REPLACE "//.*" "" line "${line}")
        if(line MATCHES "/\\*")
          set(in_comment TRUE)
        endif()
      endif()
      continue()
    endif()
    # Literals first (a quote or a comment's opening inside them is text),
    # then the comments of the line.
    string(REGEX REPLACE "\"[^\"]*\"" "\"\"" line "${line}")
    string(REGEX REPLACE "'[^']+'" "' '" line "${line}")
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " line "${line}")
    string(REGEX REPLACE "//.*" "" line "${line}")
    string(FIND "${line}" "/*" open)
    if(NOT open EQUAL -1)
      string(SUBSTRING "${line}" 0 ${open} line)
      set(in_comment TRUE)
    endif()
    string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(${names})[ \t]*\\(" calls "${line}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^[^A-Za-z0-9_]?([A-Za-z0-9_]+)[ \t]*\\($" "\\1" call "${call}")
      list(APPEND found "${number}:${call}")
    endforeach()
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KORVEX_SOURCE_DIR)
    message(FATAL_ERROR "Give the tree as -DKORVEX_SOURCE_DIR=<folder>.")
  endif()
  include("${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
  korvex_read_layers("${KORVEX_SOURCE_DIR}/cmake/Layers.txt" folders libraries)
  korvex_layer_sources("${folders}" sources)
  list(JOIN KORVEX_SEAM_CALLS "|" names)
  set(faults 0)
  set(files 0)
  foreach(source IN LISTS sources)
    if(source MATCHES "^${KORVEX_SEAM_FOLDER}/")
      continue()
    endif()
    math(EXPR files "${files} + 1")
    # Most files name none of the calls: only those that do are read whole.
    file(STRINGS "${KORVEX_SOURCE_DIR}/${source}" named REGEX "(${names})")
    if(NOT named)
      continue()
    endif()
    file(READ "${KORVEX_SOURCE_DIR}/${source}" text)
    korvex_system_calls_in("${text}" calls)
    foreach(call IN LISTS calls)
      string(REPLACE ":" ";" parts "${call}")
      list(GET parts 0 number)
      list(GET parts 1 name)
      message("${source}:${number}: calls ${name}, which only ${KORVEX_SEAM_FOLDER}/ calls: "
              "use or add a function there")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endforeach()
  if(faults GREATER 0)
    message(FATAL_ERROR "${faults} system call(s) stand outside ${KORVEX_SEAM_FOLDER}/.")
  endif()
  list(JOIN KORVEX_SEAM_CALLS ", " listed)
  message("${files} files outside ${KORVEX_SEAM_FOLDER}/ call none of ${listed}.")
endif()
