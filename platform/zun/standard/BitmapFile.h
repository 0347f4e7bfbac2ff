#pragma once
// Source images of textures read into bitmaps: PNG, TGA, BMP and JPEG files,
// told apart by their bytes, not their names. The result is a 32-bit bitmap
// of format 2 when the file has an alpha channel, 3 when it has none (its
// alpha bytes are then 255).
//
// Files are outside bytes: a file larger than kMaxFileBytes, an image
// beyond the bitmap limits or damaged data gives false and a reason.

#include <cstddef>

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class BitmapFile {
 public:
  static constexpr size_t kMaxFileBytes = 256u << 20;

  static bool Load(const FilePath& path, Bitmap& out, String& error);
  static bool Decode(const void* bytes, size_t size, Bitmap& out, String& error);
};

}  // namespace Zun
