/*
 * Opens FreeType and fontconfig at run time and fills one table of function pointers, shared by
 * the whole process. The macro defined here keeps the header from redirecting the library names to
 * Fonts(), so that they can name the table's members in this file.
 */
#define KORVEX_FONT_LOADER
#include "foundation/fonts/FontLibraries.h"

#include <iterator>

#include "platform/os/SystemLibrary.h"

namespace {

struct Loaded {
  FontLibraries functions;
  bool complete = false;
  std::string why;

  Loaded() {
#define KORVEX_FONT_NAME(name) #name,
    static const char* const freeType[] = {KORVEX_FREETYPE_FUNCTIONS(KORVEX_FONT_NAME)};
    static const char* const fontConfig[] = {KORVEX_FONTCONFIG_FUNCTIONS(KORVEX_FONT_NAME)};
#undef KORVEX_FONT_NAME
    // One array serves both libraries, FreeType's functions first. The assignments below walk the
    // same macro lists in the same order, which is what pairs each address with its member.
    void* slots[std::size(freeType) + std::size(fontConfig)] = {};
    if (!OSSupport::FindSystemLibraryFunctions("libfreetype.so.6", freeType, slots, std::size(freeType), &why) ||
        !OSSupport::FindSystemLibraryFunctions("libfontconfig.so.1", fontConfig, slots + std::size(freeType),
                                               std::size(fontConfig), &why))
      return;
    size_t next = 0;
#define KORVEX_FONT_TAKE(name) functions.name = reinterpret_cast<decltype(functions.name)>(slots[next++]);
    KORVEX_FREETYPE_FUNCTIONS(KORVEX_FONT_TAKE)
    KORVEX_FONTCONFIG_FUNCTIONS(KORVEX_FONT_TAKE)
#undef KORVEX_FONT_TAKE
    complete = true;
  }
};

const Loaded& TheLibraries() {
  // Initialised once even with concurrent callers; a failed attempt is kept along with its reason.
  static const Loaded loaded;
  return loaded;
}

}  // namespace

const FontLibraries* LoadFontLibraries(std::string* why) {
  const Loaded& loaded = TheLibraries();
  if (!loaded.complete && why) *why = loaded.why;
  return loaded.complete ? &loaded.functions : nullptr;
}

const FontLibraries& Fonts() { return TheLibraries().functions; }
