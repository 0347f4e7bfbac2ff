#pragma once
// Bitmaps to and from PNG files (8-bit RGBA), so a person can look at what a
// test drew.

#include <string>

namespace Zun {
class Bitmap;
}

bool WritePngFile(const std::string& path, const Zun::Bitmap& bitmap);
// False when the file is not a PNG that can be read.
bool ReadPngFile(const std::string& path, Zun::Bitmap& out);
