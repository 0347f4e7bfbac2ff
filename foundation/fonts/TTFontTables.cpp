/*
 * Maps character-set names to their Windows numbers and lists one code point range per
 * Unicode-subset bit. A lookup scans a small constant table with a compare that ignores ASCII
 * case, and a null or unknown name ends at the default set. The range rows stand in bit order, so
 * a row's index equals its bit, but the code points do not ascend: bit 8 starts at 0x2C80 and bit
 * 9 at 0x0400.
 */
#include "foundation/fonts/TTFontTables.h"

namespace {

struct CharsetName {
  // Must be spelled in lower case, because the compare folds the caller's text and not this name.
  const char* name;
  uint32_t charset;
};

// Rows may stand in any order, since the names are distinct and the scan stops at the first match.
constexpr CharsetName kCharsets[] = {
    {"ansi", 0},      {"baltic", 186},   {"big5", 136},   {"default", 1},   {"easteurope", 238},
    {"gb2312", 134},  {"greek", 161},    {"hangul", 129}, {"mac", 77},      {"oem", 255},
    {"russian", 204}, {"shiftjis", 128}, {"symbol", 2},   {"turkish", 162}, {"vietnamese", 163},
    {"johab", 130},   {"arabic", 178},   {"hebrew", 177}, {"thai", 222},
};

// Walks both strings in step and folds only `text`, so a capital in `lowerName` could never match.
// For "Big5" against "big5", B becomes b and the remaining characters agree up to both
// terminators.
bool EqualsAsciiNoCase(const char* lowerName, const char* text) {
  for (;; ++lowerName, ++text) {
    char c = *text;
    // Folding by hand keeps the result independent of the C locale; bytes outside A to Z pass
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // This test comes before the end test, so a string that is a prefix of the other fails here
    // and neither pointer runs past its terminator: "big" against "big5" compares the terminator
    // with 5 and returns false.
    if (c != *lowerName) return false;
    if (c == '\0') return true;
  }
}

}  // namespace

uint32_t LookupTTFontCharset(const char* name) {
  // The compare reads through the pointer at once, so null has to be turned away before the loop.
  if (!name) return kTTDefaultCharset;
  for (const CharsetName& entry : kCharsets)
    if (EqualsAsciiNoCase(entry.name, name)) return entry.charset;
  // A caller cannot tell an unknown name from an explicit "default", as both give 1.
  return kTTDefaultCharset;
}

