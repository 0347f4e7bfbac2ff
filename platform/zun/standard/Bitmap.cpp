/*
 * Holds an image of packed pixels, or a plain block of bytes in its place, and draws on it. The
 * shapes work out their reach in 64-bit or floating-point numbers, clip it to the image and set
 * pixels through BlendPixel, boxes and circles by way of BlendSpan. Scale relies on the rectangle
 * form of Image, which maps target pixels back to spans of the source and averages them. Drawing
 * tests m_pixels for emptiness, so a bitmap prepared by InitData is left alone by the shapes and
 * copies.
 */
#include "platform/zun/standard/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace Zun {

// A refused size leaves the members untouched, which is 0 x 0 for the new bitmaps it is called on.
// The area limit is tighter than the side limit: 16384 x 4096 is exactly 2^26 pixels and passes,
// 16384 x 4097 does not.
bool Bitmap::SetSize(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<uint64_t>(width) * height > kMaxPixels)
    return false;
  m_width = width;
  m_height = height;
  return true;
}

Bitmap::Bitmap(uint32_t width, uint32_t height) {
  if (SetSize(width, height)) m_pixels.assign(static_cast<size_t>(width) * height, 0);
}

Bitmap Bitmap::ForWriting(uint32_t width, uint32_t height) {
  Bitmap bitmap;
  // resize calls the allocator's construct without arguments, which leaves the words
  // uninitialised; they must be written before they are read.
  if (bitmap.SetSize(width, height)) bitmap.m_pixels.resize(static_cast<size_t>(width) * height);
  return bitmap;
}

// Old contents go first, so a refusal leaves an empty bitmap, though with the new format. The byte
// count is limited apart from the sides, to 4 * 2^26 bytes, because the layout is the caller's and
// need not be four bytes per pixel.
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
  // InitData clears the pixels, so non-empty m_data means a byte bitmap; otherwise the pixel words
  // are viewed as bytes.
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
  // The mode has no kDrawBlend bit, so averaged pixels replace the zeros of the new image, alpha
  // included.
  out.Image(*this, BitmapRect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
            BitmapRect{0, 0, static_cast<int32_t>(m_width), static_cast<int32_t>(m_height)}, kDrawOutline);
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
  // Besides saving work, this keeps total above zero for the divisions below.
  if (sa == 0) return;
  if (sa == 255) {
    pixel = colour;
    return;
  }
  // Straight alpha: out = (src * sa + dst * da * (1 - sa)) / outA, in 0..255
  // fixed point with the products kept at 255 * 255 scale.
  const uint32_t da = ColourAlpha(pixel);
  // The old pixel counts by its own alpha, so over a fully transparent one dWeight is 0 and the
  // new colour comes through unchanged.
  const uint32_t dWeight = da * (255 - sa);  // scale 255 * 255
  const uint32_t sWeight = sa * 255;         // scale 255 * 255
  const uint32_t total = sWeight + dWeight;  // = outA * 255
  auto mix = [&](uint8_t s, uint8_t d) {
    // Adding half of total rounds to nearest. White at alpha 128 over opaque black has sWeight
    // 32640, dWeight 32385 and total 65025, so each component becomes (255 * 32640 + 32512) /
    // 65025 = 128, and outA is 255.
    return static_cast<uint8_t>((s * sWeight + d * dWeight + total / 2) / total);
  };
  const uint8_t outA = static_cast<uint8_t>((total + 127) / 255);
  pixel = MakeColour(mix(ColourRed(colour), ColourRed(pixel)), mix(ColourGreen(colour), ColourGreen(pixel)),
                     mix(ColourBlue(colour), ColourBlue(pixel)), outA);
}

void Bitmap::Clear(uint32_t colour) { std::fill(m_pixels.begin(), m_pixels.end(), colour); }

