#pragma once
// The seam between TTFont and the font machinery of the system: a factory
// that makes a face from a request (face name, height, style, character set)
// and the four things TTFont asks of a face: its metrics, its character set
// and Unicode coverage, the bearings and widths of a character range, and
// one character drawn into a coverage canvas. The process uses the FreeType
// and fontconfig implementation unless a test installs another factory.

#include <cstdint>
#include <memory>
#include <string>

// Bearings and black-box width of one glyph, in pixels: the pen moves by
// leftBearing, the ink is width wide, then the pen moves by rightBearing.
struct TTFontWidths {
  int32_t leftBearing = 0;
  int32_t width = 0;
  int32_t rightBearing = 0;

  int32_t Total() const { return leftBearing + width + rightBearing; }
};

struct TTFontRequest {
  std::string face;  // UTF-8; empty asks for the system's default face
  // > 0: height of the character cell (ascent + descent); < 0: the em
  // height; 0: a default size.
  int32_t height = 0;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  bool antialiased = false;
  uint32_t charset = 1;
};

struct TTFontMetrics {
  int32_t height = 0;  // ascent + descent
  int32_t ascent = 0;
};

// An 8-bit coverage image (0 nothing, 255 full ink), rows of `width` bytes.
struct TTGlyphCanvas {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

class TTFontFace {
 public:
  virtual ~TTFontFace() = default;
  virtual bool GetMetrics(TTFontMetrics& out) = 0;
  // The face's character set (1 means none could be had) and the four words
  // of its Unicode-subset coverage bits.
  virtual uint32_t GetCharsetInfo(uint32_t unicodeRanges[4]) = 0;
  // Fills last - first + 1 records.
  virtual bool GetCharWidths(uint32_t first, uint32_t last, TTFontWidths* out) = 0;
  // Draws one character (with the face's underline and strike-out) with its
  // pen origin at x and the top of its character cell at y; ink outside the
  // canvas is dropped. Coverage is combined by maximum.
  virtual bool DrawCharacter(uint32_t character, TTGlyphCanvas& canvas, int32_t x, int32_t y) = 0;
};

class TTFontFaceFactory {
 public:
  virtual ~TTFontFaceFactory() = default;
  // Null when no face can be made.
  virtual std::unique_ptr<TTFontFace> CreateFace(const TTFontRequest& request) = 0;
};

// The factory faces are made by; installing null restores the system's.
// Returns the one installed before. The caller keeps ownership.
TTFontFaceFactory* SetTTFontFaceFactory(TTFontFaceFactory* factory);
TTFontFaceFactory& GetTTFontFaceFactory();
