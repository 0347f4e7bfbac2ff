# Holds the code to the order of cmake/Layers.txt, asking the build what the
# compiler and the linker were given rather than reading the sources' text,
# which a macro, a comment or a line splice can hide from a reader.
#
# Included by the top-level CMakeLists.txt, it checks at configure time that
# every library of the table links only libraries above it and that every
# program library is in the table, and it declares for each library a program
# that links it alone (never built: the build file holds its link line). Run
# as a script on a built tree,
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DKORVEX_BUILD_DIR=<build> -DKORVEX_NINJA=<ninja> -P cmake/CheckLayers.cmake
# it reads the compiler's dependency records of every object of the table's
# folders (ninja -t deps) and the link line of each library's program, names
# each header and each library that lies below the object's or the library's
# place, and fails when it finds one.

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

# Configure time: the libraries' link dependencies point up the table only.
# What a generator expression or a library in between passes on escapes this
# reading of the properties; the link line of each library's probe program,
# which CMake writes with everything resolved, does not.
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
  korvex_layer_probes("${table}")
endfunction()

# korvex_layer_probes(<table>): for each library of the table, a program
# that links it alone, left out of the build: the build file holds the link
# line CMake resolved for it, which the script mode reads.
function(korvex_layer_probes table)
  korvex_read_layers("${table}" folders libraries)
  set(probe_source "${CMAKE_BINARY_DIR}/korvex_layer_probe.c")
  file(CONFIGURE OUTPUT "${probe_source}" CONTENT "int main(void) { return 0; }\n")
  foreach(library IN LISTS libraries)
    if(NOT library STREQUAL "-" AND TARGET ${library})
      add_executable(korvex_layer_probe_${library} EXCLUDE_FROM_ALL "${probe_source}")
      target_link_libraries(korvex_layer_probe_${library} PRIVATE ${library})
    endif()
  endforeach()
endfunction()

# korvex_layer_of_object(<object, relative to the build> <folders> <libraries>
# <index var>): the place in the order of the library the object was compiled
# for; for a program's object, that of the folder whose CMakeLists.txt made
# it (the build tree mirrors the source tree's folders); else -1.
function(korvex_layer_of_object object folders libraries index_var)
  set(index -1)
  if(object MATCHES "^((.+)/)?CMakeFiles/([^/]+)\\.dir/")
    list(FIND libraries "${CMAKE_MATCH_3}" index)
    if(index EQUAL -1 AND CMAKE_MATCH_2)
      korvex_layer_of("${CMAKE_MATCH_2}/" "${folders}" index)
    endif()
  endif()
  set(${index_var} ${index} PARENT_SCOPE)
endfunction()

# korvex_build_objects(<ninja> <build> <var>): every object file the build
# makes, relative to the build folder.
function(korvex_build_objects ninja build var)
  execute_process(COMMAND "${ninja}" -C "${build}" -t targets all
                  OUTPUT_VARIABLE targets RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the targets of ${build}: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]*CMakeFiles/[^\n]+\\.o: " objects "${targets}")
  list(TRANSFORM objects REPLACE ": $" "")
  set(${var} "${objects}" PARENT_SCOPE)
endfunction()

