#pragma once
// The engine bitmap (Zun::Bitmap): a top-down image of 32-bit pixels. A pixel
// is one packed word whose bytes in memory are blue, green, red, alpha, the
// layout of a 32-bit device-independent bitmap; colours are passed in the
// same packed form. Alpha is straight (not premultiplied).
//
// Pixel operations clip: a position outside the image is ignored on writes
// and reads as 0. A requested size beyond the limits below gives an empty
// (0 x 0) bitmap rather than an unbounded allocation.
//
// Drawing: shapes (boxes, lines, circles, triangles) are drawn over what is
// there by their colour's alpha (BlendPixel). Mode bit kDrawFilled fills a
// box, circle or triangle; without it the shape's one-pixel outline is
// drawn; lines ignore the mode. Image copies replace pixels unless the mode
// has kDrawBlend, which draws the source over them. Every operation works
// only on the pixels it can reach inside the image, so the coordinates may
// be anything an int holds without costing more than the image's own size.
//
// Besides its pixels a bitmap carries a format word: 2 (32-bit with alpha,
// the default), 3 (32-bit whose alpha byte carries nothing), 1 (the
// alternative uncompressed layout) or 5 (raw compressed blocks). A format-5
// bitmap made with InitData holds only bytes (Data, DataSize); the pixel
// operations see an empty image.

#include <cstddef>
#include <cstdint>
#include <vector>
#include <memory>
#include <new>
#include <utility>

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

// A rectangle of pixels: left, top, width and height. One with a width or
// height of 0 or less holds no pixels.
struct BitmapRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct BitmapPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class Bitmap {
 public:
  enum DrawMode : uint32_t { kDrawOutline = 0, kDrawFilled = 1, kDrawBlend = 4 };

  enum Format : uint32_t { kFormatNone = 0, kFormatAlternate = 1, kFormatAlpha = 2, kFormatNoAlpha = 3, kFormatBlocks = 5 };

  static constexpr uint32_t kMaxSide = 16384;
  static constexpr uint32_t kMaxPixels = 1u << 26;

  Bitmap() = default;
  // Every pixel 0 (transparent black); empty when either side is 0 or the
  // size is beyond the limits.
  Bitmap(uint32_t width, uint32_t height);
  // The same size rule, the pixels left unset: for a caller that writes
  // every one of them (a decoder), which would otherwise pay for filling a
  // large image twice.
  static Bitmap ForWriting(uint32_t width, uint32_t height);

  // A bitmap of width x height that holds bytes of data (format 5, or any
  // format whose bytes the caller lays out); false, and empty, when the size
  // or the byte count is beyond the limits.
  bool InitData(uint32_t width, uint32_t height, Format format, size_t bytes);

  Format GetFormat() const { return m_format; }
  void SetFormat(Format format) { m_format = format; }
  // The image's bytes: the pixels, or the data of InitData.
  uint8_t* Data();
  const uint8_t* Data() const;
  size_t DataSize() const;

  // A new bitmap of the given size and this one's format with every
  // destination pixel the box average of the source pixels it covers (each
  // byte averaged on its own); empty for a data-only bitmap or a bad size.
  Bitmap Scale(uint32_t width, uint32_t height) const;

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

  void Box(const BitmapRect& rect, uint32_t colour, uint32_t mode);
  // Both end points included.
  void Line(BitmapPoint from, BitmapPoint to, uint32_t colour, uint32_t mode);
  // The pixels within radius of the centre (a negative radius draws nothing,
  // 0 one pixel).
  void Circle(BitmapPoint centre, int32_t radius, uint32_t colour, uint32_t mode);
  // Filled: the pixels whose centres lie inside or on the edges; outline:
  // the three edges as lines.
  void Triangle(BitmapPoint a, BitmapPoint b, BitmapPoint c, uint32_t colour, uint32_t mode);
  // Copies the part `from` of source with its top-left at (x, y), unscaled.
  void Image(const Bitmap& source, BitmapPoint at, const BitmapRect& from, uint32_t mode);
  // Draws the part `from` of source into the rectangle `to`: each target
  // pixel takes the average of the source pixels it covers (one, when the
  // copy enlarges). Source may be this bitmap; rectangles may overlap.
  void Image(const Bitmap& source, const BitmapRect& to, const BitmapRect& from, uint32_t mode);

 private:
  bool Inside(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && static_cast<uint32_t>(x) < m_width && static_cast<uint32_t>(y) < m_height;
  }
  // Blends the pixels [x0, x1] of row y, each end clipped to the image.
  void BlendSpan(int64_t x0, int64_t x1, int64_t y, uint32_t colour);

  uint32_t m_width = 0;
  uint32_t m_height = 0;
  Format m_format = kFormatAlpha;
  // Grows without value-initialising, so ForWriting leaves pixels unset;
  // everything else sets them explicitly.
  template <typename T>
  struct UnsetAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
      using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) {}
    template <typename U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  // Checks the size against the limits and sets it; false (and empty) when
  // it is beyond them.
  bool SetSize(uint32_t width, uint32_t height);

  std::vector<uint32_t, UnsetAllocator<uint32_t>> m_pixels;
  std::vector<uint8_t> m_data;
};

}  // namespace Zun
