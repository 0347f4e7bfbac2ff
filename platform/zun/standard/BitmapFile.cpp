#include "platform/zun/standard/BitmapFile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/zun/standard/File.h"

#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace Zun {

namespace {

uint32_t Le16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The decoder reads past the end of a TGA or BMP file as zeros, so a file
// cut short would come out with transparent black in place of its missing
// pixels. These walk the file's layout as the decoder will read it and say
// why the bytes are not all there. Values the decoder itself refuses are
// left to it.
bool TgaBytesPresent(const uint8_t* data, size_t size, uint64_t pixels, String& reason) {
  if (size < 18) {
    reason = "the header is cut short";
    return false;
  }
  const bool indexed = data[1] != 0;
  const bool runLength = data[2] >= 8;
  const uint32_t bits = data[16];
  uint64_t at = 18u + uint64_t{data[0]};
  if (at > size) {
    reason = "the identification field runs past the end of the file";
    return false;
  }
  uint64_t pixelBytes = (bits + 7) / 8;
  if (indexed) {
    // The colour map follows the identification field, after as many bytes
    // as the first entry's index; each pixel is then an index into it.
    at += Le16(data + 3) + uint64_t{Le16(data + 5)} * ((data[7] + 7u) / 8u);
    pixelBytes = bits == 8 ? 1 : 2;
  }
  if (at > size) {
    reason = "the colour map runs past the end of the file";
    return false;
  }
  if (!runLength) {
    if (pixels * pixelBytes > size - at) {
      reason = "the pixels run past the end of the file";
      return false;
    }
    return true;
  }
  // Run-length packets: a count byte, then one pixel repeated or that many
  // pixels as they are; a packet reaching past the last pixel is cut there.
  for (uint64_t done = 0; done < pixels;) {
    if (at >= size) {
      reason = "the run-length pixels run past the end of the file";
      return false;
    }
    const uint8_t packet = data[at++];
    const uint64_t count = std::min<uint64_t>(1u + (packet & 127u), pixels - done);
    const uint64_t bytes = (packet & 128u) ? pixelBytes : count * pixelBytes;
    if (bytes > size - at) {
      reason = "the run-length pixels run past the end of the file";
      return false;
    }
    at += bytes;
    done += count;
  }
  return true;
}

bool BmpBytesPresent(const uint8_t* data, size_t size, uint64_t width, uint64_t height, String& reason) {
  if (size < 30) {
    reason = "the header is cut short";
    return false;
  }
  const uint64_t offset = Le32(data + 10);
  const uint32_t headerSize = Le32(data + 14);
  const bool core = headerSize == 12;
  const uint32_t bits = core ? Le16(data + 24) : Le16(data + 28);
  const uint32_t compression = core || size < 34 ? 0 : Le32(data + 30);
  // Bit-field masks follow the short forms of the header.
  const uint64_t headerEnd =
      14u + uint64_t{headerSize} + (compression == 3 && (headerSize == 40 || headerSize == 56) ? 12u : 0u);
  if (headerEnd > size) {
    reason = "the header is cut short";
    return false;
  }
  if (offset < headerEnd) {
    reason = "the pixels start inside the header";
    return false;
  }
  // Rows are padded to four bytes; the last row's padding may be missing.
  const uint64_t rowBits = width * bits;
  const uint64_t needed = (height - 1) * ((rowBits + 31) / 32 * 4) + (rowBits + 7) / 8;
  if (offset > size || needed > size - offset) {
    reason = "the pixels run past the end of the file";
    return false;
  }
  return true;
}

// Where a JPEG's segments begin (after its start marker, which the decoder
// also finds behind fill bytes); 0 when the bytes are no JPEG.
size_t JpegSegments(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size && data[at] == 0xFF) ++at;
  return at > 0 && at < size && data[at] == 0xD8 ? at + 1 : 0;
}

// What the walk over a JPEG's segments found.
struct JpegWalk {
  bool sound = true;  // false: reason says why the decoder must not see it
  bool cut = false;   // the file ends before the image's end marker
};

