#pragma once
// The font libraries (FreeType and fontconfig), opened when text is first
// drawn instead of by the program loader at every start. Include after the
// libraries' headers, in the file that calls them alone: each function it
// calls is taken from the opened library under its own name, so the calls
// read as plain calls.

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <string>

#define KORVEX_FREETYPE_FUNCTIONS(X)                                                                     \
  X(FT_Done_Face) X(FT_Get_Char_Index) X(FT_Get_First_Char) X(FT_Get_Next_Char) X(FT_Get_Sfnt_Table)     \
  X(FT_Init_FreeType) X(FT_Load_Glyph) X(FT_New_Face) X(FT_Outline_EmboldenXY) X(FT_Outline_Get_CBox)   \
  X(FT_Outline_Transform) X(FT_Render_Glyph) X(FT_Request_Size)

#define KORVEX_FONTCONFIG_FUNCTIONS(X)                                                                   \
  X(FcConfigDestroy) X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontMatch)                        \
  X(FcInitLoadConfigAndFonts) X(FcPatternAddBool) X(FcPatternAddInteger) X(FcPatternAddString)          \
  X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternGetInteger) X(FcPatternGetString)

struct FontLibraries {
#define KORVEX_FONT_MEMBER(name) decltype(&::name) name = nullptr;
  KORVEX_FREETYPE_FUNCTIONS(KORVEX_FONT_MEMBER)
  KORVEX_FONTCONFIG_FUNCTIONS(KORVEX_FONT_MEMBER)
#undef KORVEX_FONT_MEMBER
};

// Both libraries opened with every function found, or null (why says what
// failed; kept from the first try, which is not repeated).
const FontLibraries* LoadFontLibraries(std::string* why = nullptr);

// Only after LoadFontLibraries answered non-null.
const FontLibraries& Fonts();

#ifndef KORVEX_FONT_LOADER
#define FT_Done_Face (Fonts().FT_Done_Face)
#define FT_Get_Char_Index (Fonts().FT_Get_Char_Index)
#define FT_Get_First_Char (Fonts().FT_Get_First_Char)
#define FT_Get_Next_Char (Fonts().FT_Get_Next_Char)
#define FT_Get_Sfnt_Table (Fonts().FT_Get_Sfnt_Table)
#define FT_Init_FreeType (Fonts().FT_Init_FreeType)
#define FT_Load_Glyph (Fonts().FT_Load_Glyph)
#define FT_New_Face (Fonts().FT_New_Face)
#define FT_Outline_EmboldenXY (Fonts().FT_Outline_EmboldenXY)
#define FT_Outline_Get_CBox (Fonts().FT_Outline_Get_CBox)
#define FT_Outline_Transform (Fonts().FT_Outline_Transform)
#define FT_Render_Glyph (Fonts().FT_Render_Glyph)
#define FT_Request_Size (Fonts().FT_Request_Size)
#define FcConfigDestroy (Fonts().FcConfigDestroy)
#define FcConfigSubstitute (Fonts().FcConfigSubstitute)
#define FcDefaultSubstitute (Fonts().FcDefaultSubstitute)
#define FcFontMatch (Fonts().FcFontMatch)
#define FcInitLoadConfigAndFonts (Fonts().FcInitLoadConfigAndFonts)
#define FcPatternAddBool (Fonts().FcPatternAddBool)
#define FcPatternAddInteger (Fonts().FcPatternAddInteger)
#define FcPatternAddString (Fonts().FcPatternAddString)
#define FcPatternCreate (Fonts().FcPatternCreate)
#define FcPatternDestroy (Fonts().FcPatternDestroy)
#define FcPatternGetInteger (Fonts().FcPatternGetInteger)
#define FcPatternGetString (Fonts().FcPatternGetString)
#endif
