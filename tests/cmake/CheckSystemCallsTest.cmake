# Holds the system-call check to what counts as a call: each row of the table
# below is the source of a library of its own in a small project, built, and
# checked by the real cmake/CheckSystemCalls.cmake reading the build. Run as
#   cmake -DKORVEX_SOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -DKORVEX_NINJA=<ninja> -DKORVEX_NM=<nm>
#         -P <this file>

cmake_minimum_required(VERSION 3.25)
if(NOT KORVEX_SOURCE_DIR OR NOT WORK_DIR OR NOT KORVEX_NINJA OR NOT KORVEX_NM)
  message(FATAL_ERROR "Give -DKORVEX_SOURCE_DIR=<tree>, -DWORK_DIR=<scratch folder>, -DKORVEX_NINJA=<ninja>"
                      " and -DKORVEX_NM=<nm>.")
endif()
set(check "${KORVEX_SOURCE_DIR}/cmake/CheckSystemCalls.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/RowsTree.cmake")
set(failures 0)

# Each row is "<source text>|<the function the check must name, or no>". The
# text follows the system's headers in row<n>/Row.cpp ({sc} a semicolon, {nl}
# a line break); the seam's own file calls the functions and is never named,
# and seam_sync is its function.
set(rows
  "void f(int fd) { fsync(fd){sc} }|fsync"
  "void f(int fd) { ::fsync(fd){sc} }|fsync"
  "void f(int fd) { (fsync)(fd){sc} }|fsync"
  "void f(int fd) { (::fsync) (fd){sc} }|fsync"
  "int (*volatile sync_it)(int) = &fsync{sc}|fsync"
  "void f(int fd) { auto p = fsync{sc} p(fd){sc} }|fsync"
  "#define SYNC fsync{nl}void f(int fd) { SYNC(fd){sc} }|fsync"
  "#define CALL(name, ...) name(__VA_ARGS__){nl}void f(int fd) { CALL(fdatasync, fd){sc} }|fdatasync"
  "void f(int fd) { f\\{nl}sync(fd){sc} }|fsync"
  "void f(int fd) { syscall(SYS_fsync, fd){sc} }|syscall"
  "void f(int fd) { syscall(SYS_gettid){sc} (void)fd{sc} }|syscall"
  "void* f() { return mmap(nullptr, 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0){sc} }|mmap"
  "void f(void* p) { munmap(p, 1){sc} }|munmap"
  "void f(void* p) { madvise(p, 1, MADV_DONTNEED){sc} }|madvise"
  "void f(int a, int b) { copy_file_range(a, nullptr, b, nullptr, 1, 0){sc} }|copy_file_range"
  "void f(int fd) { flock(fd, LOCK_EX){sc} }|flock"
  "void f(pid_t* pid, char** argv) { posix_spawn(pid, \"x\", nullptr, nullptr, argv, nullptr){sc} }|posix_spawn"
  "void f() { mallopt(M_MMAP_THRESHOLD, 1){sc} }|mallopt"
  "void f(int fd) { syncfs(fd){sc} }|syncfs"
  "void f(int fd) { seam_sync(fd){sc} }|no"
  "// fsync(fd) in a comment{nl}void f() {}|no"
  "const char* s = \"fsync(fd)\"{sc}|no"
  "struct flock lock{sc}|no"
  "void my_mmap() {} void f() { my_mmap(){sc} }|no"
  "void f(int fd) { close(fd){sc} }|no")

set(tree "${WORK_DIR}/rows")
file(REMOVE_RECURSE "${tree}")
set(headers "#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
void seam_sync(int fd){sc}
")
string(ASCII 59 semicolon)
string(REPLACE "{sc}" "${semicolon}" headers "${headers}")
set(seam "void seam_sync(int fd) { fsync(fd){sc} mmap(nullptr, 1, 0, 0, -1, 0){sc} syscall(SYS_gettid){sc} }\n")
string(REPLACE "{sc}" "${semicolon}" seam "${seam}")
file(WRITE "${tree}/platform/os/Seam.cpp" "${headers}${seam}")
set(table "platform/os  seam\n")
set(lists "cmake_minimum_required(VERSION 3.25)
project(system_call_rows CXX)
add_library(seam STATIC platform/os/Seam.cpp)
")
set(row 0)
foreach(entry IN LISTS rows)
  korvex_row_parts("${entry}" text expected)
  string(APPEND table "row${row}  row${row}lib\n")
  file(WRITE "${tree}/row${row}/Row.cpp" "${headers}${text}\n")
  string(APPEND lists "add_library(row${row}lib STATIC row${row}/Row.cpp)\n")
  math(EXPR row "${row} + 1")
endforeach()
korvex_check_rows_tree("${tree}" "${table}" "${lists}" "${check}" out result)
if(result EQUAL 0)
  message("FAIL: the check passed a tree with calls outside the seam:\n${out}")
  math(EXPR failures "${failures} + 1")
endif()
if(out MATCHES "seam\\.dir")
  message("FAIL: the seam's own calls were named")
  math(EXPR failures "${failures} + 1")
endif()
set(row 0)
foreach(entry IN LISTS rows)
  korvex_row_parts("${entry}" text expected)
  if(expected STREQUAL "no")
    if(out MATCHES "row${row}lib\\.dir")
      message("FAIL: row ${row} '${text}' was refused though it calls nothing of the seam's")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(NOT out MATCHES "CMakeFiles/row${row}lib\\.dir/row${row}/Row\\.cpp\\.o: calls ${expected}, ")
    message("FAIL: row ${row} '${text}' was not caught as a call of ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
  math(EXPR row "${row} + 1")
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} row(s) were judged wrongly by the system-call check; it said:\n${out}")
endif()
message("Every call outside the seam was caught, and nothing else.")