// The JPEG decoder trusts the Huffman tables: it fills a table's fixed
// arrays with as many codes as its sixteen counts add up to, without a
// limit, so a table of more than 256 codes writes past them; and a scan
// that uses a table no table-definition segment defined decodes from
// arrays never filled. Every segment is looked at, in file order, before
// the decoder is let near the file (it reads the tables while it only reads
// the header, too).
JpegWalk WalkJpeg(const uint8_t* data, size_t size, String& reason) {
  JpegWalk walk;
  auto byteAt = [&](size_t at) -> uint32_t { return at < size ? data[at] : 0; };
  auto refuse = [&](const char* why) {
    reason = why;
    walk.sound = false;
    return walk;
  };
  // Tables defined so far, by class (0 DC, 1 AC) and number (0 to 3; the
  // decoder refuses others itself).
  bool defined[2][4] = {};
  bool progressive = false;
  bool ended = false;
  for (size_t at = JpegSegments(data, size); at + 1 < size;) {
    const uint8_t marker = data[at + 1];
    // Outside a segment: compressed data, byte stuffing, restarts and fill.
    if (data[at] != 0xFF || marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9) {
      ended = true;
      break;
    }
    const size_t length = byteAt(at + 2) << 8 | byteAt(at + 3);
    if (length < 2) break;
    if (length > size - at - 2) walk.cut = true;
    if (marker == 0xC2) progressive = true;
    if (marker == 0xC4) {
      // Tables follow one another while the segment's length lasts, each a
      // class byte, sixteen counts and that many codes.
      for (size_t table = at + 4; table < at + 2 + length;) {
        size_t codes = 0;
        for (size_t i = 1; i <= 16; ++i) codes += byteAt(table + i);
        if (codes > 256) return refuse("a Huffman table holds more than 256 codes");
        const uint32_t kind = byteAt(table) >> 4, number = byteAt(table) & 15;
        if (kind < 2 && number < 4 && table + 17 + codes <= std::min(size, at + 2 + length))
          defined[kind][number] = true;
        table += 17 + codes;
      }
    }
    if (marker == 0xDA) {
      // A scan: its components' table numbers, then the spectral start and
      // the successive-approximation bits. A progressive DC scan uses the DC
      // tables only at its first pass, an AC scan its AC tables only.
      const size_t components = byteAt(at + 4);
      const size_t after = at + 5 + 2 * components;
      const bool dcScan = byteAt(after) == 0;
      const bool firstPass = (byteAt(after + 2) >> 4) == 0;
      const bool usesDc = !progressive || (dcScan && firstPass);
      const bool usesAc = !progressive || !dcScan;
      for (size_t c = 0; c < components; ++c) {
        const uint32_t tables = byteAt(at + 6 + 2 * c);
        if ((usesDc && (tables >> 4) < 4 && !defined[0][tables >> 4]) ||
            (usesAc && (tables & 15) < 4 && !defined[1][tables & 15]))
          return refuse("a scan uses a Huffman table that was never defined");
      }
    }
    at += 2 + length;
  }
  if (!ended) walk.cut = true;
  return walk;
}

bool IsPng(const uint8_t* data, size_t size) {
  static const uint8_t kPng[4] = {0x89, 'P', 'N', 'G'};
  return size >= 4 && std::equal(kPng, kPng + 4, data);
}
bool IsBmp(const uint8_t* data, size_t size) { return size >= 2 && data[0] == 'B' && data[1] == 'M'; }

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A PNG's chunks up to its end chunk: the size its header chunk gives, and
// whether the file stops before the end chunk. The decoder refuses an image
// too large for it without saying so, and a file cut short with the name of
// whichever read came up short.
struct PngWalk {
  bool header = false;  // the header chunk is there whole
  uint32_t width = 0, height = 0;
  bool cut = false;
};

PngWalk WalkPng(const uint8_t* data, size_t size) {
  PngWalk walk;
  size_t at = 8;
  if (size < at) {
    walk.cut = true;
    return walk;
  }
  for (;;) {
    if (size - at < 12) {
      walk.cut = true;
      return walk;
    }
    const uint32_t length = Be32(data + at);
    if (length > size - at - 12) {
      walk.cut = true;
      return walk;
    }
    const uint8_t* type = data + at + 4;
    if (std::equal(type, type + 4, "IHDR") && length >= 8 && !walk.header) {
      walk.header = true;
      walk.width = Be32(data + at + 8);
      walk.height = Be32(data + at + 12);
    }
    if (std::equal(type, type + 4, "IEND")) return walk;
    at += 12 + size_t{length};
  }
}

bool WithinLimits(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= Bitmap::kMaxSide && height <= Bitmap::kMaxSide &&
         width * height <= Bitmap::kMaxPixels;
}
// The formats the decoder knows, less the others: TGA has no signature.
bool IsTga(const uint8_t* data, size_t size) {
  return size >= 18 && !IsPng(data, size) && !IsBmp(data, size) && JpegSegments(data, size) == 0;
}

bool PixelBytesPresent(const uint8_t* data, size_t size, uint32_t width, uint32_t height, String& reason) {
  // PNG and JPEG data say themselves where they end: the walks above tell
  // a file that stops short.
  if (IsPng(data, size)) {
    if (!WalkPng(data, size).cut) return true;
    reason = "the file is cut short";
    return false;
  }
  if (JpegSegments(data, size) != 0) return true;
  if (IsBmp(data, size)) return BmpBytesPresent(data, size, width, height, reason);
  return TgaBytesPresent(data, size, uint64_t{width} * height, reason);
}

}  // namespace

