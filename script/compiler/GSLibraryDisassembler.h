#pragma once
// Reads a compiled library image back into text: header, every section, and
// each function's code one instruction a line from the shared instruction
// table. Used by tests and by whoever needs to see what the compiler wrote.
//
// Nothing in the image is trusted: every size, count, index and offset is
// checked against the bytes there. A byte that is no opcode, an operand past
// the end of the code, or a section that does not fit fails the read.

#include <cstddef>
#include <cstdint>
#include <string>

namespace GSCompiler {

// Appends the listing to text; false (with the reason as the last line) when
// the image is malformed.
bool DisassembleLibrary(const uint8_t* bytes, size_t length, std::string& text);

// Appends one code block's listing, one instruction a line ("%04x  mnemonic
// operands"); false at a byte that is no opcode or an operand that runs past
// the end.
bool DisassembleCode(const uint8_t* code, uint32_t length, std::string& text);

}  // namespace GSCompiler
