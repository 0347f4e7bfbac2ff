# Holds the code to the order of cmake/Layers.txt.
#
# Included by the top-level CMakeLists.txt, it checks at configure time that
# every library of the table links only libraries above it and that every
# program library is in the table. Run as a script,
#   cmake -DKORVEX_SOURCE_DIR=<tree> -P cmake/CheckLayers.cmake
# it checks every #include of the folders of the table and names each one that
# reaches down the order, by file and line; it fails when it finds one.

# korvex_read_layers(<table> <folders var> <libraries var>): the table's two
# columns, in its order.
function(korvex_read_layers table folders_var libraries_var)
  file(STRINGS "${table}" lines REGEX "^[^#]")
  set(folders)
  set(libraries)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 2)
      message(FATAL_ERROR "${table}: a line needs a folder and a library: '${line}'")
    endif()
    list(GET fields 0 folder)
    list(GET fields 1 library)
    list(APPEND folders "${folder}")
    list(APPEND libraries "${library}")
  endforeach()
  set(${folders_var} "${folders}" PARENT_SCOPE)
  set(${libraries_var} "${libraries}" PARENT_SCOPE)
endfunction()

# korvex_layer_sources(<folders> <var>): every source of the folders (and the
# folders under them), relative to KORVEX_SOURCE_DIR, sorted, each once.
function(korvex_layer_sources folders var)
  set(sources)
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found RELATIVE "${KORVEX_SOURCE_DIR}"
         "${KORVEX_SOURCE_DIR}/${folder}/*.h" "${KORVEX_SOURCE_DIR}/${folder}/*.cpp"
         "${KORVEX_SOURCE_DIR}/${folder}/*.c" "${KORVEX_SOURCE_DIR}/${folder}/*.y")
    list(APPEND sources ${found})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  set(${var} "${sources}" PARENT_SCOPE)
endfunction()

# korvex_layer_of(<path relative to the tree> <folders> <index var>): the place
# in the order of the folder that holds the path, or -1.
function(korvex_layer_of path folders index_var)
  set(best -1)
  set(best_length 0)
  set(index 0)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}/" length)
    string(SUBSTRING "${path}" 0 ${length} prefix)
    if(prefix STREQUAL "${folder}/" AND length GREATER best_length)
      set(best ${index})
      set(best_length ${length})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${index_var} ${best} PARENT_SCOPE)
endfunction()

# korvex_resolve_include(<#include line> <folder of the including file> <var>):
# the tree's file the line brings in, relative to the tree and with every `.`
# and `..` taken out, or empty when it is none of the tree's files. Spelling
# must not decide what is checked: "x.h", <x.h>, "../a/x.h" and "b/../a/x.h" are
# found where the compiler finds them (a quoted name first beside the including
# file, then from the tree's root, which is the one include folder).
function(korvex_resolve_include line source_folder var)
  string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*([<\"])([^\">]+)[\">].*" "\\1;\\2" parts "${line}")
  list(GET parts 0 bracket)
  list(GET parts 1 name)
  set(candidates)
  if(bracket STREQUAL "\"" AND source_folder)
    list(APPEND candidates "${source_folder}/${name}")
  endif()
  list(APPEND candidates "${name}")
  foreach(candidate IN LISTS candidates)
    cmake_path(NORMAL_PATH candidate)
    if(candidate MATCHES "^\\.\\./" OR candidate STREQUAL ".." OR IS_ABSOLUTE "${candidate}")
      continue()  # outside the tree
    endif()
    if(EXISTS "${KORVEX_SOURCE_DIR}/${candidate}" AND NOT IS_DIRECTORY "${KORVEX_SOURCE_DIR}/${candidate}")
      set(${var} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${var} "" PARENT_SCOPE)
endfunction()

# Configure time: the libraries' link dependencies point up the table only.
function(korvex_check_layer_links table)
  korvex_read_layers("${table}" folders libraries)
  get_property(declared GLOBAL PROPERTY KORVEX_LIBRARIES)
  foreach(target IN LISTS declared)
    if(NOT target IN_LIST libraries)
      message(SEND_ERROR "The library ${target} has no place in ${table}.")
    endif()
  endforeach()
  set(index 0)
  foreach(library IN LISTS libraries)
    if(NOT library STREQUAL "-" AND TARGET ${library})
      # What a library passes on to those that link it counts as much as what
      # it links itself: INTERFACE links reach the program's link line too.
      get_target_property(own_deps ${library} LINK_LIBRARIES)
      get_target_property(passed_deps ${library} INTERFACE_LINK_LIBRARIES)
      set(deps)
      foreach(dep IN LISTS own_deps passed_deps)
        if(dep)
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
          list(APPEND deps "${dep}")
        endif()
      endforeach()
      list(REMOVE_DUPLICATES deps)
      if(deps)
        foreach(dep IN LISTS deps)
          list(FIND libraries "${dep}" dep_index)
          if(dep_index GREATER_EQUAL index)
            message(SEND_ERROR "${library} links ${dep}, which is not above it in ${table}.")
          endif()
        endforeach()
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# Script mode: every #include of the tree's libraries points up the table.
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT KORVEX_SOURCE_DIR)
    message(FATAL_ERROR "Give the tree as -DKORVEX_SOURCE_DIR=<folder>.")
  endif()
  set(table "${KORVEX_SOURCE_DIR}/cmake/Layers.txt")
  korvex_read_layers("${table}" folders libraries)
  korvex_layer_sources("${folders}" sources)
  set(faults 0)
  set(checked 0)
  foreach(source IN LISTS sources)
    korvex_layer_of("${source}" "${folders}" own)
    file(STRINGS "${KORVEX_SOURCE_DIR}/${source}" includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^\">]+[\">]")
    get_filename_component(source_folder "${source}" DIRECTORY)
    foreach(line IN LISTS includes)
      korvex_resolve_include("${line}" "${source_folder}" included)
      if(NOT included)
        continue()  # a system or generated header
      endif()
      math(EXPR checked "${checked} + 1")
      korvex_layer_of("${included}" "${folders}" theirs)
      if(theirs GREATER own)
        # The line number only for the faults: reading every file whole would
        # cost more than the whole check.
        file(READ "${KORVEX_SOURCE_DIR}/${source}" text)
        string(FIND "${text}" "${line}" at)
        string(SUBSTRING "${text}" 0 ${at} before)
        string(REGEX MATCHALL "\n" newlines "${before}")
        list(LENGTH newlines number)
        math(EXPR number "${number} + 1")
        list(GET libraries ${own} own_library)
        list(GET libraries ${theirs} their_library)
        list(GET folders ${theirs} their_folder)
        message("${source}:${number}: ${own_library} includes ${included} of ${their_library}"
                " (${their_folder}/), which is below it in cmake/Layers.txt")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
  list(LENGTH sources files)
  if(faults GREATER 0)
    message(FATAL_ERROR "${faults} include(s) reach down the order of cmake/Layers.txt.")
  endif()
  message("${checked} includes of ${files} files follow the order of cmake/Layers.txt.")
endif()
