#include "render/textures/TextureCompress.h"

#include <nvtt/nvtt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"

#include "platform/zun/resource/AsciiTextureResource.h"
#include "render/textures/DXT1BlockRepair.h"
#include "render/textures/TextureCompressHandlers.h"
#include "render/textures/TextureLibrary.h"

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

// One run of the texture library over width x height pixels (rows one
// after another) with the texture's options, into one bitmap of raw bytes
// per level.
struct LibraryPass {
  const uint8_t* pixels;
  uint32_t width, height;
  bool wrap, normalMap, mips, accelerate;

  bool Run(nvtt::Format format, TextureCompress& levels, String* errorText) const {
    std::string why;
    const TextureLibrary* library = LoadTextureLibrary(&why);
    if (!library) {
      if (errorText) errorText->Format("the texture library could not be loaded: %s", why.c_str());
      return false;
    }
    OurOutputHandler handler(levels);
    OurErrorHandler errors(errorText);
    struct Sinks {
      OurOutputHandler& output;
      OurErrorHandler& errors;
    } sinks{handler, errors};
    KorvexTextureLibraryJob job{};
    job.pixels = pixels;
    job.width = static_cast<int32_t>(width);
    job.height = static_cast<int32_t>(height);
    job.format = format;
    job.mipFilter = MipFilterFor(normalMap);
    job.wrap = wrap;
    job.normalMap = normalMap;
    job.mips = mips;
    job.accelerate = accelerate;
    job.sink = &sinks;
    job.beginImage = [](void* sink, int size, int w, int h, int depth, int face, int mipLevel) {
      static_cast<Sinks*>(sink)->output.beginImage(size, w, h, depth, face, mipLevel);
    };
    job.writeData = [](void* sink, const void* data, int size) {
      return static_cast<Sinks*>(sink)->output.writeData(data, size);
    };
    job.error = [](void* sink, int code) { static_cast<Sinks*>(sink)->errors.error(static_cast<nvtt::Error>(code)); };
    if (!library->run(&job)) {
      if (errorText && errorText->IsEmpty()) *errorText = "the texture compressor failed";
      return false;
    }
    handler.Flush();
    // Every level must have arrived whole, or the list stays untouched.
    const uint32_t expected = mips ? AsciiTextureResource::DisplayMipLevels(width, height) : 1;
    if (levels.Count() != expected) {
      if (errorText) errorText->Format("the texture compressor gave %u of %u levels", levels.Count(), expected);
      return false;
    }
    return true;
  }
};

// The first block the library's colour fit makes in a process reads a value
// that only an earlier fit sets, so the first conversion of a run could
// differ from the same one made later. One fit of a fixed block, before any
// other, sets it alike in every run.
void SettleLibraryFit() {
  static std::once_flag settled;
  std::call_once(settled, [] {
    uint8_t pixels[4 * 4 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    const LibraryPass pass{pixels, 4, 4, false, false, false, false};
    TextureCompress discarded;
    pass.Run(nvtt::Format_DXT1, discarded, nullptr);
  });
}

// The library's levels checked block by block against the very pixels they
// were made from, and its wrong blocks made again.
bool CompressAndRepair(const LibraryPass& pass, nvtt::Format format, uint32_t formatCode, bool alpha,
                       TextureCompress& levels, String* errorText) {
  SettleLibraryFit();
  // Without mips the library compresses the pixels as given. A mip chain is
  // made once, uncompressed, and each of its levels compressed alone: the
  // library compresses a level it made from the same bytes it hands out, so
  // the blocks are those of one pass over the whole chain. A normal map's
  // pixels are adjusted before they are compressed, so its blocks come from
  // one pass and are checked against the same pass again, uncompressed.
  TextureCompress compressed, sources;
  if (pass.normalMap) {
    if (!pass.Run(format, compressed, errorText) || !pass.Run(nvtt::Format_RGBA, sources, errorText)) return false;
  } else if (pass.mips) {
    if (!pass.Run(nvtt::Format_RGBA, sources, errorText)) return false;
    for (uint32_t i = 0; i < sources.Count(); ++i) {
      LibraryPass one = pass;
      const Bitmap& level = *sources.Level(i);
      one.pixels = level.Data();
      one.width = level.Width();
      one.height = level.Height();
      one.mips = false;
      TextureCompress blocks;
      if (!one.Run(format, blocks, errorText)) return false;
      compressed.TakeAll(blocks);
    }
  } else if (!pass.Run(format, compressed, errorText)) {
    return false;
  }
  for (uint32_t i = 0; i < compressed.Count(); ++i) {
    Bitmap& blocks = *compressed.Level(i);
    const uint8_t* pixels = pass.pixels;
    size_t pixelBytes = size_t{pass.width} * pass.height * 4;
    if (sources.Count() != 0) {
      pixels = sources.Level(i)->Data();
      pixelBytes = sources.Level(i)->DataSize();
    }
    const int64_t repaired =
        formatCode == 10 ? RepairDXT1Blocks(blocks.Data(), blocks.DataSize(), pixels, pixelBytes, blocks.Width(),
                                            blocks.Height(), alpha)
                         : RepairDXT3Or5ColourBlocks(blocks.Data(), blocks.DataSize(), pixels, pixelBytes,
                                                     blocks.Width(), blocks.Height());
    if (repaired < 0) {
      if (errorText) errorText->Format("the texture compressor gave level %u in an unexpected size", i);
      return false;
    }
  }
  levels.TakeAll(compressed);
  return true;
}

// An image without mips compressed as bands of rows, side by side: a DXT
// block is fitted to its own 4 x 4 pixels alone, so the bands' blocks laid
// one after another make the whole image's level. (The library's fit of a
// DXT1 block differs a little with the thread and stack it runs on, so two
// runs over one image may differ in some blocks whether banded or not; the
// texture is as close to its source either way.) The thread that
// compresses the image takes bands until none is left; workers of the
// thread-task queue that are idle meanwhile take the others, so a texture
// converted while cores are free does not wait on one of them.
class BandedImage {
 public:
  BandedImage(const LibraryPass& pass, nvtt::Format format, uint32_t formatCode, bool alpha, uint32_t bandRows)
      : m_pass(pass), m_format(format), m_formatCode(formatCode), m_alpha(alpha) {
    for (uint32_t top = 0; top < pass.height; top += bandRows)
      m_bands.push_back(std::make_unique<Band>(top, std::min(bandRows, pass.height - top)));
  }

  uint32_t BandCount() const { return static_cast<uint32_t>(m_bands.size()); }

  // Compresses bands until every one is taken. A helper that starts once
  // all are taken touches nothing but the count, so it may run after the
  // image's owner has moved on.
  void TakeBands() {
    for (;;) {
      uint32_t index;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_next == m_bands.size()) return;
        index = m_next++;
      }
      Band& band = *m_bands[index];
      LibraryPass pass = m_pass;
      pass.pixels += static_cast<size_t>(band.top) * pass.width * 4;
      pass.height = band.rows;
      band.ok = CompressAndRepair(pass, m_format, m_formatCode, m_alpha, band.levels, &band.error);
      std::lock_guard<std::mutex> hold(m_lock);
      if (++m_finished == m_bands.size()) m_changed.notify_all();
    }
  }

  // Waits for the bands helpers took, then lays the bands' blocks into one
  // level; false with the first band's failure.
  bool Join(TextureCompress& levels, String* errorText) {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_changed.wait(hold, [&] { return m_finished == m_bands.size(); });
    }
    size_t bytes = 0;
    for (const auto& band : m_bands) {
      if (!band->ok || band->levels.Count() != 1) {
        if (errorText) *errorText = band->error.IsEmpty() ? String("the texture compressor failed") : band->error;
        return false;
      }
      bytes += band->levels.Level(0)->DataSize();
    }
    auto level = std::make_unique<Bitmap>();
    if (!level->InitData(m_pass.width, m_pass.height, Bitmap::kFormatBlocks, bytes)) return false;
    uint8_t* to = level->Data();
    for (const auto& band : m_bands) {
      const Bitmap& part = *band->levels.Level(0);
      std::memcpy(to, part.Data(), part.DataSize());
      to += part.DataSize();
    }
    levels.Append(std::move(level));
    return true;
  }

 private:
  struct Band {
    Band(uint32_t t, uint32_t r) : top(t), rows(r) {}
    uint32_t top, rows;
    TextureCompress levels;
    String error;
    bool ok = false;
  };

  const LibraryPass m_pass;
  const nvtt::Format m_format;
  const uint32_t m_formatCode;
  const bool m_alpha;
  std::vector<std::unique_ptr<Band>> m_bands;
  std::mutex m_lock;
  std::condition_variable m_changed;
  size_t m_next = 0;
  size_t m_finished = 0;
};

