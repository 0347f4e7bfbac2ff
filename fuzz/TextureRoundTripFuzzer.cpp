// A texture compiled from fuzzed pixels and options, written as the engine
// texture file and read back by the file's reader: the file reads whole, and
// says the size, format, levels and alpha the compiler chose, with every
// level of the size its place in the chain gives it.
//
// The first bytes pick the image's width and height (1 to 64), the option
// set, the alpha hint and whether the image has alpha; the rest are its
// pixels, repeated to fill it.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ScratchFolder.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"
#include "texture2dds/TextureFile.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The compiler with its image given directly, as a description's load would
// give it; the options are read as a load reads them.
class Compiler : public Zun::CompressAsciiResource {
 public:
  Compiler() : CompressAsciiResource(Zun::PString("fuzz.convert-tex.txt"), nullptr) {}
  void Take(Zun::Bitmap image, Zun::Options& options, int8_t alphaHint) {
    AddSourceImage(std::move(image));
    SetOptions(&options);
    int result = 1;
    LoadTxt(result, Zun::FilePath("/nonexistent/texture.txt"));
    SetAlphaHint(alphaHint);
  }
};

const std::string& OutputPath() { return fuzz::ProcessFile("texture-round", "out.texture"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {"-Compression=auto",
                                         "-Compression=auto -AutoMip=yes",
                                         "-Compression=dxt1 -AutoMip=yes",
                                         "-Compression=dxt1a",
                                         "-Compression=dxt3 -AutoMip=yes",
                                         "-Compression=dxt5",
                                         "-Compression=none -AutoMip=yes",
                                         "-Compression=dxt1,dxt1a,dxt5 -forceOptions",
                                         "-Compression=auto -MaxTextureSize=8,4 -AutoMip=yes",
                                         ""};
  if (size < 4) return 0;
  const uint32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const uint8_t choice = data[2];
  const int8_t alphaHint = static_cast<int8_t>(data[3] % 4) - 1;
  Zun::Bitmap image(width, height);
  const uint8_t* pixels = data + 4;
  const size_t count = size - 4;
  size_t at = 0;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t p = 0xFF000000u;
      for (int i = 0; i < 4 && count; ++i, ++at) p ^= static_cast<uint32_t>(pixels[at % count]) << (8 * i);
      image.Row(y)[x] = p;
    }
  image.SetFormat(choice & 0x80 ? Zun::Bitmap::kFormatAlpha : Zun::Bitmap::kFormatNoAlpha);

  Zun::Options options(kOptions[(choice & 0x7F) % std::size(kOptions)]);
  Compiler compiler;
  compiler.Take(std::move(image), options, alphaHint);
  uint32_t storedWidth = 0, storedHeight = 0;
  compiler.GetSize(storedWidth, storedHeight);
  const uint32_t format = compiler.ChooseCompressionFormat();
  const uint32_t mips = compiler.GetNumMipLevels();
  if (!compiler.SaveToFile(Zun::FilePath(OutputPath().c_str()), nullptr)) {
    Check(!compiler.GetLastError().IsEmpty());
    return 0;
  }
  std::ifstream in(OutputPath(), std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  TextureFile texture;
  std::string error;
  Check(ReadTextureFile(bytes, texture, error));
  Check(texture.width == storedWidth && texture.height == storedHeight);
  Check(texture.format == format && texture.mipCount == mips);
  Check(texture.HasAlpha() == compiler.GetAlphaFlag());
  Check(texture.levels.size() == size_t{mips});
  for (const TextureFileLevel& level : texture.levels) {
    Check(level.slice == 0 && level.level < mips);
    Check(level.width == std::max(1u, storedWidth >> level.level) && level.height == std::max(1u, storedHeight >> level.level));
  }
  return 0;
}
