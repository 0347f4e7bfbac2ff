#pragma once
// The process-wide cache of fonts: one TTFont per face, height, character
// set and style, made on first request and kept until the cache is released.

#include <cstdint>

#include "platform/zun/standard/PString.h"

class TTFont;

struct TTFontKey {
  uint8_t bold = 0;
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t shadow = 0;
  uint8_t antialiased = 0;
  uint32_t height = 0;
  Zun::PString charset;  // null: the default character set
  Zun::PString face;
};

// The cached font for the key, else a new one made from it and cached; null
// (and nothing cached) when the font cannot be made. The cache keeps its own
// references to the key's names. Fonts stay owned by the cache.
TTFont* GetOrCreateTTFont(const TTFontKey& key);

// Destroys every cached font (process exit, tests).
void ReleaseTTFontCache();
