#pragma once
// The images of one texture slice as the engine stores them: one bitmap per
// mip level, level 0 first, made by CompressImage either through the
// NVIDIA Texture Tools DXT compressor or as an uncompressed chain halved
// down to 1 x 1.
//
// Format codes: 1 uncompressed with alpha, 3 uncompressed without alpha,
// 5 the alternative uncompressed layout, 10 DXT1 (DXT1 with one-bit alpha
// when the alpha flag is set), 11 DXT3, 12 DXT5.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class TextureCompress {
 public:
  TextureCompress() = default;
  virtual ~TextureCompress() = default;
  TextureCompress(const TextureCompress&) = delete;
  TextureCompress& operator=(const TextureCompress&) = delete;

  uint32_t Count() const { return static_cast<uint32_t>(m_levels.size()); }
  Bitmap* Level(uint32_t i) const { return i < m_levels.size() ? m_levels[i].get() : nullptr; }
  void Append(std::unique_ptr<Bitmap> level) { m_levels.push_back(std::move(level)); }
  // Moves every level of other to the end of this list.
  void TakeAll(TextureCompress& other) {
    for (auto& level : other.m_levels) m_levels.push_back(std::move(level));
    other.m_levels.clear();
  }

 private:
  std::vector<std::unique_ptr<Bitmap>> m_levels;
};

// Fills list with the levels of source. Each call keeps its own error text
// (errorText, when given): conversions running side by side never see each
// other's. The source is changed in place by the alpha rule for opaque
// formats. DXT levels are checked block by block against the pixels the
// library compressed, and its faulty blocks made again (DXT1BlockRepair.h). A large DXT image without mips is compressed in
// bands of bandRows rows (0: a size chosen for the image) by this thread
// and by idle workers of the thread-task queue, each block fitted to its
// own pixels as in one piece.
bool CompressImage(Bitmap& source, TextureCompress& list, uint32_t formatCode, bool alpha, bool wrap, bool normalMap,
                   bool mips, bool accelerate, String* errorText = nullptr, uint32_t bandRows = 0);

// The nvtt mip filter for a texture: box for normal maps; otherwise the
// value the compressor was always handed, 3, which that library's filter
// switch treats as its last case, the Kaiser filter.
int MipFilterFor(bool normalMap);

}  // namespace Zun
