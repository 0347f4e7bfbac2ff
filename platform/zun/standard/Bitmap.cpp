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

bool Bitmap::InitData(uint32_t width, uint32_t height, Format format, size_t bytes) {
  m_pixels.clear();
  m_data.clear();
  m_width = m_height = 0;
  m_format = format;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || bytes > size_t{kMaxPixels} * 4) return false;
  m_width = width;
  m_height = height;
  m_data.assign(bytes, 0);
  return true;
}

uint8_t* Bitmap::Data() {
  return m_data.empty() ? reinterpret_cast<uint8_t*>(m_pixels.data()) : m_data.data();
}

const uint8_t* Bitmap::Data() const {
  return m_data.empty() ? reinterpret_cast<const uint8_t*>(m_pixels.data()) : m_data.data();
}

size_t Bitmap::DataSize() const { return m_data.empty() ? m_pixels.size() * 4 : m_data.size(); }

Bitmap Bitmap::Scale(uint32_t width, uint32_t height) const {
  Bitmap out(width, height);
  out.m_format = m_format;
  if (out.IsEmpty() || IsEmpty()) return out;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * m_height / height);
    const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>((uint64_t{y} + 1) * m_height / height));
    uint32_t* dest = out.Row(y);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * m_width / width);
      const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>((uint64_t{x} + 1) * m_width / width));
      uint64_t sum[4] = {};
      for (uint32_t sy = y0; sy < y1; ++sy) {
        const uint32_t* row = Row(sy);
        for (uint32_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += (row[sx] >> (8 * c)) & 0xFF;
      }
      const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
      uint32_t pixel = 0;
      for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      dest[x] = pixel;
    }
  }
  return out;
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
