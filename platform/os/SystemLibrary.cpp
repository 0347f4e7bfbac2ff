/*
 * Wraps dlopen, dlsym and dlerror so that a caller gets a handle or a table of function pointers,
 * or else a readable reason. The Find functions build on SystemLibrarySymbol, and each failure in
 * dlopen or dlsym passes through TakeError.
 */
#include "platform/os/SystemLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/os/Process.h"

namespace OSSupport {

namespace {

void TakeError(std::string* why, const char* fallback) {
  // dlerror clears the message it returns, so it is called once and its result kept.
  const char* error = dlerror();
  if (why) *why = error ? error : fallback;
}

}  // namespace

void* OpenSystemLibrary(const char* fileName, std::string* why) {
  void* library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!library) TakeError(why, "the library could not be opened");
  return library;
}

void* OpenProgramLibrary(const char* fileName, std::string* why) {
  std::string path;
  if (GetExecutablePath(path)) {
    // Keeps the slash: "/opt/app/bin/tool" becomes "/opt/app/bin/".
    path.erase(path.rfind('/') + 1);
    path += fileName;
    if (access(path.c_str(), F_OK) == 0) return OpenSystemLibrary(path.c_str(), why);
  }
  return OpenSystemLibrary(fileName, why);
}

void* SystemLibrarySymbol(void* library, const char* name, std::string* why) {
  // Drops any message left by an earlier call, so a failure below reports its own.
  dlerror();
  void* symbol = library ? dlsym(library, name) : nullptr;
  if (!symbol) TakeError(why, "the library has no such symbol");
  return symbol;
}

bool FindSystemLibraryFunctions(const char* fileName, const char* const names[], void* slots[], size_t count,
                                std::string* why) {
  return FindLibraryFunctions(OpenSystemLibrary(fileName, why), names, slots, count, why);
}

bool FindLibraryFunctions(void* library, const char* const names[], void* slots[], size_t count, std::string* why) {
  if (!library) return false;
  for (size_t i = 0; i < count; ++i) {
    slots[i] = SystemLibrarySymbol(library, names[i], why);
    // The failing slot is left null and the slots after it untouched.
    if (!slots[i]) return false;
  }
  return true;
}

}  // namespace OSSupport
