#pragma once
// The engine bitmap (Zun::Bitmap): a top-down image of 32-bit pixels. A pixel
// is one packed word whose bytes in memory are blue, green, red, alpha, the
// layout of a 32-bit device-independent bitmap; colours are passed in the
// same packed form. Alpha is straight (not premultiplied).
//
// Pixel operations clip: a position outside the image is ignored on writes
// and reads as 0. A requested size beyond the limits below gives an empty
// (0 x 0) bitmap rather than an unbounded allocation.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zun {

// Packs a colour from its components.
constexpr uint32_t MakeColour(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  return static_cast<uint32_t>(alpha) << 24 | static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
         blue;
}
constexpr uint8_t ColourAlpha(uint32_t c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t ColourRed(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t ColourGreen(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t ColourBlue(uint32_t c) { return static_cast<uint8_t>(c); }

class Bitmap {
 public:
  static constexpr uint32_t kMaxSide = 16384;
  static constexpr uint32_t kMaxPixels = 1u << 26;

  Bitmap() = default;
  // Every pixel 0 (transparent black); empty when either side is 0 or the
  // size is beyond the limits.
  Bitmap(uint32_t width, uint32_t height);

  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  bool IsEmpty() const { return m_pixels.empty(); }

  // Row y (0 at the top) of Width() pixels; y must be inside the image.
  uint32_t* Row(uint32_t y) { return m_pixels.data() + static_cast<size_t>(y) * m_width; }
  const uint32_t* Row(uint32_t y) const { return m_pixels.data() + static_cast<size_t>(y) * m_width; }

  uint32_t GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, uint32_t colour);
  // Draws colour over the pixel by its alpha ("source over").
  void BlendPixel(int32_t x, int32_t y, uint32_t colour);
  // Sets every pixel.
  void Clear(uint32_t colour);

 private:
  bool Inside(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && static_cast<uint32_t>(x) < m_width && static_cast<uint32_t>(y) < m_height;
  }

  uint32_t m_width = 0;
  uint32_t m_height = 0;
  std::vector<uint32_t> m_pixels;
};

}  // namespace Zun
