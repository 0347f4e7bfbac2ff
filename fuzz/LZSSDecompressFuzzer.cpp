// Feeds arbitrary bytes to the LZSS decoder (all its forms, whole or read as
// a stream, must agree and nothing may read or write out of bounds), then
// codes the same bytes at a level taken from the first byte and checks that
// they come back unchanged, and that coding them from a stream, read in
// parts of a size and into a room taken from the next bytes, gives the very
// block coding them whole does (only the first few KiB are coded); and the
// same for runs of bytes far longer than a window made from the input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/compression/LZSSBlock.h"

namespace {

// Gives the bytes of a span in order, in pieces of the sizes asked.
struct SpanSource final : LZSSSource {
  explicit SpanSource(std::span<const uint8_t> bytes) : input(bytes) {}
  bool Get(uint8_t* to, size_t n) override {
    if (n > input.size() - at) return false;
    if (n) std::memcpy(to, input.data() + at, n);
    at += n;
    return true;
  }
  std::span<const uint8_t> input;
  size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kLimit = 1 << 20;
  std::span<const uint8_t> input(data, size);

  std::vector<uint8_t> grown;
  const LZSSStatus grownStatus = LZSSDecompressToVector(input, grown, kLimit);
  static std::vector<uint8_t> room(kLimit);
  size_t produced = 0;
  const LZSSStatus roomStatus = LZSSDecompressBlock(input, room, produced);
  if (grownStatus != roomStatus) std::abort();
  if (grownStatus == LZSSStatus::kOk &&
      (produced != grown.size() || (produced && std::memcmp(room.data(), grown.data(), produced) != 0))) {
    std::abort();
  }

  struct Collect final : LZSSSink {
    bool Put(const uint8_t* bytes, size_t n) override {
      out.insert(out.end(), bytes, bytes + n);
      return true;
    }
    std::vector<uint8_t> out;
  } sink;
  size_t streamed = 0;
  const LZSSStatus sinkStatus = LZSSDecompressToSink(input, sink, kLimit, streamed);
  if (sinkStatus != grownStatus) std::abort();
  if (sinkStatus == LZSSStatus::kOk && (streamed != grown.size() || sink.out != grown)) std::abort();

  // Read as a stream in parts of a size taken from the input, the block
  // decodes as it does whole.
  SpanSource reader(input);
  Collect read;
  size_t readProduced = 0;
  const size_t readPart = size > 3 ? 1 + data[3] % 64 * 97 : 1;
  const LZSSStatus readStatus = LZSSDecompressStream(reader, size, read, kLimit, readProduced, readPart);
  if (readStatus != grownStatus) std::abort();
  if (readStatus == LZSSStatus::kOk && (readProduced != grown.size() || read.out != grown)) std::abort();

  // Coding is what costs here, above all at the slow levels: a match at every
  // position of a long input taught the fuzzer nothing a few KiB did not, and
  // ran it at a few dozen inputs a second. Decoding above takes every byte.
  constexpr size_t kCodeLimit = 4096;
  size = std::min(size, kCodeLimit);
  input = input.first(size);
  const int level = size ? data[0] % 10 : 0;
  std::vector<uint8_t> block;
  LZSSCompressToVector(input, level, block);
  std::vector<uint8_t> back;
  if (LZSSDecompressToVector(block, back, size) != LZSSStatus::kOk) std::abort();
  if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();

  // Runs far longer than a window, where the coder enters only the last
  // window of a match into its chains: byte pairs of the input become runs
  // (a length in hundreds of bytes, then the byte) between its other bytes,
  // and the block must come back whole and be the same made from a stream.
  // A few tens of KiB reach past the largest window yet keep the harness
  // fast; one input in sixteen takes this turn.
  constexpr size_t kRunLimit = size_t{24} << 10;
  if (size >= 8 && data[4] % 16 == 9) {
    std::vector<uint8_t> runs;
    for (size_t i = 5; i + 1 < size && runs.size() < kRunLimit; i += 3) {
      runs.insert(runs.end(), std::min(size_t{data[i]} * 100, kRunLimit - runs.size()), data[i + 1]);
      if (i + 2 < size) runs.push_back(data[i + 2]);
    }
    std::vector<uint8_t> runBlock;
    LZSSCompressToVector(runs, level, runBlock);
    std::vector<uint8_t> runBack;
    if (LZSSDecompressToVector(runBlock, runBack, runs.size()) != LZSSStatus::kOk || runBack != runs) std::abort();
    SpanSource runSource(runs);
    Collect runCoded;
    size_t runWritten = 0;
    const size_t runPart = 1024 + size_t{data[1]} * 257;
    const LZSSStreamStatus runStatus =
        LZSSCompressStream(runSource, runs.size(), level, runBlock.size() + 1, runCoded, runWritten, runPart);
    if (runStatus == LZSSStreamStatus::kCoded ? runCoded.out != runBlock
                                              : runStatus != LZSSStreamStatus::kStored || runBlock[0] != 0)
      std::abort();
  }

  SpanSource source(input);
  const size_t part = size > 1 ? 1 + data[1] % 32 * 61 : 1;
  const size_t limit = size + 12 - (size > 2 ? std::min<size_t>(data[2] % 24, size) : 0);
  std::vector<uint8_t> whole(limit);
  size_t wholeWritten = 0;
  const bool wholeFits = LZSSCompressBlock(input, level, whole, wholeWritten);
  Collect coded;
  size_t written = 0;
  switch (LZSSCompressStream(source, size, level, limit, coded, written, part)) {
    case LZSSStreamStatus::kCoded:
      if (!wholeFits || whole[0] == 0 || written != wholeWritten || coded.out.size() != written ||
          std::memcmp(coded.out.data(), whole.data(), written) != 0)
        std::abort();
      break;
    case LZSSStreamStatus::kStored:
      // The whole block is the stored form, or does not fit even as that.
      if (wholeFits && (whole[0] != 0 || wholeWritten != size + 1)) std::abort();
      if (!wholeFits && limit > size) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
