#pragma once
// Shared libraries of the system opened when first needed instead of by the
// program loader at start: a library such as the TLS one costs every start
// millions of instructions of loading and binding, though most commands
// never call it.

#include <string>

namespace OSSupport {

// A library of the system (searched as the loader searches, by its file
// name such as "libssl.so.3"), opened once for the process and never
// closed. Null when it cannot be opened; why then says so.
void* OpenSystemLibrary(const char* fileName, std::string* why = nullptr);

// A function or object of an opened library; null when it has none, why
// then says so.
void* SystemLibrarySymbol(void* library, const char* name, std::string* why = nullptr);

}  // namespace OSSupport