# korvex_object_sources(<build> <object> <var>): the sources the object was
# compiled from, relative to KORVEX_SOURCE_DIR where they lie in it: the
# files of a unity batch, or the one file.
function(korvex_object_sources build object var)
  string(REGEX REPLACE "\\.o$" "" compiled "${object}")
  set(sources)
  if(compiled MATCHES "/Unity/unity_[^/]*$" AND EXISTS "${build}/${compiled}")
    file(STRINGS "${build}/${compiled}" lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" source "${line}")
      list(APPEND sources "${source}")
    endforeach()
  else()
    string(REGEX REPLACE "^(.*/)?CMakeFiles/[^/]+\\.dir/" "" source "${compiled}")
    string(REGEX REPLACE "^(.*)CMakeFiles/.*" "\\1" folder "${compiled}")
    list(APPEND sources "${KORVEX_SOURCE_DIR}/${folder}${source}")
  endif()
  list(TRANSFORM sources REPLACE "^${KORVEX_SOURCE_DIR}/" "")
  set(${var} "${sources}" PARENT_SCOPE)
endfunction()

# korvex_tree_path(<path as the build recorded it> <build> <var>): the file
# relative to the tree it belongs to (a generated file relative to the build
# folder, any other relative to KORVEX_SOURCE_DIR), or empty for a file of
# neither (the system's).
function(korvex_tree_path path build var)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${build}/${path}")
  endif()
  cmake_path(NORMAL_PATH path)
  foreach(root IN ITEMS "${build}" "${KORVEX_SOURCE_DIR}")
    string(LENGTH "${root}/" length)
    string(SUBSTRING "${path}" 0 ${length} prefix)
    if(prefix STREQUAL "${root}/")
      string(SUBSTRING "${path}" ${length} -1 relative)
      set(${var} "${relative}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${var} "" PARENT_SCOPE)
endfunction()

# Script mode: the build's own records of what each object included and what
# each library brings to a link point up the table only.
if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
  foreach(needed IN ITEMS KORVEX_SOURCE_DIR KORVEX_BUILD_DIR KORVEX_NINJA)
    if(NOT ${needed})
      message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree> -DKORVEX_BUILD_DIR=<built tree> -DKORVEX_NINJA=<ninja>.")
    endif()
  endforeach()
  cmake_path(NORMAL_PATH KORVEX_SOURCE_DIR)
  string(REGEX REPLACE "/$" "" KORVEX_SOURCE_DIR "${KORVEX_SOURCE_DIR}")
  set(build "${KORVEX_BUILD_DIR}")
  cmake_path(NORMAL_PATH build)
  string(REGEX REPLACE "/$" "" build "${build}")
  set(table "${KORVEX_SOURCE_DIR}/cmake/Layers.txt")
  korvex_read_layers("${table}" folders libraries)
  set(faults 0)

  # Includes: every header the compiler read for every object of the
  # table's folders, as the compiler found it.
  korvex_build_objects("${KORVEX_NINJA}" "${build}" objects)
  set(records "${build}/layers-deps.txt")
  execute_process(COMMAND "${KORVEX_NINJA}" -C "${build}" -t deps OUTPUT_FILE "${records}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot read the dependency records of ${build}.")
  endif()
  # The system's headers are nobody's layer: only the others are read.
  file(STRINGS "${records}" lines REGEX "^[^ ]|^    [^/]|^    /[^u]|^    /u[^s]|^    /us[^r]|^    /usr[^/]")
  file(REMOVE "${records}")
  set(own -1)
  set(checked 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*): #deps [0-9]+, deps mtime [0-9]+ \\(([A-Z]+)\\)$")
      set(object "${CMAKE_MATCH_1}")
      korvex_layer_of_object("${object}" "${folders}" "${libraries}" own)
      if(own GREATER -1)
        if(CMAKE_MATCH_2 STREQUAL "VALID")
          set("recorded_${object}" TRUE)
          math(EXPR checked "${checked} + 1")
        else()
          set(own -1)  # named below as not built
        endif()
      endif()
    elseif(own GREATER -1)
      string(SUBSTRING "${line}" 4 -1 path)
      if(NOT DEFINED "layer_of_${path}")
        korvex_tree_path("${path}" "${build}" relative)
        set(theirs -1)
        if(relative)
          korvex_layer_of("${relative}" "${folders}" theirs)
        endif()
        set("layer_of_${path}" ${theirs})
        set("file_of_${path}" "${relative}")
      endif()
      if(${layer_of_${path}} GREATER own)
        set(theirs ${layer_of_${path}})
        list(GET libraries ${own} own_library)
        list(GET libraries ${theirs} their_library)
        list(GET folders ${theirs} their_folder)
        korvex_object_sources("${build}" "${object}" sources)
        list(JOIN sources ", " sources)
        message("${object}: ${own_library} includes ${file_of_${path}} of ${their_library}"
                " (${their_folder}/), which is below it in cmake/Layers.txt (compiled from ${sources})")
        math(EXPR faults "${faults} + 1")
      endif()
    endif()
  endforeach()
  # An object without a record could hide anything.
  set(unbuilt 0)
  foreach(object IN LISTS objects)
    korvex_layer_of_object("${object}" "${folders}" "${libraries}" own)
    if(own GREATER -1 AND NOT DEFINED "recorded_${object}")
      message("${object}: no record of what it includes: build the tree first")
      math(EXPR unbuilt "${unbuilt} + 1")
    endif()
  endforeach()

  # Links: what each library brings to the link of a program that links it
  # alone, as the build file gives the linker.
  file(STRINGS "${build}/build.ninja" link_lines REGEX "^build [^:]*korvex_layer_probe_|^  LINK_LIBRARIES = ")
  set(probe "")
  set(probes 0)
  foreach(line IN LISTS link_lines)
    if(line MATCHES "^build ([^:]*/)?korvex_layer_probe_([A-Za-z0-9_]+)[ :]")
      set(probe "${CMAKE_MATCH_2}")
      continue()
    endif()
    if(NOT probe)
      continue()
    endif()
    list(FIND libraries "${probe}" own)
    string(REGEX REPLACE "^  LINK_LIBRARIES = " "" line "${line}")
    separate_arguments(items UNIX_COMMAND "${line}")
    foreach(item IN LISTS items)
      set(linked "")
      if(item MATCHES "(^|/)lib([^/]+)\\.(a|so)(\\.[0-9.]+)?$")
        set(linked "${CMAKE_MATCH_2}")
      elseif(item MATCHES "^-l(.+)$")
        set(linked "${CMAKE_MATCH_1}")
      endif()
      list(FIND libraries "${linked}" theirs)
      if(linked AND theirs GREATER own)
        message("${probe} links ${linked}, which is not above it in cmake/Layers.txt (${item} on its link line)")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
    math(EXPR probes "${probes} + 1")
    set(probe "")
  endforeach()

  if(faults GREATER 0 OR unbuilt GREATER 0)
    message(FATAL_ERROR "${faults} include(s) or link(s) reach down the order of cmake/Layers.txt;"
                        " ${unbuilt} object(s) have no record.")
  endif()
  if(probes EQUAL 0)
    message(FATAL_ERROR "${build}/build.ninja holds no link line of a library of cmake/Layers.txt.")
  endif()
  message("The includes of ${checked} objects and the links of ${probes} libraries follow the order of cmake/Layers.txt.")
endif()

