#pragma once
// The lines of a texture description (".texture.txt") that the asset
// checks read: "Primary=" and "Alpha=" at the very start of a line name
// the images (the value runs to the line's end, CR and LF left out), and
// any byte of 0x80 or more makes the description non-ANSI.
//
// The texture compiler's reader (Zun::AsciiTextureResource) is stricter:
// it refuses a whole description for one line without "=", trims values
// and ignores key case, and loads the images; the checks must instead
// judge every description however it is written, so they scan the lines
// themselves. Lines are taken whole, however long; a line ends early at a
// NUL byte, as a C text would.

#include <string>

#include "platform/zun/standard/FilePath.h"

namespace DAVLib {

struct TextureDescriptionScan {
  bool nonAnsi = false;         // a byte of 0x80 or more before a line's NUL
  bool primaryFound = false;
  std::string firstPrimary;     // the value of the first "Primary=" line
  std::string primary;          // the value of the last "Primary=" line
  std::string alpha;            // the value of the last "Alpha=" line
};

// Reads the description at path to its end; false when it cannot be opened.
bool ScanTextureDescription(const Zun::FilePath& path, TextureDescriptionScan& scan);

// Scans description bytes already in memory.
void ScanTextureDescriptionText(const char* bytes, size_t size, TextureDescriptionScan& scan);

}  // namespace DAVLib
