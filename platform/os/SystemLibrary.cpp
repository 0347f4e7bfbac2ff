#include "platform/os/SystemLibrary.h"

#include <dlfcn.h>

namespace OSSupport {

namespace {

void TakeError(std::string* why, const char* fallback) {
  const char* error = dlerror();
  if (why) *why = error ? error : fallback;
}

}  // namespace

void* OpenSystemLibrary(const char* fileName, std::string* why) {
  void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!library) TakeError(why, "the library could not be opened");
  return library;
}

void* SystemLibrarySymbol(void* library, const char* name, std::string* why) {
  dlerror();
  void* symbol = library ? dlsym(library, name) : nullptr;
  if (!symbol) TakeError(why, "the library has no such symbol");
  return symbol;
}

}  // namespace OSSupport
