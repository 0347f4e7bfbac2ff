#pragma once
// Coding in the LZSS format (layout in LZSSFormat.h): a block from bytes in
// memory, or from a stream of any length with bounded memory.
//
// The coder picks the coding from the level (0 stored, 1-6 flag groups, 7-9
// adaptive Huffman; above 9 counts as 9, below 0 as 0) and the window class
// from the level and the input size. A coded block may be longer than its
// input. The decoder trusts nothing in the block: a back-reference to before
// the output's start, a read past the block's end, a bad header or symbol, or
// output beyond the room given all fail the block.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class LZSSStatus {
  kOk,
  kEmptyBlock,      // not even a header byte
  kBadHeader,       // reserved bits, window class 3, or an unknown method
  kTruncated,       // the block ends inside an item or before its end symbol
  kBadDistance,     // a match reaches before the start of the output
  kBadSymbol,       // a Huffman symbol outside the length table
  kOutputTooSmall,  // the result does not fit the room given
  kTreeBroken,      // the adaptive tree could not be rebuilt
  kSinkFailed,      // the sink refused the decoded bytes
  kSourceFailed,    // the source could not give the block's bytes
};

// Takes decoded bytes in order, a piece at a time; false stops the decoding.
class LZSSSink {
 public:
  virtual bool Put(const uint8_t* data, size_t size) = 0;

 protected:
  ~LZSSSink() = default;
};

// A short English description ("block truncated").
const char* LZSSStatusText(LZSSStatus status);

// Codes src at level into dest. When the coded form does not fit, the block
// is stored instead; false only when even that does not fit (size + 1 bytes).
bool LZSSCompressBlock(std::span<const uint8_t> src, int level, std::span<uint8_t> dest,
                       size_t& written);
// Codes src at level; dest is replaced by the block.
void LZSSCompressToVector(std::span<const uint8_t> src, int level, std::vector<uint8_t>& dest);

// Gives the input of a streamed block in order, a piece at a time.
class LZSSSource {
 public:
  // Fills size bytes at to; false when the input cannot give them.
  virtual bool Get(uint8_t* to, size_t size) = 0;

 protected:
  ~LZSSSource() = default;
};

enum class LZSSStreamStatus {
  kCoded,         // the block went to the sink
  kStored,        // the block is the stored form, which the caller makes
  kSourceFailed,  // the source could not give the input
  kSinkFailed,    // the sink refused the block
};

// How much input a streamed block reads at once.
inline constexpr size_t kLZSSStreamPartBytes = size_t{256} << 10;

// Codes the size bytes source gives at level into sink, reading and handing
// on a part at a time, so that the memory used does not grow with size: the
// block is the one LZSSCompressBlock makes of the same bytes in room bytes,
// unless that is the stored form (level 0, an input of a few bytes, or a
// code that does not fit in room). Then kStored, and the caller makes the
// block itself (a 0 byte, then the input as it is): the sink may have taken
// the start of a code, which is not the block. written is the block's size
// on kCoded. partBytes: how much input is read at once.
LZSSStreamStatus LZSSCompressStream(LZSSSource& source, size_t size, int level, size_t room, LZSSSink& sink,
                                    size_t& written, size_t partBytes = kLZSSStreamPartBytes);

// Decodes a whole block into dest; produced is the byte count written.
LZSSStatus LZSSDecompressBlock(std::span<const uint8_t> src, std::span<uint8_t> dest,
                               size_t& produced);
// Decodes a whole block; dest is replaced by the result, which may not
// exceed limit bytes (kOutputTooSmall beyond).
LZSSStatus LZSSDecompressToVector(std::span<const uint8_t> src, std::vector<uint8_t>& dest,
                               size_t limit);
// Decodes a whole block into sink in bounded pieces, so the memory used does
// not grow with the result; more than limit bytes fail (kOutputTooSmall).
// What reached the sink before a failure stays there. produced is the byte
// count handed on.
LZSSStatus LZSSDecompressToSink(std::span<const uint8_t> src, LZSSSink& sink, size_t limit, size_t& produced);
// Decodes the block of size bytes that source gives, reading it a part of
// partBytes at a time, into sink in bounded pieces: neither the block nor
// the result is ever held whole, so the memory used does not grow with
// either. Results as LZSSDecompressToSink, and kSourceFailed when source
// cannot give the bytes.
LZSSStatus LZSSDecompressStream(LZSSSource& source, uint64_t size, LZSSSink& sink, size_t limit, size_t& produced,
                                size_t partBytes = kLZSSStreamPartBytes);
