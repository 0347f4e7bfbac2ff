# Holds the system-call check to what counts as a call: each row of the table
# below is a line of a small tree's source outside platform/os/, checked by
# the real cmake/CheckSystemCalls.cmake. Run as
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P <this file>

cmake_minimum_required(VERSION 3.25)
if(NOT KORVEX_SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree> and -DWORK_DIR=<scratch folder>.")
endif()
set(check "${KORVEX_SOURCE_DIR}/cmake/CheckSystemCalls.cmake")
set(failures 0)

# Each row is "<source text>|<the call the check must name on line 2, or no>".
# The text goes to low/Low.cpp after a first line; the seam's own file calls
# every function at once and is never named. {sc} stands for a semicolon,
# which would split the row.
set(rows
  "  void* p = mmap(nullptr, 1, 0, 0, -1, 0)|mmap"
  "  ::copy_file_range(a, nullptr, b, nullptr, n, 0)|copy_file_range"
  "  if (flock (fd, LOCK_EX) != 0) return|flock"
  "  posix_spawn(&pid, path, nullptr, nullptr, argv, environ)|posix_spawn"
  "  x = posix_spawnp(&pid, \"p\", 0, 0, argv, env)|posix_spawnp"
  "  mallopt(M_MMAP_THRESHOLD, 1)|mallopt"
  "  if (m) madvise(p, n, MADV_HUGEPAGE)|madvise"
  "  if (::fsync(fd) != 0) return|fsync"
  "  ok = syncfs (fd) == 0|syncfs"
  "  OSSupport::MakeFileDurable(fd)|no"
  "  int a = 1, b = munmap(p, n)|munmap"
  "  const char* s = \"a\\\"b\"{sc} mmap(0, 1, 0, 0, -1, 0)|mmap"
  "  f(\"//\", mmap(0, 1, 0, 0, -1, 0))|mmap"
  "  /* a comment */ flock(fd, 2)|flock"
  "  // mmap(nullptr, size) in a comment|no"
  "  /* flock(fd) */ int x|no"
  "  int y{sc} /* a comment that goes on\n     munmap(p, n) */ int z|no"
  "  const char* s = \"flock(fd)\"|no"
  "  struct flock lock|no"
  "  MyMmap(x){sc} my_mmap(y){sc} mmapped(z)|no"
  "  posix_spawn_file_actions_init(&actions)|no"
  "  OSSupport::TryLockFile(fd)|no"
  "  char c = '(' + mallopt_level|no")
set(row 0)
foreach(entry IN LISTS rows)
  string(FIND "${entry}" "|" bar REVERSE)
  string(SUBSTRING "${entry}" 0 ${bar} line)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  string(REPLACE "{sc}" "\;" line "${line}")
  set(tree "${WORK_DIR}/case-${row}")
  file(REMOVE_RECURSE "${tree}")
  file(WRITE "${tree}/cmake/Layers.txt" "platform/os  seam\nlow  lowlib\n")
  file(WRITE "${tree}/platform/os/Seam.cpp"
       "void f() { mmap(); munmap(); madvise(); mallopt(); flock(); copy_file_range(); posix_spawn(); }\n")
  file(WRITE "${tree}/low/Low.cpp" "// first line\n${line};\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DKORVEX_SOURCE_DIR=${tree}" -P "${check}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "no")
    if(NOT result EQUAL 0)
      message("FAIL: '${line}' was refused though it calls nothing:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR NOT out MATCHES "low/Low\\.cpp:2: calls ${expected},")
    message("FAIL: '${line}' was not caught, or not by its line:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  math(EXPR row "${row} + 1")
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} line(s) were judged wrongly by the system-call check.")
endif()
message("Every call outside the seam was caught, and nothing else.")
