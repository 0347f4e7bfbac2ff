/*
 * Keeps one font per distinct request and hands out the same pointer to later callers. Lookup and
 * creation happen under one lock, so two threads asking for the same key cannot both build it. The
 * cache owns the fonts: a returned pointer is valid until ReleaseTTFontCache or the cache's
 * destruction at exit.
 */
#include "foundation/fonts/TTFontCache.h"

#include <memory>
#include <mutex>

#include "foundation/containers/ChunkList.h"
#include "foundation/fonts/TTFont.h"

namespace {

struct Entry {
  TTFontKey key;
  TTFont* font = nullptr;
};

class FontCache {
 public:
  ~FontCache() { Clear(); }

  // Takes the lock itself, so a caller must not already hold it.
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    fonts.ForEach([](Entry& e) {
      delete e.font;
      e.font = nullptr;
    });
    fonts.Clear();
  }

  std::mutex lock;
  ChunkList<Entry, 16> fonts;
};

FontCache& Cache() {
  static FontCache cache;
  return cache;
}

// Each field that affects the font must be compared here, or different requests would share one.
bool SameKey(const TTFontKey& a, const TTFontKey& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strikeOut == b.strikeOut &&
         a.shadow == b.shadow && a.antialiased == b.antialiased && a.height == b.height && a.charset == b.charset &&
         a.face == b.face;
}

uint8_t StyleFlags(const TTFontKey& key) {
  uint8_t flags = 0;
  if (key.bold) flags |= kTTFontBold;
  if (key.underline) flags |= kTTFontUnderline;
  if (key.italic) flags |= kTTFontItalic;
  if (key.strikeOut) flags |= kTTFontStrikeOut;
  if (key.shadow) flags |= kTTFontShadow;
  if (key.antialiased) flags |= kTTFontAntialiased;
  return flags;
}

}  // namespace

TTFont* GetOrCreateTTFont(const TTFontKey& key) {
  FontCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.lock);
  auto found = cache.fonts.FindIf([&](const Entry& e) { return SameKey(e.key, key); });
  if (!found.AtEnd()) return found.item->font;

  auto font = std::make_unique<TTFont>();
  // A failed font is not stored, so the next request tries again.
  if (!font->Init(key.charset.IsNull() ? nullptr : key.charset.c_str(), key.face.c_str(),
                  static_cast<int32_t>(key.height), StyleFlags(key)))
    return nullptr;
  return cache.fonts.Append(Entry{key, font.release()})->font;
}

void ReleaseTTFontCache() { Cache().Clear(); }
