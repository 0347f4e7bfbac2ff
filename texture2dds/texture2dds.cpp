// texture2dds <texture file> <output.dds>: writes an engine texture file's
// first slice as a DirectDraw Surface, for checks by independent readers.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "texture2dds/TextureFile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: texture2dds <texture file> <output.dds>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "texture2dds: cannot open %s\n", argv[1]);
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TextureFile texture;
  std::string error;
  std::vector<uint8_t> dds;
  // Both steps finish in memory before the output is opened, so a rejected texture leaves an
  // existing output file untouched.
  if (!ReadTextureFile(bytes, texture, error) || !WriteDDS(texture, dds, error)) {
    std::fprintf(stderr, "texture2dds: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(dds.data()), static_cast<std::streamsize>(dds.size()));
  // Flushing here brings out errors still hidden by buffering; a failed open or write has already
  // marked the stream, so this one test covers those too.
  if (!out.flush()) {
    std::fprintf(stderr, "texture2dds: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %ux%u, %u levels, format %u\n", argv[1], texture.width, texture.height, texture.mipCount,
              texture.format);
  return 0;
}