// A queued helper of a banded image; it keeps the image's bookkeeping alive
// however late it runs.
class BandHelper : public TCXCallbackBase {
 public:
  explicit BandHelper(std::shared_ptr<BandedImage> image) : m_image(std::move(image)) {}
  int32_t Invoke(uintptr_t) override {
    m_image->TakeBands();
    return 0;
  }

 private:
  std::shared_ptr<BandedImage> m_image;
};

// Rows of a band: a multiple of 4 (whole blocks), at least 128 rows of a
// wide image's worth of pixels, so a band costs far more than handing it on.
uint32_t BandRowsFor(uint32_t width, uint32_t height) {
  constexpr uint64_t kBandPixels = 256 * 1024;
  const uint64_t rows = (kBandPixels + width - 1) / width;
  const uint32_t rounded = static_cast<uint32_t>(std::min<uint64_t>((rows + 3) / 4 * 4, height));
  return std::max(rounded, 4u);
}

}  // namespace

int MipFilterFor(bool normalMap) { return normalMap ? nvtt::MipmapFilter_Box : nvtt::MipmapFilter_Kaiser; }

bool CompressImage(Bitmap& source, TextureCompress& list, uint32_t formatCode, bool alpha, bool wrap, bool normalMap,
                   bool mips, bool accelerate, String* errorText, uint32_t bandRows) {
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
  const LibraryPass pass{source.Data(), source.Width(), source.Height(), wrap, normalMap, mips, accelerate};
  TextureCompress levels;
  if (bandRows == 0) bandRows = BandRowsFor(source.Width(), source.Height());
  // Mips are made from the whole image, so only a single level is banded.
  if (mips || bandRows % 4 != 0 || bandRows >= source.Height()) {
    if (!CompressAndRepair(pass, format, formatCode, alpha, levels, errorText)) return false;
  } else {
    auto image = std::make_shared<BandedImage>(pass, format, formatCode, alpha, bandRows);
    ThreadTaskQueue& queue = ThreadTaskQueue::Singleton();
    // Only workers idle now are asked (and one more, for a worker that
    // comes free soon): busy ones would take a helper only after the
    // image is done.
    const uint32_t helpers = std::min(image->BandCount() - 1, std::max(queue.IdleWorkerCount(), 1u));
    for (uint32_t i = 0; i < helpers; ++i)
      PostThreadTask(queue, new BandHelper(image), kThreadTaskWorker | kThreadTaskNoWait, 0);
    image->TakeBands();
    if (!image->Join(levels, errorText)) return false;
  }
  list.TakeAll(levels);
  return true;
}

}  // namespace Zun