// The first block of each subset bit; Basic Latin and Latin-1 without their
// control characters.
const TTUnicodeRange kTTUnicodeRanges[kTTUnicodeRangeCount] = {
    {0, 0x0020, 0x007E, "Basic Latin"},
    {1, 0x00A0, 0x00FF, "Latin-1 Supplement"},
    {2, 0x0100, 0x017F, "Latin Extended-A"},
    {3, 0x0180, 0x024F, "Latin Extended-B"},
    {4, 0x0250, 0x02AF, "IPA Extensions"},
    {5, 0x02B0, 0x02FF, "Spacing Modifier Letters"},
    {6, 0x0300, 0x036F, "Combining Diacritical Marks"},
    {7, 0x0370, 0x03FF, "Greek and Coptic"},
    {8, 0x2C80, 0x2CFF, "Coptic"},
    {9, 0x0400, 0x04FF, "Cyrillic"},
    {10, 0x0530, 0x058F, "Armenian"},
    {11, 0x0590, 0x05FF, "Hebrew"},
    {12, 0xA500, 0xA63F, "Vai"},
    {13, 0x0600, 0x06FF, "Arabic"},
    {14, 0x07C0, 0x07FF, "NKo"},
    {15, 0x0900, 0x097F, "Devanagari"},
    {16, 0x0980, 0x09FF, "Bengali"},
    {17, 0x0A00, 0x0A7F, "Gurmukhi"},
    {18, 0x0A80, 0x0AFF, "Gujarati"},
    {19, 0x0B00, 0x0B7F, "Oriya"},
    {20, 0x0B80, 0x0BFF, "Tamil"},
    {21, 0x0C00, 0x0C7F, "Telugu"},
    {22, 0x0C80, 0x0CFF, "Kannada"},
    {23, 0x0D00, 0x0D7F, "Malayalam"},
    {24, 0x0E00, 0x0E7F, "Thai"},
    {25, 0x0E80, 0x0EFF, "Lao"},
    {26, 0x10A0, 0x10FF, "Georgian"},
    {27, 0x1B00, 0x1B7F, "Balinese"},
    {28, 0x1100, 0x11FF, "Hangul Jamo"},
    {29, 0x1E00, 0x1EFF, "Latin Extended Additional"},
    {30, 0x1F00, 0x1FFF, "Greek Extended"},
    {31, 0x2000, 0x206F, "General Punctuation"},
    {32, 0x2070, 0x209F, "Superscripts and Subscripts"},
    {33, 0x20A0, 0x20CF, "Currency Symbols"},
    {34, 0x20D0, 0x20FF, "Combining Diacritical Marks for Symbols"},
    {35, 0x2100, 0x214F, "Letterlike Symbols"},
    {36, 0x2150, 0x218F, "Number Forms"},
    {37, 0x2190, 0x21FF, "Arrows"},
    {38, 0x2200, 0x22FF, "Mathematical Operators"},
    {39, 0x2300, 0x23FF, "Miscellaneous Technical"},
    {40, 0x2400, 0x243F, "Control Pictures"},
    {41, 0x2440, 0x245F, "Optical Character Recognition"},
    {42, 0x2460, 0x24FF, "Enclosed Alphanumerics"},
    {43, 0x2500, 0x257F, "Box Drawing"},
    {44, 0x2580, 0x259F, "Block Elements"},
    {45, 0x25A0, 0x25FF, "Geometric Shapes"},
    {46, 0x2600, 0x26FF, "Miscellaneous Symbols"},
    {47, 0x2700, 0x27BF, "Dingbats"},
    {48, 0x3000, 0x303F, "CJK Symbols and Punctuation"},
    {49, 0x3040, 0x309F, "Hiragana"},
    {50, 0x30A0, 0x30FF, "Katakana"},
    {51, 0x3100, 0x312F, "Bopomofo"},
    {52, 0x3130, 0x318F, "Hangul Compatibility Jamo"},
    {53, 0xA840, 0xA87F, "Phags-pa"},
    {54, 0x3200, 0x32FF, "Enclosed CJK Letters and Months"},
    {55, 0x3300, 0x33FF, "CJK Compatibility"},
    {56, 0xAC00, 0xD7A3, "Hangul Syllables"},
    {57, 0xD800, 0xDFFF, "Non-Plane 0"},
    {58, 0x10900, 0x1091F, "Phoenician"},
    {59, 0x4E00, 0x9FFF, "CJK Unified Ideographs"},
    {60, 0xE000, 0xF8FF, "Private Use Area"},
    {61, 0xF900, 0xFAFF, "CJK Compatibility Ideographs"},
    {62, 0xFB00, 0xFB4F, "Alphabetic Presentation Forms"},
    {63, 0xFB50, 0xFDFF, "Arabic Presentation Forms-A"},
    {64, 0xFE20, 0xFE2F, "Combining Half Marks"},
    {65, 0xFE30, 0xFE4F, "CJK Compatibility Forms"},
    {66, 0xFE50, 0xFE6F, "Small Form Variants"},
    {67, 0xFE70, 0xFEFE, "Arabic Presentation Forms-B"},
    {68, 0xFF00, 0xFFEF, "Halfwidth and Fullwidth Forms"},
    {69, 0xFFF0, 0xFFFD, "Specials"},
    {70, 0x0F00, 0x0FFF, "Tibetan"},
    {71, 0x0700, 0x074F, "Syriac"},
    {72, 0x0780, 0x07BF, "Thaana"},
    {73, 0x0D80, 0x0DFF, "Sinhala"},
    {74, 0x1000, 0x109F, "Myanmar"},
    {75, 0x1200, 0x137F, "Ethiopic"},
    {76, 0x13A0, 0x13FF, "Cherokee"},
    {77, 0x1400, 0x167F, "Unified Canadian Aboriginal Syllabics"},
    {78, 0x1680, 0x169F, "Ogham"},
    {79, 0x16A0, 0x16FF, "Runic"},
    {80, 0x1780, 0x17FF, "Khmer"},
    {81, 0x1800, 0x18AF, "Mongolian"},
    {82, 0x2800, 0x28FF, "Braille Patterns"},
    {83, 0xA000, 0xA48C, "Yi Syllables"},
};
