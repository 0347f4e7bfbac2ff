/*
 * Fits the LZSS block functions to the engine's Compress interface, reducing each decoder status
 * to true or false.
 */
#include "foundation/compression/LZSSCompress.h"

#include "foundation/compression/LZSSBlock.h"

namespace Zun {

bool LZSSCompress::Register() { return Compress::Register(kPluginName, &LZSSCompress::Create); }

Compress* LZSSCompress::Create() { return new LZSSCompress; }

bool LZSSCompress::CompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, int level,
                                size_t& written) {
  return LZSSCompressBlock(src, level, dest, written);
}

bool LZSSCompress::DecompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, size_t& produced) {
  return LZSSDecompressBlock(src, dest, produced) == LZSSStatus::kOk;
}

bool LZSSCompress::DecompressData(std::vector<uint8_t>& dest, std::span<const uint8_t> src, size_t limit) {
  // On failure, such as a result longer than limit, dest is left empty.
  return LZSSDecompressToVector(src, dest, limit) == LZSSStatus::kOk;
}

bool LZSSCompress::DecompressData(Sink& dest, std::span<const uint8_t> src, size_t limit, size_t& produced) {
  // The decoder writes to an LZSSSink, so this forwards each piece to dest; a false from dest goes
  // back unchanged and stops the decoding.
  struct Adapter final : LZSSSink {
    explicit Adapter(Sink& to) : to(to) {}
    bool Put(const uint8_t* data, size_t size) override { return to.Put(data, size); }
    Sink& to;
  } adapter(dest);
  // After a failure produced is 0, even though dest may already have taken some pieces.
  return LZSSDecompressToSink(src, adapter, limit, produced) == LZSSStatus::kOk;
}

}  // namespace Zun
