#pragma once
// What the texture suites share: a description resource whose slices a test
// hands in directly, uncompressed TGA files for descriptions on disk, and a
// decoder of DXT1 blocks to read compressed levels back.

#include <cstdint>
#include <string>

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"

namespace texture_test {

// A compiler with its slices given by the test (no description file).
class TestTexture : public Zun::CompressAsciiResource {
 public:
  TestTexture() : CompressAsciiResource(Zun::PString("test.convert-tex.txt"), nullptr) {}
  void AddSlice(Zun::Bitmap image) { AddSourceImage(std::move(image)); }
  // Reads the options as a load does; with no description file there the
  // load itself fails, and the slices stay the test's.
  void ReadOptions(Zun::Options& options) {
    SetOptions(&options);
    int result = 1;
    LoadTxt(result, Zun::FilePath("/nonexistent/texture.txt"));
  }
};

inline Zun::Bitmap Solid(uint32_t width, uint32_t height, uint32_t colour,
                         Zun::Bitmap::Format format = Zun::Bitmap::kFormatAlpha) {
  Zun::Bitmap image(width, height);
  image.Clear(colour);
  image.SetFormat(format);
  return image;
}

// An uncompressed, top-down 32-bit TGA of the image.
inline std::string TgaBytes(const Zun::Bitmap& image) {
  std::string out(18, '\0');
  out[2] = 2;
  out[12] = static_cast<char>(image.Width() & 0xFF);
  out[13] = static_cast<char>(image.Width() >> 8);
  out[14] = static_cast<char>(image.Height() & 0xFF);
  out[15] = static_cast<char>(image.Height() >> 8);
  out[16] = 32;
  out[17] = 0x28;  // eight alpha bits, top-left origin
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      const uint32_t p = image.Row(y)[x];
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(p >> (8 * i)));
    }
  return out;
}

// The 16 colours of one DXT1 block (BGRA words, alpha 0 for the
// transparent index of a three-colour block), row by row.
inline void DecodeDXT1Block(const uint8_t* block, uint32_t (&out)[16]) {
  const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
  auto expand = [](uint32_t c, int channel) -> uint32_t {
    if (channel == 0) return ((c & 31) * 255 + 15) / 31;
    if (channel == 1) return (((c >> 5) & 63) * 255 + 31) / 63;
    return (((c >> 11) & 31) * 255 + 15) / 31;
  };
  uint32_t palette[4][3];
  for (int ch = 0; ch < 3; ++ch) {
    const uint32_t a = expand(c0, ch), b = expand(c1, ch);
    palette[0][ch] = a;
    palette[1][ch] = b;
    palette[2][ch] = c0 > c1 ? (2 * a + b) / 3 : (a + b) / 2;
    palette[3][ch] = c0 > c1 ? (a + 2 * b) / 3 : 0;
  }
  const uint32_t bits = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    const uint32_t index = (bits >> (2 * i)) & 3;
    const uint32_t alpha = (c0 <= c1 && index == 3) ? 0 : 255;
    out[i] = Zun::MakeColour(static_cast<uint8_t>(palette[index][2]), static_cast<uint8_t>(palette[index][1]),
                             static_cast<uint8_t>(palette[index][0]), static_cast<uint8_t>(alpha));
  }
}

inline bool Near(uint32_t a, uint32_t b, int tolerance) {
  for (int i = 0; i < 32; i += 8) {
    const int d = static_cast<int>((a >> i) & 0xFF) - static_cast<int>((b >> i) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

}  // namespace texture_test
