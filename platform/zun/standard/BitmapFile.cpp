#include "platform/zun/standard/BitmapFile.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/standard/File.h"

#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_ONLY_PNG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace Zun {

bool BitmapFile::Load(const FilePath& path, Bitmap& out, String& error) {
  File file;
  if (!file.Open(path, File::kRead)) {
    error.Format("cannot open '%s'", path.c_str());
    return false;
  }
  const int64_t length = file.Length();
  if (length <= 0 || static_cast<uint64_t>(length) > kMaxFileBytes) {
    error.Format("'%s' is empty or too large", path.c_str());
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) {
    error.Format("cannot read '%s'", path.c_str());
    return false;
  }
  if (!Decode(bytes.data(), bytes.size(), out, error)) {
    String reason(error);
    error.Format("'%s': %s", path.c_str(), reason.c_str());
    return false;
  }
  return true;
}

bool BitmapFile::Decode(const void* bytes, size_t size, Bitmap& out, String& error) {
  if (size == 0 || size > kMaxFileBytes) {
    error = "image data is empty or too large";
    return false;
  }
  const auto* data = static_cast<const stbi_uc*>(bytes);
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  // The size is checked before any pixel memory is asked for.
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) {
    error = "not an image in a known format";
    return false;
  }
  if (width <= 0 || height <= 0 || static_cast<uint32_t>(width) > Bitmap::kMaxSide ||
      static_cast<uint32_t>(height) > Bitmap::kMaxSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > Bitmap::kMaxPixels) {
    error = "image size is beyond the limits";
    return false;
  }
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) {
    error.Format("damaged image data (%s)", stbi_failure_reason());
    return false;
  }
  const bool alpha = channels == 2 || channels == 4;
  Bitmap image(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  const stbi_uc* p = pixels.get();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    uint32_t* row = image.Row(y);
    for (uint32_t x = 0; x < image.Width(); ++x, p += 4) row[x] = MakeColour(p[0], p[1], p[2], alpha ? p[3] : 255);
  }
  image.SetFormat(alpha ? Bitmap::kFormatAlpha : Bitmap::kFormatNoAlpha);
  out = std::move(image);
  return true;
}

}  // namespace Zun
