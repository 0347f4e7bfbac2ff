/*
 * Holds one atomic factory pointer; lookups use the installed factory, or the FreeType one while
 * the pointer is null.
 */
#include "foundation/fonts/TTFontFace.h"

#include <atomic>

#include "foundation/fonts/FreeTypeFontFace.h"

namespace {
std::atomic<TTFontFaceFactory*> g_installed{nullptr};
}

TTFontFaceFactory* SetTTFontFaceFactory(TTFontFaceFactory* factory) { return g_installed.exchange(factory); }

TTFontFaceFactory& GetTTFontFaceFactory() {
  TTFontFaceFactory* installed = g_installed.load();
  return installed ? *installed : GetFreeTypeFontFaceFactory();
}
