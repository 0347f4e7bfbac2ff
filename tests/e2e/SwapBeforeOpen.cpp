// Preloaded into a program under test (LD_PRELOAD), it plays another user
// who swaps a file between a program's look at it and its open: when the
// program opens an entry whose name is also a name in the folder that
// KORVEX_SWAP_BEFORE_OPEN gives, the two are first exchanged (once: the
// program's entry then stands in that folder, and a second open of the
// name exchanges them back). Every other open goes through untouched, so
// the race is won every time, without waiting on anything.

// The checked forms of open would stand in the way of the plain ones here.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

void SwapIn(int folder, const char* path) {
  const char* swaps = getenv("KORVEX_SWAP_BEFORE_OPEN");
  if (!swaps || !path) return;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  char from[4096];
  if (snprintf(from, sizeof from, "%s/%s", swaps, name) >= static_cast<int>(sizeof from)) return;
  struct stat st;
  if (lstat(from, &st) != 0) return;
  // Exchanged, so that a folder too gives way to a link.
  renameat2(AT_FDCWD, from, folder, path, RENAME_EXCHANGE);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list list) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(list, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  SwapIn(AT_FDCWD, path);
  return Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  SwapIn(AT_FDCWD, path);
  return Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  SwapIn(folder, path);
  return Next<int (*)(int, const char*, int, ...)>("openat")(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
  va_list list;
  va_start(list, flags);
  const mode_t mode = ModeOf(flags, list);
  va_end(list);
  SwapIn(folder, path);
  return Next<int (*)(int, const char*, int, ...)>("openat64")(folder, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  SwapIn(AT_FDCWD, path);
  return Next<int (*)(const char*, int)>("__open_2")(path, flags);
}

int __open64_2(const char* path, int flags) {
  SwapIn(AT_FDCWD, path);
  return Next<int (*)(const char*, int)>("__open64_2")(path, flags);
}

int __openat_2(int folder, const char* path, int flags) {
  SwapIn(folder, path);
  return Next<int (*)(int, const char*, int)>("__openat_2")(folder, path, flags);
}

int __openat64_2(int folder, const char* path, int flags) {
  SwapIn(folder, path);
  return Next<int (*)(int, const char*, int)>("__openat64_2")(folder, path, flags);
}

}  // extern "C"
