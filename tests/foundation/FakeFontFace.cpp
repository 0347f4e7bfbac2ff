/*
 * Answers font queries from a fixed setup and hands out such faces through a factory that replaces
 * the current one for its lifetime. A creation request is recorded, then refused or met with a
 * face built from the setup. Metrics, widths and drawing all read that setup, so tests can work
 * out the expected pixels.
 */
#include "FakeFontFace.h"

#include <algorithm>

bool FakeFontFace::GetMetrics(TTFontMetrics& out) {
  out.height = m_setup.height;
  out.ascent = m_setup.ascent;
  return !m_setup.metricsFail;
}

uint32_t FakeFontFace::GetCharsetInfo(uint32_t unicodeRanges[4]) {
  std::copy(m_setup.unicodeRanges, m_setup.unicodeRanges + 4, unicodeRanges);
  return m_setup.charsetResult;
}

bool FakeFontFace::GetCharWidths(uint32_t first, uint32_t last, TTFontWidths* out) {
  // Widened to 64 bits so that the default of -1 matches no character, not even 0xFFFFFFFF.
  if (static_cast<int64_t>(first) == m_setup.failWidthsOfRangeStarting) return false;
  for (uint32_t c = first; c <= last; ++c) out[c - first] = m_setup.widths(c);
  return true;
}

bool FakeFontFace::DrawCharacter(uint32_t character, TTGlyphCanvas& canvas, int32_t x, int32_t y) {
  if (m_setup.drawFails) return false;
  const TTFontWidths w = m_setup.widths(character);
  for (int32_t row = y; row < y + m_setup.height; ++row)
    for (int32_t col = x + w.leftBearing; col < x + w.leftBearing + w.width; ++col)
      if (row >= 0 && col >= 0 && row < canvas.height && col < canvas.width)
        canvas.pixels[row * canvas.width + col] = 255;
  return true;
}

ScopedFakeFontFaces::ScopedFakeFontFaces(FakeFaceSetup s)
    : setup(std::move(s)), m_previous(SetTTFontFaceFactory(this)) {}

// Puts back the factory found at construction, so nested scopes must end in reverse order.
ScopedFakeFontFaces::~ScopedFakeFontFaces() { SetTTFontFaceFactory(m_previous); }

std::unique_ptr<TTFontFace> ScopedFakeFontFaces::CreateFace(const TTFontRequest& request) {
  // Recorded before the failure check, so refused requests are listed as well.
  requests.push_back(request);
  if (failAll || std::find(failCharsets.begin(), failCharsets.end(), request.charset) != failCharsets.end())
    return nullptr;
  return std::make_unique<FakeFontFace>(setup);
}
