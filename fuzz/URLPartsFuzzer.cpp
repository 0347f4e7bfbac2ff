// Parses arbitrary text as a URL, composes it again and parses the result.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/compression/URLParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  URLParts parts;
  ParseURL(text.c_str(), parts);
  const Zun::PString formatted = FormatURL(parts);
  URLParts again;
  ParseURL(formatted.c_str(), again);
  (void)IsValidURL(again);
  return 0;
}
