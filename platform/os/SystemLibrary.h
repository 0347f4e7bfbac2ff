#pragma once
// Shared libraries of the system opened when first needed instead of by the
// program loader at start: a library such as the TLS one costs every start
// millions of instructions of loading and binding, though most commands
// never call it.

#include <cstddef>
#include <string>

namespace OSSupport {

// A library of the system (searched as the loader searches, by its file
// name such as "libssl.so.3"), opened once for the process and never
// closed. Null when it cannot be opened; why then says so.
void* OpenSystemLibrary(const char* fileName, std::string* why = nullptr);

// A library the installation ships beside its programs, opened by its full
// path in the running program's folder: the programs carry no run path, so
// the loader never looks in that folder for the system's own libraries at
// every start. A program that does not sit beside the library (a test
// program of the build tree) finds it by the loader's search instead.
void* OpenProgramLibrary(const char* fileName, std::string* why = nullptr);

// A function or object of an opened library; null when it has none, why
// then says so.
void* SystemLibrarySymbol(void* library, const char* name, std::string* why = nullptr);

// Opens the library and finds each of count functions by name into slots,
// in order; false at the first that cannot be had, why then says which.
bool FindSystemLibraryFunctions(const char* fileName, const char* const names[], void* slots[], size_t count,
                                std::string* why);

// The same for a library already opened (null: why already says why not).
bool FindLibraryFunctions(void* library, const char* const names[], void* slots[], size_t count, std::string* why);

}  // namespace OSSupport
