#include "platform/zun/standard/Bitmap.h"

#include <algorithm>

namespace Zun {

Bitmap::Bitmap(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<uint64_t>(width) * height > kMaxPixels)
    return;
  m_width = width;
  m_height = height;
  m_pixels.assign(static_cast<size_t>(width) * height, 0);
}

uint32_t Bitmap::GetPixel(int32_t x, int32_t y) const { return Inside(x, y) ? Row(static_cast<uint32_t>(y))[x] : 0; }

void Bitmap::SetPixel(int32_t x, int32_t y, uint32_t colour) {
  if (Inside(x, y)) Row(static_cast<uint32_t>(y))[x] = colour;
}

void Bitmap::BlendPixel(int32_t x, int32_t y, uint32_t colour) {
  if (!Inside(x, y)) return;
  uint32_t& pixel = Row(static_cast<uint32_t>(y))[x];
  const uint32_t sa = ColourAlpha(colour);
  if (sa == 0) return;
  if (sa == 255) {
    pixel = colour;
    return;
  }
  // Straight alpha: out = (src * sa + dst * da * (1 - sa)) / outA, in 0..255
  // fixed point with the products kept at 255 * 255 scale.
  const uint32_t da = ColourAlpha(pixel);
  const uint32_t dWeight = da * (255 - sa);  // scale 255 * 255
  const uint32_t sWeight = sa * 255;         // scale 255 * 255
  const uint32_t total = sWeight + dWeight;  // = outA * 255
  auto mix = [&](uint8_t s, uint8_t d) {
    return static_cast<uint8_t>((s * sWeight + d * dWeight + total / 2) / total);
  };
  const uint8_t outA = static_cast<uint8_t>((total + 127) / 255);
  pixel = MakeColour(mix(ColourRed(colour), ColourRed(pixel)), mix(ColourGreen(colour), ColourGreen(pixel)),
                     mix(ColourBlue(colour), ColourBlue(pixel)), outA);
}

void Bitmap::Clear(uint32_t colour) { std::fill(m_pixels.begin(), m_pixels.end(), colour); }

}  // namespace Zun
