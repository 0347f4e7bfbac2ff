/*
 * Converts between packed bitmap pixels and PNG files with libpng's simplified API. Both
 * directions go through a byte vector in R, G, B, A order, so the files do not depend on how a
 * colour is packed into its word.
 */
#include "PngFile.h"

#include <png.h>

#include <vector>

#include "platform/zun/standard/Bitmap.h"

bool WritePngFile(const std::string& path, const Zun::Bitmap& bitmap) {
  if (bitmap.IsEmpty()) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = bitmap.Width();
  image.height = bitmap.Height();
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba;
  // The cast comes first so that the product is formed in size_t and not in 32 bits.
  rgba.reserve(static_cast<size_t>(bitmap.Width()) * bitmap.Height() * 4);
  for (uint32_t y = 0; y < bitmap.Height(); ++y)
    for (uint32_t x = 0; x < bitmap.Width(); ++x) {
      const uint32_t p = bitmap.Row(y)[x];
      rgba.insert(rgba.end(), {Zun::ColourRed(p), Zun::ColourGreen(p), Zun::ColourBlue(p), Zun::ColourAlpha(p)});
    }
  return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

bool ReadPngFile(const std::string& path, Zun::Bitmap& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out = Zun::Bitmap(image.width, image.height);
  if (out.IsEmpty()) return false;
  const uint8_t* p = rgba.data();
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x, p += 4) out.Row(y)[x] = Zun::MakeColour(p[0], p[1], p[2], p[3]);
  return true;
}
