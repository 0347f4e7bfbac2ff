#pragma once
// A reader of the engine texture file ("ZURF" form "MMTF", laid out in
// platform/zun/doc/texture-file.md) and a writer of the same texture as a
// DirectDraw Surface, so that tools outside this program can check it.
// Nothing is trusted: every size and count is checked against the bytes
// there are.

#include <cstdint>
#include <string>
#include <vector>

struct TextureFileLevel {
  uint32_t slice = 0;
  uint32_t level = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitmapFormat = 0;
  std::vector<uint8_t> bytes;
};

struct TextureFile {
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t mipCount = 0;
  uint32_t format = 0;
  uint32_t flags = 0;
  uint32_t anisotropy = 0;
  uint32_t magFilter = 0;
  uint32_t minFilter = 0;
  uint32_t mipFilter = 0;
  std::vector<TextureFileLevel> levels;  // slice by slice, level 0 first

  bool HasAlpha() const { return (flags & 1) != 0; }
};

// False with a reason for anything that is not a whole, consistent file.
bool ReadTextureFile(const std::vector<uint8_t>& bytes, TextureFile& out, std::string& error);
// The first slice as DDS (DXT1, DXT3, DXT5 or 32-bit BGRA with or without
// alpha, with every level). False for a format DDS cannot carry.
bool WriteDDS(const TextureFile& texture, std::vector<uint8_t>& out, std::string& error);
