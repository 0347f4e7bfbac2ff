/*
 * Fits the LZSS block functions to the engine's Compress interface: the overrides keep no state
 * between calls, pass their spans on and reduce the decoder's status to true or false.
 */
#include "foundation/LZSSCompress.h"

#include "foundation/LZSSBlock.h"

namespace Zun {

bool LZSSCompress::Register() { return Compress::Register(kPluginName, &LZSSCompress::Create); }

Compress* LZSSCompress::Create() { return new LZSSCompress; }

bool LZSSCompress::CompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, int level,
                                size_t& written) {
  // The block function takes src before dest, the reverse of this interface.
  return LZSSCompressBlock(src, level, dest, written);
}

bool LZSSCompress::DecompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, size_t& produced) {
  return LZSSDecompressBlock(src, dest, produced) == LZSSStatus::kOk;
}

bool LZSSCompress::DecompressData(std::vector<uint8_t>& dest, std::span<const uint8_t> src, size_t limit) {
  return LZSSDecompressToVector(src, dest, limit) == LZSSStatus::kOk;
}

}  // namespace Zun