bool BitmapFile::Load(const FilePath& path, Bitmap& out, String& error) {
  File file;
  File::ClearLastFailure();
  if (!file.Open(path, File::kRead)) {
    const char* reason = File::LastFailure();
    error.Format("cannot open '%s'%s%s", path.c_str(), *reason ? ": " : "", reason);
    return false;
  }
  const int64_t length = file.Length();
  if (length <= 0 || static_cast<uint64_t>(length) > kMaxFileBytes) {
    error.Format("'%s' is empty or too large", path.c_str());
    return false;
  }
  // Read straight into unset memory: the read fills every byte or fails.
  const size_t size = static_cast<size_t>(length);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
  if (!bytes) {
    error.Format("'%s' is too large to read", path.c_str());
    return false;
  }
  if (file.Read(bytes.get(), size) != size) {
    error.Format("cannot read '%s'", path.c_str());
    return false;
  }
  if (!Decode(bytes.get(), size, out, error)) {
    String reason(error);
    error.Format("'%s': %s", path.c_str(), reason.c_str());
    return false;
  }
  return true;
}

bool BitmapFile::Decode(const void* bytes, size_t size, Bitmap& out, String& error) {
  if (size == 0 || size > kMaxFileBytes) {
    error = "image data is empty or too large";
    return false;
  }
  const auto* data = static_cast<const stbi_uc*>(bytes);
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  String reason;
  const bool jpeg = JpegSegments(data, size) != 0;
  JpegWalk walk;
  if (jpeg) walk = WalkJpeg(data, size, reason);
  if (!walk.sound) {
    error.Format("damaged image data (%s)", reason.c_str());
    return false;
  }
  // The size is checked before any pixel memory is asked for.
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    const PngWalk png = IsPng(data, size) ? WalkPng(data, size) : PngWalk();
    if (png.header && !WithinLimits(png.width, png.height))
      error = "image size is beyond the limits";
    else if (png.cut)
      error = "damaged image data (the file is cut short)";
    else
      error = "not an image in a known format";
    return false;
  }
  // A BMP whose rows are stored top-down says so by a negative height, which
  // the decoder's header reader passes on as it is; the decoder itself turns
  // such rows over.
  if (height < 0 && height != INT_MIN && IsBmp(data, size)) height = -height;
  if (width <= 0 || height <= 0 || !WithinLimits(static_cast<uint32_t>(width), static_cast<uint32_t>(height))) {
    error = "image size is beyond the limits";
    return false;
  }
  if (!PixelBytesPresent(data, size, static_cast<uint32_t>(width), static_cast<uint32_t>(height), reason)) {
    error.Format("damaged image data (%s)", reason.c_str());
    return false;
  }
  // The decoder's own channels are widened here rather than by the decoder,
  // so a large grey or colour image is not held twice at full width.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 0),
                                                   stbi_image_free);
  if (!pixels || channels < 1 || channels > 4) {
    // The decoder tries the formats in turn, and a JPEG that ends early may
    // fail without a reason of its own, leaving another format's.
    const char* why = pixels ? "unknown channel layout" : jpeg && walk.cut ? "the file is cut short" : stbi_failure_reason();
    error.Format("damaged image data (%s)", why);
    return false;
  }
  // A TGA may store its rows right to left (bit 4 of its descriptor), which
  // the decoder does not turn round.
  if (IsTga(data, size) && (data[17] & 0x10) != 0) {
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
      stbi_uc* row = pixels.get() + y * rowBytes;
      for (size_t l = 0, r = static_cast<size_t>(width) - 1; l < r; ++l, --r)
        std::swap_ranges(row + l * channels, row + (l + 1) * channels, row + r * channels);
    }
  }
  const bool alpha = channels == 2 || channels == 4;
  // Every pixel is written below.
  Bitmap image = Bitmap::ForWriting(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (image.IsEmpty()) {
    error = "image size is beyond the limits";
    return false;
  }
  const stbi_uc* p = pixels.get();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    uint32_t* row = image.Row(y);
    for (uint32_t x = 0; x < image.Width(); ++x, p += channels) {
      if (channels <= 2) row[x] = MakeColour(p[0], p[0], p[0], channels == 2 ? p[1] : 255);
      else row[x] = MakeColour(p[0], p[1], p[2], channels == 4 ? p[3] : 255);
    }
  }
  pixels.reset();
  image.SetFormat(alpha ? Bitmap::kFormatAlpha : Bitmap::kFormatNoAlpha);
  out = std::move(image);
  return true;
}

}  // namespace Zun
