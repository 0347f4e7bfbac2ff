# Holds the system calls that reach past the C library's plain file and
# thread calls to platform/os/, the one seam between the program and the
# system. Run as a script on a built tree,
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DKORVEX_BUILD_DIR=<build> -DKORVEX_NINJA=<ninja> -DKORVEX_NM=<nm>
#         -P cmake/CheckSystemCalls.cmake
# it asks each object of the folders of cmake/Layers.txt outside platform/os/
# which functions it leaves to the link (nm), and names each object that
# needs one of the functions below, with the sources it was compiled from; it
# fails when it finds one. However a call is spelt (in brackets, through a
# pointer, by a macro), the object still needs the function; syscall is the
# one door to all of them at once.

set(KORVEX_SEAM_FOLDER "platform/os")
set(KORVEX_SEAM_CALLS
    copy_file_range posix_spawn posix_spawnp flock mmap mmap64 munmap mremap madvise posix_madvise mallopt
    fsync fdatasync syncfs sync_file_range syscall)

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
  foreach(needed IN ITEMS KORVEX_SOURCE_DIR KORVEX_BUILD_DIR KORVEX_NINJA KORVEX_NM)
    if(NOT ${needed})
      message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree> -DKORVEX_BUILD_DIR=<built tree>"
                          " -DKORVEX_NINJA=<ninja> -DKORVEX_NM=<nm>.")
    endif()
  endforeach()
  include("${CMAKE_CURRENT_LIST_DIR}/CheckLayers.cmake")
  cmake_path(NORMAL_PATH KORVEX_SOURCE_DIR)
  string(REGEX REPLACE "/$" "" KORVEX_SOURCE_DIR "${KORVEX_SOURCE_DIR}")
  set(build "${KORVEX_BUILD_DIR}")
  korvex_read_layers("${KORVEX_SOURCE_DIR}/cmake/Layers.txt" folders libraries)
  list(FIND folders "${KORVEX_SEAM_FOLDER}" seam)
  korvex_build_objects("${KORVEX_NINJA}" "${build}" all_objects)
  set(objects)
  set(unbuilt 0)
  foreach(object IN LISTS all_objects)
    korvex_layer_of_object("${object}" "${folders}" "${libraries}" own)
    if(own EQUAL -1 OR own EQUAL seam)
      continue()
    endif()
    if(NOT EXISTS "${build}/${object}")
      message("${object}: not built, so not checked: build the tree first")
      math(EXPR unbuilt "${unbuilt} + 1")
      continue()
    endif()
    list(APPEND objects "${object}")
  endforeach()
  set(faults 0)
  if(objects)
    execute_process(COMMAND "${KORVEX_NM}" -A -u -P ${objects} WORKING_DIRECTORY "${build}"
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${KORVEX_NM} could not read the objects: ${error}")
    endif()
    list(JOIN KORVEX_SEAM_CALLS "|" names)
    # "<object>: <symbol> U", a versioned name as "<symbol>@<version>".
    string(REGEX MATCHALL "[^\n]+: (${names})(@[^ \n]*)? [Uw]" needed "${symbols}")
    foreach(entry IN LISTS needed)
      string(REGEX REPLACE "^(.+): ([^ @]+).*$" "\\1;\\2" parts "${entry}")
      list(GET parts 0 object)
      list(GET parts 1 name)
      korvex_object_sources("${build}" "${object}" sources)
      list(JOIN sources ", " sources)
      message("${object}: calls ${name}, which only ${KORVEX_SEAM_FOLDER}/ calls: use or add a function"
              " there (compiled from ${sources})")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endif()
  if(faults GREATER 0 OR unbuilt GREATER 0)
    message(FATAL_ERROR "${faults} system call(s) stand outside ${KORVEX_SEAM_FOLDER}/;"
                        " ${unbuilt} object(s) were not built.")
  endif()
  list(LENGTH objects count)
  if(count EQUAL 0)
    message(FATAL_ERROR "${build} holds no object outside ${KORVEX_SEAM_FOLDER}/ to check.")
  endif()
  list(JOIN KORVEX_SEAM_CALLS ", " listed)
  message("${count} objects outside ${KORVEX_SEAM_FOLDER}/ call none of ${listed}.")
endif()