namespace {

// The largest s with s * s <= v (v >= 0).
int64_t SquareRootFloor(int64_t v) {
  // A double holds whole numbers exactly just up to 2^53, so the estimate can be off for large v;
  // the two loops correct it in integers.
  auto s = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (s > 0 && s * s > v) --s;
  while ((s + 1) * (s + 1) <= v) ++s;
  return s;
}

// Which side of the edge a -> b the point lies on (twice the signed area).
double EdgeSide(BitmapPoint a, BitmapPoint b, double x, double y) {
  // Converting before subtracting avoids int overflow for far-apart points. The sign tells the
  // side, and 0 means on the line.
  return (static_cast<double>(b.x) - a.x) * (y - a.y) - (static_cast<double>(b.y) - a.y) * (x - a.x);
}

}  // namespace

void Bitmap::BlendSpan(int64_t x0, int64_t x1, int64_t y, uint32_t colour) {
  if (y < 0 || y >= m_height) return;
  // Callers may pass ends outside the image: a span wholly outside, or one with its ends reversed,
  // leaves x0 above x1 and draws nothing.
  x0 = std::max<int64_t>(x0, 0);
  x1 = std::min<int64_t>(x1, int64_t{m_width} - 1);
  for (int64_t x = x0; x <= x1; ++x) BlendPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
}

void Bitmap::Box(const BitmapRect& rect, uint32_t colour, uint32_t mode) {
  if (rect.width <= 0 || rect.height <= 0 || IsEmpty()) return;
  // 64-bit, as left plus width can pass the int range. With x = -2 and width 5 the right column is
  // 2, and columns 0 to 2 are drawn.
  const int64_t left = rect.x, top = rect.y;
  const int64_t right = left + rect.width - 1, bottom = top + rect.height - 1;
  if (mode & kDrawFilled) {
    for (int64_t y = std::max<int64_t>(top, 0); y <= std::min<int64_t>(bottom, int64_t{m_height} - 1); ++y)
      BlendSpan(left, right, y, colour);
    return;
  }
  // Each frame pixel once, so a translucent frame has even corners.
  BlendSpan(left, right, top, colour);
  // A box one row high has the same top and bottom, and a second pass would blend it twice.
  if (bottom != top) BlendSpan(left, right, bottom, colour);
  // The side columns leave out the top and bottom rows, which already include the corners.
  for (int64_t y = std::max<int64_t>(top + 1, 0); y <= std::min<int64_t>(bottom - 1, int64_t{m_height} - 1); ++y) {
    BlendSpan(left, left, y, colour);
    if (right != left) BlendSpan(right, right, y, colour);
  }
}

void Bitmap::Line(BitmapPoint from, BitmapPoint to, uint32_t colour, uint32_t) {
  if (IsEmpty()) return;
  const int64_t dx = int64_t{to.x} - from.x, dy = int64_t{to.y} - from.y;
  // A single point has no longer axis, and the slope would divide zero by zero.
  if (dx == 0 && dy == 0) {
    BlendPixel(from.x, from.y, colour);
    return;
  }
  // One pixel per step along the longer axis, only over the steps that can
  // fall inside the image.
  const bool alongX = std::llabs(dx) >= std::llabs(dy);
  // a runs along the longer axis and b along the other, so one loop serves flat and steep lines.
  const int64_t a0 = alongX ? from.x : from.y, a1 = alongX ? to.x : to.y;
  const int64_t b0 = alongX ? from.y : from.x;
  const double slope = alongX ? static_cast<double>(dy) / static_cast<double>(dx)
                              : static_cast<double>(dx) / static_cast<double>(dy);
  const int64_t limitA = int64_t{alongX ? m_width : m_height} - 1, limitB = int64_t{alongX ? m_height : m_width};
  for (int64_t a = std::max<int64_t>(std::min(a0, a1), 0); a <= std::min(std::max(a0, a1), limitA); ++a) {
    // Computed from the start point each time, so skipping the clipped steps does not shift the
    // line. floor(v + 0.5) rounds the same way for negative offsets. From (0,0) to (4,2) the rows
    // are 0, 1, 1, 2, 2.
    const auto b = b0 + static_cast<int64_t>(std::floor(static_cast<double>(a - a0) * slope + 0.5));
    if (b < 0 || b >= limitB) continue;
    if (alongX) BlendPixel(static_cast<int32_t>(a), static_cast<int32_t>(b), colour);
    else BlendPixel(static_cast<int32_t>(b), static_cast<int32_t>(a), colour);
  }
}

