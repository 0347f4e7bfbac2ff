// Arbitrary bytes as a compiled library handed to the runtime's loader: it
// must accept a consistent library or refuse it, never read outside it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/runtime/GSLibraryImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GSRuntime::LibraryImage image;
  std::string problem;
  GSRuntime::LoadLibraryImage(std::vector<uint8_t>(data, data + size), image, problem);
  return 0;
}
