#include "render/textures/TextureCompress.h"

#include <nvtt/nvtt.h>

#include <algorithm>
#include <cstring>

#include "platform/zun/resource/AsciiTextureResource.h"
#include "render/textures/DXT1BlockRepair.h"
#include "render/textures/TextureCompressHandlers.h"

namespace Zun {

namespace {

void ForEachNonzeroPixel(Bitmap& image, uint32_t keep, uint32_t set) {
  for (uint32_t y = 0; y < image.Height(); ++y) {
    uint32_t* row = image.Row(y);
    for (uint32_t x = 0; x < image.Width(); ++x)
      if (row[x] != 0) row[x] = (row[x] & keep) | set;
  }
}

bool UncompressedChain(const Bitmap& source, TextureCompress& list, Bitmap::Format format) {
  auto level = std::make_unique<Bitmap>(source);
  level->SetFormat(format);
  for (;;) {
    const uint32_t width = level->Width(), height = level->Height();
    Bitmap* previous = level.get();
    list.Append(std::move(level));
    if (width <= 1 && height <= 1) return true;
    level = std::make_unique<Bitmap>(previous->Scale(std::max(width / 2, 1u), std::max(height / 2, 1u)));
    if (level->IsEmpty()) return false;
  }
}

// One run of the texture library over the source with the texture's
// options, into one bitmap of raw bytes per level.
struct LibraryPass {
  const Bitmap& source;
  bool wrap, normalMap, mips, accelerate;

  bool Run(nvtt::Format format, TextureCompress& levels, String* errorText) const {
    nvtt::Compressor compressor;
    nvtt::InputOptions input;
    nvtt::OutputOptions output;
    nvtt::CompressionOptions compression;
    OurOutputHandler handler(levels);
    OurErrorHandler errors(errorText);
    input.setMipmapGeneration(mips, -1);
    if (normalMap) input.setNormalMap(true);
    input.setWrapMode(wrap ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
    compressor.enableCudaAcceleration(accelerate);
    compression.setFormat(format);
    compression.setQuality(nvtt::Quality_Production);
    input.setTextureLayout(nvtt::TextureType_2D, static_cast<int>(source.Width()), static_cast<int>(source.Height()),
                           1);
    input.setMipmapData(source.Data(), static_cast<int>(source.Width()), static_cast<int>(source.Height()), 1, 0, 0);
    input.setMipmapFilter(static_cast<nvtt::MipmapFilter>(MipFilterFor(normalMap)));
    output.setOutputHandler(&handler);
    output.setErrorHandler(&errors);
    output.setOutputHeader(false);
    if (!compressor.process(input, compression, output)) {
      if (errorText && errorText->IsEmpty()) *errorText = "the texture compressor failed";
      return false;
    }
    handler.Flush();
    // Every level must have arrived whole, or the list stays untouched.
    const uint32_t expected = mips ? AsciiTextureResource::DisplayMipLevels(source.Width(), source.Height()) : 1;
    if (levels.Count() != expected) {
      if (errorText) errorText->Format("the texture compressor gave %u of %u levels", levels.Count(), expected);
      return false;
    }
    return true;
  }
};

}  // namespace

int MipFilterFor(bool normalMap) { return normalMap ? nvtt::MipmapFilter_Box : nvtt::MipmapFilter_Kaiser; }

bool CompressImage(Bitmap& source, TextureCompress& list, uint32_t formatCode, bool alpha, bool wrap, bool normalMap,
                   bool mips, bool accelerate, String* errorText) {
  const Bitmap::Format sourceFormat = source.GetFormat();
  if ((sourceFormat != Bitmap::kFormatAlpha && sourceFormat != Bitmap::kFormatNoAlpha) || source.IsEmpty())
    return false;
  if (sourceFormat == Bitmap::kFormatNoAlpha || formatCode == 3) ForEachNonzeroPixel(source, 0x00FFFFFFu, 0xFF000000u);

  switch (formatCode) {
    case 1:
      return UncompressedChain(source, list, Bitmap::kFormatAlpha);
    case 3:
      return UncompressedChain(source, list, Bitmap::kFormatNoAlpha);
    case 5:
      return UncompressedChain(source, list, Bitmap::kFormatAlternate);
    case 10:
    case 11:
    case 12:
      break;
    default:
      return false;
  }

  const nvtt::Format format = formatCode == 10   ? (alpha ? nvtt::Format_DXT1a : nvtt::Format_DXT1)
                              : formatCode == 11 ? nvtt::Format_DXT3
                                                 : nvtt::Format_DXT5;
  const LibraryPass pass{source, wrap, normalMap, mips, accelerate};
  TextureCompress levels;
  if (!pass.Run(format, levels, errorText)) return false;
  // The colour blocks are checked against the very levels they were made
  // from: the same pass once more, uncompressed.
  TextureCompress sources;
  if (!pass.Run(nvtt::Format_RGBA, sources, errorText)) return false;
  for (uint32_t i = 0; i < levels.Count(); ++i) {
    Bitmap& blocks = *levels.Level(i);
    const Bitmap& pixels = *sources.Level(i);
    const int64_t repaired =
        formatCode == 10 ? RepairDXT1Blocks(blocks.Data(), blocks.DataSize(), pixels.Data(), pixels.DataSize(),
                                            blocks.Width(), blocks.Height(), alpha)
                         : RepairDXT3Or5ColourBlocks(blocks.Data(), blocks.DataSize(), pixels.Data(),
                                                     pixels.DataSize(), blocks.Width(), blocks.Height());
    if (repaired < 0) {
      if (errorText) errorText->Format("the texture compressor gave level %u in an unexpected size", i);
      return false;
    }
  }
  list.TakeAll(levels);
  return true;
}

}  // namespace Zun
