#pragma once
// A font face of made-up, fully known measurements for TTFont tests: every
// covered character has the bearings and width the test sets, and draws as
// a solid block across its black box.

#include <functional>
#include <memory>
#include <vector>

#include "foundation/fonts/TTFontFace.h"

struct FakeFaceSetup {
  int32_t height = 12;
  int32_t ascent = 9;
  uint32_t unicodeRanges[4] = {1, 0, 0, 0};  // Basic Latin
  bool metricsFail = false;
  bool drawFails = false;
  uint32_t charsetResult = 0;
  int32_t failWidthsOfRangeStarting = -1;  // GetCharWidths fails for this first character
  std::function<TTFontWidths(uint32_t)> widths = [](uint32_t) { return TTFontWidths{1, 5, 1}; };
};

class FakeFontFace : public TTFontFace {
 public:
  explicit FakeFontFace(const FakeFaceSetup& setup) : m_setup(setup) {}
  bool GetMetrics(TTFontMetrics& out) override;
  uint32_t GetCharsetInfo(uint32_t unicodeRanges[4]) override;
  bool GetCharWidths(uint32_t first, uint32_t last, TTFontWidths* out) override;
  bool DrawCharacter(uint32_t character, TTGlyphCanvas& canvas, int32_t x, int32_t y) override;

 private:
  FakeFaceSetup m_setup;
};

// Installs itself as the face factory while it lives. Creation fails for
// the character sets listed in failCharsets (every set when failAll).
class ScopedFakeFontFaces : public TTFontFaceFactory {
 public:
  explicit ScopedFakeFontFaces(FakeFaceSetup setup = {});
  ~ScopedFakeFontFaces() override;
  std::unique_ptr<TTFontFace> CreateFace(const TTFontRequest& request) override;

  FakeFaceSetup setup;
  std::vector<uint32_t> failCharsets;
  bool failAll = false;
  std::vector<TTFontRequest> requests;

 private:
  TTFontFaceFactory* m_previous;
};
