// Texture sources: the bytes as an image file (every decoder the
// description's images go through) and as a texture description.

#include <cstddef>
#include <cstdint>

#include "platform/zun/resource/AsciiTextureResource.h"
#include "platform/zun/standard/BitmapFile.h"

namespace {

class Description : public Zun::AsciiTextureResource {
 public:
  Description() : AsciiTextureResource(Zun::PString("fuzz.convert-tex.txt"), nullptr) {}
  ~Description() override = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zun::Bitmap image;
  Zun::String error;
  if (Zun::BitmapFile::Decode(data, size, image, error) && image.Width() * image.Height() == 0) __builtin_trap();
  Description description;
  description.LoadDescriptionText(reinterpret_cast<const char*>(data), size, Zun::FilePath("/nonexistent/texture.txt"));
  return 0;
}
