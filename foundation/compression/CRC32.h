#pragma once
// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value and
// final complement 0xFFFFFFFF): the checksum that names and checks derived
// files such as cached compiled scripts.

#include <cstddef>
#include <cstdint>

// 0 for count 0 (or null bytes).
uint32_t ComputeCRC32(const void* bytes, size_t count);
// The CRC of the text with A-Z lower-cased first (the "C" locale's tolower);
// 0 for the empty text or null.
uint32_t ComputeCRC32LowerCase(const char* text);