void Bitmap::Circle(BitmapPoint centre, int32_t radius, uint32_t colour, uint32_t mode) {
  if (radius < 0 || IsEmpty()) return;
  const int64_t r = radius, cx = centre.x, cy = centre.y;
  // The disc holds the pixels with dx^2 + dy^2 <= r^2 + r, which rounds
  // small circles better than r^2 alone; halfWidth is its reach on a row.
  const int64_t limit = r * r + r;
  // Past the rim the reach is -1, meaning no pixels. With radius 2 the limit is 6, and the reach
  // is 2, 2 and 1 for rows 0, 1 and 2 away from the centre.
  auto halfWidth = [&](int64_t d) { return d > r ? int64_t{-1} : SquareRootFloor(limit - d * d); };
  const int64_t firstRow = std::max<int64_t>(cy - r, 0), lastRow = std::min<int64_t>(cy + r, int64_t{m_height} - 1);
  for (int64_t y = firstRow; y <= lastRow; ++y) {
    const int64_t d = std::llabs(y - cy);
    const int64_t half = halfWidth(d);
    if (mode & kDrawFilled) {
      BlendSpan(cx - half, cx + half, y, colour);
      continue;
    }
    // The outline: disc pixels with a neighbour outside, to the side or
    // towards the rim above or below.
    const int64_t from = std::min(halfWidth(d + 1) + 1, half);
    // Drawn as one span, because two would both blend the centre column.
    if (from == 0) {
      BlendSpan(cx - half, cx + half, y, colour);
    } else {
      BlendSpan(cx - half, cx - from, y, colour);
      BlendSpan(cx + from, cx + half, y, colour);
    }
  }
}

void Bitmap::Triangle(BitmapPoint a, BitmapPoint b, BitmapPoint c, uint32_t colour, uint32_t mode) {
  if (IsEmpty()) return;
  if (!(mode & kDrawFilled)) {
    Line(a, b, colour, mode);
    Line(b, c, colour, mode);
    Line(c, a, colour, mode);
    return;
  }
  const double area = EdgeSide(a, b, c.x, c.y);
  // Corners on one line enclose nothing, so the filled form draws nothing for them.
  if (area == 0) return;
  const int64_t x0 = std::max<int64_t>(std::min({a.x, b.x, c.x}), 0);
  const int64_t x1 = std::min<int64_t>(std::max({a.x, b.x, c.x}), int64_t{m_width} - 1);
  const int64_t y0 = std::max<int64_t>(std::min({a.y, b.y, c.y}), 0);
  const int64_t y1 = std::min<int64_t>(std::max({a.y, b.y, c.y}), int64_t{m_height} - 1);
  // Makes the inside positive for corners given in either turning direction.
  const double sign = area > 0 ? 1.0 : -1.0;
  for (int64_t y = y0; y <= y1; ++y) {
    // Pixels are tested at their centres against whole-number corners. For (0,0), (4,0), (0,4) the
    // centre (1.5, 2.5) lies exactly on the slanted edge and is drawn; (2.5, 2.5) is outside.
    const double py = static_cast<double>(y) + 0.5;
    for (int64_t x = x0; x <= x1; ++x) {
      const double px = static_cast<double>(x) + 0.5;
      if (sign * EdgeSide(a, b, px, py) >= 0 && sign * EdgeSide(b, c, px, py) >= 0 && sign * EdgeSide(c, a, px, py) >= 0)
        BlendPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    }
  }
}

void Bitmap::Image(const Bitmap& source, BitmapPoint at, const BitmapRect& from, uint32_t mode) {
  // Equal sizes make each source span one pixel wide, so the general form copies without
  // averaging.
  Image(source, BitmapRect{at.x, at.y, from.width, from.height}, from, mode);
}

