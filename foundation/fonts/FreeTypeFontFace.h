#pragma once
// The system's font faces: fontconfig chooses the face file for a request and
// FreeType measures and draws it. Bold and italic are synthesised when the
// chosen file has neither; underline and strike-out are drawn as lines.

#include "foundation/fonts/TTFontFace.h"

TTFontFaceFactory& GetFreeTypeFontFaceFactory();
