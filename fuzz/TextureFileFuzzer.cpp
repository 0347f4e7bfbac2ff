// The engine texture file reader of texture2dds/texture2dds and its DDS writer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "texture2dds/TextureFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  TextureFile texture;
  std::string error;
  std::vector<uint8_t> dds;
  if (ReadTextureFile(bytes, texture, error)) WriteDDS(texture, dds, error);
  return 0;
}