void Bitmap::Image(const Bitmap& source, const BitmapRect& to, const BitmapRect& from, uint32_t mode) {
  if (IsEmpty() || source.IsEmpty() || to.width <= 0 || to.height <= 0 || from.width <= 0 || from.height <= 0) return;
  if (&source == this) {
    // Read from a still copy of the part that is read, so overlapping parts
    // are not read after they were written.
    const int64_t x0 = std::max<int64_t>(from.x, 0), x1 = std::min<int64_t>(int64_t{from.x} + from.width, m_width);
    const int64_t y0 = std::max<int64_t>(from.y, 0), y1 = std::min<int64_t>(int64_t{from.y} + from.height, m_height);
    if (x0 >= x1 || y0 >= y1) return;
    Bitmap still(static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
    for (int64_t y = y0; y < y1; ++y)
      std::copy_n(Row(static_cast<uint32_t>(y)) + x0, x1 - x0, still.Row(static_cast<uint32_t>(y - y0)));
    // Shifts the rectangle into the copy's coordinates while keeping any part that lay outside:
    // from.x = 5 becomes 0, from.x = -3 stays -3. The full width stays too, so the scale is the
    // same.
    const BitmapRect moved{static_cast<int32_t>(from.x - x0), static_cast<int32_t>(from.y - y0), from.width,
                           from.height};
    Image(still, to, moved, mode);
    return;
  }
  // Target pixel t of the rectangle covers the source span
  // [from + t * size / targetSize, from + (t + 1) * size / targetSize), at
  // least one pixel wide; parts of it outside the source count for nothing.
  auto span = [](int64_t t, int64_t start, int64_t size, int64_t targetSize, int64_t limit) {
    // Neighbouring spans meet without gaps when shrinking: 5 source pixels onto 2 give [0, 2) and
    // [2, 5). When enlarging, 2 onto 4 reads pixels 0, 0, 1, 1. The products of two int sizes fit
    // in 64 bits.
    const int64_t begin = start + t * size / targetSize;
    const int64_t end = std::max(begin + 1, start + (t + 1) * size / targetSize);
    return std::pair{std::max<int64_t>(begin, 0), std::min(end, limit)};
  };
  const int64_t ty0 = std::max<int64_t>(to.y, 0), ty1 = std::min<int64_t>(int64_t{to.y} + to.height, m_height);
  const int64_t tx0 = std::max<int64_t>(to.x, 0), tx1 = std::min<int64_t>(int64_t{to.x} + to.width, m_width);
  for (int64_t ty = ty0; ty < ty1; ++ty) {
    // Counted from the rectangle's own top rather than the clipped one, so a partly hidden target
    // keeps its scale and alignment.
    const auto [sy0, sy1] = span(ty - to.y, from.y, from.height, to.height, source.m_height);
    // A target row with no source behind it keeps its old pixels.
    if (sy0 >= sy1) continue;
    uint32_t* row = Row(static_cast<uint32_t>(ty));
    for (int64_t tx = tx0; tx < tx1; ++tx) {
      const auto [sx0, sx1] = span(tx - to.x, from.x, from.width, to.width, source.m_width);
      if (sx0 >= sx1) continue;
      uint32_t pixel;
      if (sy1 - sy0 == 1 && sx1 - sx0 == 1) {
        pixel = source.Row(static_cast<uint32_t>(sy0))[sx0];
      } else {
        // 64-bit sums, since a single target pixel may cover the whole source, and 2^26 pixels of
        // 255 exceed 32 bits.
        uint64_t sum[4] = {};
        for (int64_t sy = sy0; sy < sy1; ++sy) {
          const uint32_t* sourceRow = source.Row(static_cast<uint32_t>(sy));
          for (int64_t sx = sx0; sx < sx1; ++sx)
            for (int c = 0; c < 4; ++c) sum[c] += (sourceRow[sx] >> (8 * c)) & 0xFF;
        }
        // Counts the pixels left after clipping, so those outside the source do not darken the
        // average.
        const auto n = static_cast<uint64_t>((sy1 - sy0) * (sx1 - sx0));
        pixel = 0;
        // Rounds each byte to nearest: 10 and 13 give (23 + 1) / 2 = 12. An average is at most
        // 255, so no byte spills into the next.
        for (int c = 0; c < 4; ++c) pixel |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
      }
      if (mode & kDrawBlend) BlendPixel(static_cast<int32_t>(tx), static_cast<int32_t>(ty), pixel);
      else row[tx] = pixel;
    }
  }
}

}  // namespace Zun
