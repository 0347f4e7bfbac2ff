#pragma once
// Names of the running program's own functions, read from the symbol table
// of its file. The program exports none of its functions: a table of
// exported names would keep ~800 KB of otherwise unused code alive and give
// the loader thousands of names to walk at every start, only for stack
// walks and crash reports to read.

#include <cstddef>
#include <cstdint>

namespace OSSupport {

// Maps the program's file and finds its symbol table, once for the process.
// Safe to call again; a crash handler calls it when armed, so that a later
// look-up from a signal handler allocates nothing and opens no file.
bool PrepareProgramSymbols();

// The function of the running program that holds address: its name as
// linked (not demangled; it points into the mapped file and stays valid for
// the whole run, length bytes long) and the address's offset in it. False
// when the address is not in the program or its file names no function
// there. Allocates nothing once PrepareProgramSymbols has run.
bool ProgramFunctionAt(uintptr_t address, const char** name, size_t* length, uintptr_t* offset);

// The program's file its symbols are read from (empty when it could not be
// read).
const char* ProgramFilePath();

}  // namespace OSSupport
