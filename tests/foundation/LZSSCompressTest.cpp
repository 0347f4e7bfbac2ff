#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/compression/LZSSBlock.h"
#include "foundation/compression/LZSSCompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class Kind { kRandom, kText, kRuns, kMixed, kCopies };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kRandom: return "random";
    case Kind::kText: return "text";
    case Kind::kRuns: return "runs";
    case Kind::kMixed: return "mixed";
    case Kind::kCopies: return "copies";
  }
  return "?";
}

Bytes MakeData(Kind kind, size_t size, uint32_t seed = 1) {
  Bytes data;
  data.reserve(size);
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  static const char* const kWords[] = {"track ",  "signal ", "the ",    "asset ", "kuid ",   "config ",
                                       "mesh\n",  "train ",  "station ", "of ",    "texture ", "0x3F, "};
  while (data.size() < size) {
    switch (kind) {
      case Kind::kRandom:
        data.push_back(uint8_t(next()));
        break;
      case Kind::kText: {
        const char* word = kWords[next() % 12];
        while (*word && data.size() < size) data.push_back(uint8_t(*word++));
        break;
      }
      case Kind::kRuns: {
        const uint8_t byte = uint8_t(next() % 4);
        size_t run = 1 + next() % 600;
        while (run-- && data.size() < size) data.push_back(byte);
        break;
      }
      case Kind::kCopies: {
        // Noise, and long copies of what came before from all over the
        // window: matches of every length, ending anywhere.
        const uint32_t r = next();
        if (r % 3 == 0 && data.size() > 16384) {
          const size_t from = data.size() - 1 - (r >> 4) % 16383;
          const size_t len = 3 + (r >> 18) % 1200;
          for (size_t i = 0; i < len && data.size() < size; ++i) data.push_back(data[from + i]);
        } else {
          for (int i = 0; i < 40 && data.size() < size; ++i) data.push_back(uint8_t(next()));
        }
        break;
      }
      case Kind::kMixed: {
        // Many distinct literals with repeats now and then: enough symbols
        // to make the adaptive trees rebuild several times.
        const uint32_t r = next();
        if (r % 9 == 0 && data.size() > 300) {
          const size_t from = data.size() - 1 - (r >> 8) % 300;
          const size_t len = 3 + (r >> 20) % 40;
          for (size_t i = 0; i < len && data.size() < size; ++i) data.push_back(data[from + i]);
        } else {
          data.push_back(uint8_t(r % 7 == 0 ? (r >> 8) : 'a' + (r >> 8) % 20));
        }
        break;
      }
    }
  }
  return data;
}

Bytes Zeros(size_t size) { return Bytes(size, 0); }

Bytes Compress(const Bytes& data, int level) {
  Bytes block;
  LZSSCompressToVector(data, level, block);
  return block;
}

TEST(LZSSCompressTest, RoundTripsEveryLevelSizeAndKind) {
  const size_t sizes[] = {0, 1, 6, 7, 200, 255, 256, 257, 3000, 4096, 4097, 16384, 16385, 70000};
  for (Kind kind : {Kind::kRandom, Kind::kText, Kind::kRuns}) {
    for (size_t size : sizes) {
      const Bytes data = MakeData(kind, size, uint32_t(size));
      for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(testing::Message() << KindName(kind) << " size " << size << " level " << level);
        const Bytes block = Compress(data, level);
        Bytes out;
        ASSERT_EQ(LZSSDecompressToVector(block, out, size), LZSSStatus::kOk);
        ASSERT_EQ(out, data);
        // The fixed-room forms agree with the growable ones.
        Bytes room(block.size());
        size_t written = 0;
        ASSERT_TRUE(LZSSCompressBlock(data, level, room, written));
        ASSERT_EQ(written, block.size());
        ASSERT_EQ(room, block);
        Bytes exact(size);
        size_t produced = 0;
        ASSERT_EQ(LZSSDecompressBlock(block, exact, produced), LZSSStatus::kOk);
        ASSERT_EQ(produced, size);
      }
    }
  }
}

TEST(LZSSCompressTest, LongMixedInputRoundTripsThroughTreeRebuilds) {
  // Well over 32,768 symbols at levels 7-9, so both trees are rebuilt.
  const Bytes data = MakeData(Kind::kMixed, 300000, 7);
  for (int level = 7; level <= 9; ++level) {
    const Bytes block = Compress(data, level);
    ASSERT_EQ(block[0], 0x20 | level);
    EXPECT_LT(block.size(), data.size());
    Bytes out;
    ASSERT_EQ(LZSSDecompressToVector(block, out, data.size()), LZSSStatus::kOk) << level;
    EXPECT_EQ(out, data) << level;
  }
}

TEST(LZSSCompressTest, HeaderFollowsLevelAndSize) {
  struct Case {
    size_t size;
    int level;
    uint8_t header;
  };
  const Case cases[] = {
      {6, 9, 0x00},     {6, 1, 0x00},     {7, 0, 0x00},     {200, 9, 0x06},   {255, 7, 0x06},
      {200, 2, 0x02},   {256, 1, 0x01},   {257, 1, 0x11},   {256, 9, 0x19},   {3000, 4, 0x14},
      {4096, 6, 0x16},  {4097, 6, 0x26},  {5000, 4, 0x24},  {3000, 9, 0x19},  {5000, 9, 0x29},
      {5000, 12, 0x29}, {5000, -1, 0x00},
  };
  for (const Case& c : cases) {
    const Bytes data = MakeData(Kind::kText, c.size);
    const Bytes block = Compress(data, c.level);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block[0], c.header) << c.size << " bytes at level " << c.level;
    if (c.header == 0x00) {
      EXPECT_EQ(Bytes(block.begin() + 1, block.end()), data);
    }
  }
}

TEST(LZSSCompressTest, RunOfOneByteCodesAsLiteralAndLongMatches) {
  const Bytes expected = {0x11, 0x3C, 0x00, 0x00, 0x00, 0x78, 0x01, 0xF0, 0xFF, 0x01, 0xF0, 0xFF,
                          0x01, 0xF0, 0xFF, 0x01, 0xF0, 0xDE};
  EXPECT_EQ(Compress(Bytes(1000, 'x'), 1), expected);
}

TEST(LZSSCompressTest, SmallInputUsesOneByteDistances) {
  // 200 bytes at level 9 become level 6 with window class 0: "abc" repeated
  // codes as three literals and a match with a one-byte distance of 3.
  Bytes data;
  for (int i = 0; i < 200; ++i) data.push_back(uint8_t("abc"[i % 3]));
  const Bytes block = Compress(data, 9);
  ASSERT_GE(block.size(), 9u);
  EXPECT_EQ(block[0], 0x06);
  // Flag bits: 0 0 0 (literals), 1 1 1 1 (match, c = 7).
  EXPECT_EQ(block[1], 0x78);
  EXPECT_EQ(Bytes(block.begin() + 5, block.begin() + 8), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(block[8], 197 - 3);  // extra length byte
  EXPECT_EQ(block[9], 3);        // distance
}

TEST(LZSSCompressTest, CodedFormThatDoesNotFitIsStored) {
  const Bytes data = MakeData(Kind::kRandom, 1000);
  const Bytes coded = Compress(data, 6);
  ASSERT_GT(coded.size(), data.size() + 1);  // random bytes grow when coded

  Bytes room(data.size() + 1);
  size_t written = 0;
  ASSERT_TRUE(LZSSCompressBlock(data, 6, room, written));
  EXPECT_EQ(written, data.size() + 1);
  EXPECT_EQ(room[0], 0x00);
  Bytes out;
  ASSERT_EQ(LZSSDecompressToVector(std::span<const uint8_t>(room.data(), written), out, 1000), LZSSStatus::kOk);
  EXPECT_EQ(out, data);

  Bytes tooSmall(data.size());
  EXPECT_FALSE(LZSSCompressBlock(data, 6, tooSmall, written));
  EXPECT_EQ(written, 0u);
}

TEST(LZSSCompressTest, GrowableDecodeStopsAtItsLimit) {
  const Bytes data = MakeData(Kind::kRuns, 50000);
  const Bytes block = Compress(data, 5);
  Bytes out;
  EXPECT_EQ(LZSSDecompressToVector(block, out, data.size() - 1), LZSSStatus::kOutputTooSmall);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(LZSSDecompressToVector(block, out, data.size()), LZSSStatus::kOk);
  EXPECT_EQ(out, data);
}

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/lzss/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Low-entropy input, where hash chains run long and every candidate on them
// counts: each level's block is compared with the one a separate plain coder
// (tests/fixtures/lzss/reference_coder.py) worked out by brute force.
TEST(LZSSCompressTest, LowEntropyBlocksMatchTheReferenceCoderAtEveryLevel) {
  const Bytes input = ReadFixture("low-entropy.bin");
  ASSERT_EQ(input.size(), 40000u);
  for (int level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    const Bytes expected = ReadFixture("low-entropy.bin.L" + std::to_string(level));
    ASSERT_FALSE(expected.empty());
    const Bytes block = Compress(input, level);
    EXPECT_EQ(block.size(), expected.size());
    EXPECT_TRUE(block == expected);
    Bytes back;
    ASSERT_EQ(LZSSDecompressToVector(expected, back, input.size()), LZSSStatus::kOk);
    EXPECT_TRUE(back == input);
  }
}

// Takes the decoded bytes and notes the largest piece it was handed.
struct PieceSink final : LZSSSink {
  bool Put(const uint8_t* data, size_t size) override {
    largest = std::max(largest, size);
    ++pieces;
    bytes.insert(bytes.end(), data, data + size);
    return bytes.size() <= refuseAfter;
  }
  Bytes bytes;
  size_t largest = 0;
  size_t pieces = 0;
  size_t refuseAfter = SIZE_MAX;
};

// A sink gets the result in pieces of bounded size whatever the block's
// length, so the decoder's memory does not grow with the member.
TEST(LZSSCompressTest, SinkDecodeHandsTheResultOnInBoundedPieces) {
  const Bytes data = MakeData(Kind::kMixed, 3 << 20, 7);
  for (const int level : {0, 1, 4, 6, 9}) {
    SCOPED_TRACE(level);
    const Bytes block = Compress(data, level);
    PieceSink sink;
    size_t produced = 0;
    ASSERT_EQ(LZSSDecompressToSink(block, sink, data.size(), produced), LZSSStatus::kOk);
    EXPECT_EQ(produced, data.size());
    EXPECT_TRUE(sink.bytes == data);
    if (level != 0) {  // a stored block is handed on as it lies in the input
      EXPECT_GT(sink.pieces, 4u);
      EXPECT_LE(sink.largest, size_t{256} << 10);
    }

    PieceSink capped;
    EXPECT_EQ(LZSSDecompressToSink(block, capped, data.size() - 1, produced), LZSSStatus::kOutputTooSmall);
    EXPECT_LT(capped.bytes.size(), data.size());

    PieceSink refusing;
    refusing.refuseAfter = 1 << 20;
    EXPECT_EQ(LZSSDecompressToSink(block, refusing, data.size(), produced), LZSSStatus::kSinkFailed);
  }
}

// Gives its bytes in pieces of the sizes asked; fails past failAt.
struct VectorSource final : LZSSSource {
  explicit VectorSource(const Bytes& data) : data(data) {}
  bool Get(uint8_t* to, size_t size) override {
    largest = std::max(largest, size);
    if (at + size > failAt || size > data.size() - at) return false;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), size, to);
    at += size;
    return true;
  }
  const Bytes& data;
  size_t at = 0;
  size_t failAt = SIZE_MAX;
  size_t largest = 0;
};

// A block decoded as it is read, in parts of any size, gives what decoding
// it whole gives, at every level and for every kind of input, reading the
// block once, no more than a part at a time; a block cut short is found
// truncated as when whole, and a source that fails is told apart.
TEST(LZSSCompressTest, StreamedDecodeReadsTheBlockInPartsAndGivesTheWholeDecode) {
  std::vector<Bytes> inputs = {Bytes{}, Bytes{7}, Zeros(300), MakeData(Kind::kText, 5000, 2),
                               MakeData(Kind::kCopies, 70001, 13), MakeData(Kind::kRandom, 20000, 4),
                               MakeData(Kind::kMixed, 600000, 5)};
  for (const Bytes& data : inputs) {
    for (int level = 0; level <= 9; ++level) {
      const Bytes block = Compress(data, level);
      Bytes whole;
      ASSERT_EQ(LZSSDecompressToVector(block, whole, data.size()), LZSSStatus::kOk);
      std::vector<size_t> parts = {4096, kLZSSStreamPartBytes};
      if (data.size() < 100000) parts.insert(parts.end(), {1, 7, 299});
      for (const size_t part : parts) {
        SCOPED_TRACE(testing::Message() << "size " << data.size() << " level " << level << " part " << part);
        VectorSource source(block);
        PieceSink sink;
        size_t produced = 0;
        ASSERT_EQ(LZSSDecompressStream(source, block.size(), sink, data.size(), produced, part), LZSSStatus::kOk);
        EXPECT_EQ(produced, data.size());
        ASSERT_TRUE(sink.bytes == data);
        EXPECT_EQ(source.at, block.size());
        EXPECT_LE(source.largest, part);
        EXPECT_LE(sink.largest, size_t{256} << 10);
      }
      // Cut short: the stream decoder's verdict is the whole decoder's.
      for (const size_t cut : {size_t{1}, block.size() / 2, block.size() - 1}) {
        if (cut == 0 || cut >= block.size()) continue;
        const Bytes head(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes out;
        const LZSSStatus expected = LZSSDecompressToVector(head, out, data.size());
        VectorSource source(head);
        PieceSink sink;
        size_t produced = 0;
        EXPECT_EQ(LZSSDecompressStream(source, head.size(), sink, data.size(), produced, 299), expected) << cut;
      }
      if (block.size() > 2) {
        VectorSource failing(block);
        failing.failAt = block.size() / 2;
        PieceSink sink;
        size_t produced = 0;
        EXPECT_EQ(LZSSDecompressStream(failing, block.size(), sink, data.size(), produced, 64),
                  LZSSStatus::kSourceFailed);
      }
    }
  }
  // More than the limit fails, as the whole decoders do.
  const Bytes data = MakeData(Kind::kText, 300000, 3);
  const Bytes block = Compress(data, 5);
  VectorSource source(block);
  PieceSink sink;
  size_t produced = 0;
  EXPECT_EQ(LZSSDecompressStream(source, block.size(), sink, data.size() - 1, produced), LZSSStatus::kOutputTooSmall);
}

// The block LZSSCompressBlock makes in room bytes, or the stored form when
// it does not fit them: what a streamed block must come to.
Bytes WholeBlock(const Bytes& data, int level, size_t room) {
  Bytes dest(std::max(room, data.size() + 1));
  size_t written = 0;
  EXPECT_TRUE(LZSSCompressBlock(data, level, std::span<uint8_t>(dest.data(), room), written) || room <= data.size());
  if (room <= data.size() && written == 0) {
    dest[0] = 0;
    std::copy(data.begin(), data.end(), dest.begin() + 1);
    written = data.size() + 1;
  }
  dest.resize(written);
  return dest;
}

Bytes StreamBlock(const Bytes& data, int level, size_t room, size_t partBytes) {
  VectorSource source(data);
  PieceSink sink;
  size_t written = 0;
  const LZSSStreamStatus status = LZSSCompressStream(source, data.size(), level, room, sink, written, partBytes);
  if (status == LZSSStreamStatus::kStored) {
    Bytes stored{0};
    stored.insert(stored.end(), data.begin(), data.end());
    return stored;
  }
  EXPECT_EQ(status, LZSSStreamStatus::kCoded);
  EXPECT_EQ(written, sink.bytes.size());
  EXPECT_EQ(source.at, data.size());
  return sink.bytes;
}


// A block coded from a stream is byte for byte the block coded whole, at
// every level, for inputs whose matches and runs cross the joins between
// the parts read: sizes around the windows and the parts, matches far
// longer than one item, and input that does not shrink.
TEST(LZSSCompressTest, StreamedBlockIsTheWholeBlock) {
  struct Input {
    const char* name;
    Bytes data;
  };
  std::vector<Input> inputs;
  for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{6}, size_t{7}, size_t{8}, size_t{255},
                      size_t{256}, size_t{257}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{16383},
                      size_t{16384}, size_t{16385}, size_t{32767}, size_t{32768}, size_t{32769}, size_t{33290}}) {
    inputs.push_back({"zeros", Zeros(size)});
    inputs.push_back({"text", MakeData(Kind::kText, size, uint32_t(size))});
    inputs.push_back({"random", MakeData(Kind::kRandom, size, uint32_t(size))});
  }
  // Around the first fill of a stream's buffer in parts of 4096: two windows
  // of either class, twice the longest match, and the part.
  for (const size_t window : {size_t{4096}, size_t{16384}}) {
    for (const size_t size : {2 * window + 4 * 258 + 4095, 2 * window + 4 * 258 + 4096, 2 * window + 4 * 258 + 4097}) {
      inputs.push_back({"zeros", Zeros(size)});
      inputs.push_back({"text", MakeData(Kind::kText, size, uint32_t(size))});
    }
  }
  for (size_t size : {size_t{70001}}) {
    inputs.push_back({"zeros", Zeros(size)});
    inputs.push_back({"runs", MakeData(Kind::kRuns, size, 3)});
    inputs.push_back({"mixed", MakeData(Kind::kMixed, size, 5)});
    inputs.push_back({"copies", MakeData(Kind::kCopies, size, 13)});
  }
  {
    // Zeros, noise, zeros: a match that ends just past a part's end, and
    // noise that keeps the chains empty.
    Bytes data = Zeros(65600);
    const Bytes noise = MakeData(Kind::kRandom, 5000, 9);
    data.insert(data.end(), noise.begin(), noise.end());
    data.resize(data.size() + 20000, 0);
    inputs.push_back({"zeros-noise-zeros", data});
  }
  for (const Input& input : inputs) {
    const size_t size = input.data.size();
    // Parts of one byte join at every turn the buffer allows; they cost the
    // most, so they go only with the smaller inputs.
    std::vector<size_t> parts = {4096, 65536, kLZSSStreamPartBytes};
    if (size < 40000) parts.push_back(1);
    for (int level = 0; level <= 9; ++level) {
      // The bound packages use, and a room the code overflows near its end.
      const Bytes roomy = WholeBlock(input.data, level, size + size / 8 + 64);
      for (const size_t room : {size + 12, roomy.size() - 1}) {
        const Bytes whole = WholeBlock(input.data, level, room);
        for (const size_t part : parts) {
          SCOPED_TRACE(testing::Message() << input.name << " size " << size << " level " << level << " room " << room
                                          << " part " << part);
          const Bytes streamed = StreamBlock(input.data, level, room, part);
          ASSERT_EQ(streamed.size(), whole.size());
          ASSERT_TRUE(streamed == whole);
        }
      }
    }
  }
}

// The stream hands the block on as it is made, in parts that do not grow
// with the input; a source or a sink that fails fails the block, told apart.
TEST(LZSSCompressTest, StreamedBlockGoesOutAsItIsMadeAndTellsFailures) {
  const Bytes data = MakeData(Kind::kMixed, 3 << 20, 11);
  for (const int level : {1, 5, 9}) {
    SCOPED_TRACE(level);
    VectorSource source(data);
    PieceSink sink;
    size_t written = 0;
    ASSERT_EQ(LZSSCompressStream(source, data.size(), level, data.size() + 12, sink, written),
              LZSSStreamStatus::kCoded);
    EXPECT_GT(sink.pieces, 4u);
    EXPECT_LE(sink.largest, size_t{256} << 10);
    Bytes back;
    ASSERT_EQ(LZSSDecompressToVector(sink.bytes, back, data.size()), LZSSStatus::kOk);
    EXPECT_TRUE(back == data);

    VectorSource short_(data);
    short_.failAt = data.size() / 2;
    PieceSink unused;
    EXPECT_EQ(LZSSCompressStream(short_, data.size(), level, data.size() + 12, unused, written),
              LZSSStreamStatus::kSourceFailed);

    VectorSource again(data);
    PieceSink refusing;
    refusing.refuseAfter = 100000;
    EXPECT_EQ(LZSSCompressStream(again, data.size(), level, data.size() + 12, refusing, written),
              LZSSStreamStatus::kSinkFailed);
  }
}

uint64_t Fingerprint(const Bytes& block) {
  uint64_t hash = 0xcbf29ce484222325u;
  for (const uint8_t byte : block) hash = (hash ^ byte) * 0x100000001b3u;
  return hash;
}

// Inputs whose matches run for many windows, the coder's costliest shape:
// runs of one byte and of short periods between noise and text, data right
// after a run that matches what lies just before its end, and runs that
// stop a byte short of, on, or a byte past a window.
Bytes LongRunsInput(size_t window) {
  Bytes data = MakeData(Kind::kRandom, 5000, 21);
  const auto append = [&data](const Bytes& more) { data.insert(data.end(), more.begin(), more.end()); };
  data.resize(data.size() + 7 * window + 3, 0);
  append(MakeData(Kind::kText, 3000, 22));
  for (size_t period = 2; period <= 5; ++period) {
    const Bytes unit = MakeData(Kind::kRandom, period, uint32_t(period));
    for (size_t i = 0; i < 3 * window + period; ++i) data.push_back(unit[i % period]);
    append(MakeData(Kind::kCopies, 20000, uint32_t(period)));
  }
  for (const size_t run : {window - 1, window, window + 1, 2 * window - 1, 2 * window + 1}) {
    data.resize(data.size() + run, uint8_t(run));
    // What follows the run repeats bytes from just before its end and
    // from before it.
    append(Bytes(data.end() - 40, data.end() - 10));
    append(MakeData(Kind::kMixed, 700, uint32_t(run)));
    append(Bytes(data.end() - run / 2 - 300, data.end() - run / 2));
  }
  data.resize(data.size() + 5 * window, 0xFF);
  return data;
}

// Every block below is the one the coder has always made of its input (its
// size and a 64-bit FNV-1a of its bytes), made whole and as a stream: a
// faster coder must code the same data the same way, byte for byte, as
// every package made before it did.
TEST(LZSSCompressTest, BlocksKeepTheirBytesAtEveryLevel) {
  struct Input {
    const char* name;
    Bytes data;
  };
  Bytes zerosNoise = Zeros(300000);
  const Bytes noise = MakeData(Kind::kRandom, 200000, 31);
  zerosNoise.insert(zerosNoise.begin() + 150000, noise.begin(), noise.end());
  const Input inputs[] = {
      {"runs-class1", LongRunsInput(4096)},
      {"runs-class2", LongRunsInput(16384)},
      {"zeros", Zeros(1000003)},
      {"zeros-noise-zeros", zerosNoise},
      {"random", MakeData(Kind::kRandom, 100000, 41)},
      {"mixed", MakeData(Kind::kMixed, 300000, 43)},
      {"copies", MakeData(Kind::kCopies, 300000, 47)},
      {"short-runs", MakeData(Kind::kRuns, 300000, 53)},
  };
  struct Expected {
    size_t size;
    uint64_t fingerprint;
  };
  const Expected expected[std::size(inputs)][10] = {
      // runs-class1
      {{220144, 0xf1f96bc4af3c6486u}, {87337, 0x8a8b364f81d9d1afu}, {87277, 0x90c74efd6a67ed54u},
       {87257, 0x1392a74e8ba47874u}, {78183, 0xe924793d2a0a8123u}, {78180, 0x7def6504a4ba2e2du},
       {78174, 0x207d75254a001104u}, {77923, 0x01c5b3e6fb1321b6u}, {77921, 0x95d3f627d38f1413u},
       {77913, 0xa34d40a6e3cac6ccu}},
      // runs-class2
      {{601072, 0xf3312596ba3d19deu}, {91794, 0x67b79992a55ba5dfu}, {91742, 0x927684a9ec1d25dau},
       {91733, 0xa06e46e944cd0c24u}, {82660, 0x2957aa9e2d058dfeu}, {82660, 0xd967f6531ba4d8e6u},
       {82660, 0x04a6274774841be1u}, {81883, 0xbae6e6cba65eb603u}, {81885, 0x62a3377bcb8d166bu},
       {81883, 0x52c69165648e75feu}},
      // zeros
      {{1000004, 0x38e8493e4d4870f5u}, {12118, 0xe75bd3f6090ab392u}, {12118, 0x9a18ac8135002275u},
       {12118, 0x91a8b7efbbfdf848u}, {12118, 0xc025de2a33f941c3u}, {12118, 0x07a81a650de0a6eeu},
       {12118, 0x655efdb6d5263a11u}, {8283, 0xc79d1f781c4dae69u}, {8283, 0x4a798ac931ebc938u},
       {8283, 0x36763f36adb0e613u}},
      // zeros-noise-zeros
      {{500001, 0x5314f2fbc794c32fu}, {204602, 0x711606dc27407822u}, {204602, 0xf2fb94da25b66441u},
       {204602, 0x29b6cae1fa866568u}, {204561, 0x0728a10c478b99c0u}, {204561, 0xfb5d37d449760bffu},
       {204561, 0xe82727742ae73ed6u}, {203701, 0x0f1765c5bc12af39u}, {203701, 0xf2143d805a29d7b0u},
       {203701, 0x660aac542fd7e377u}},
      // random
      {{100001, 0x5d56acf10d7a49beu}, {100484, 0xc501f1cbb88ee55bu}, {100484, 0x718767ed535dba74u},
       {100484, 0xcc1a11840ab2b301u}, {100465, 0xa84e8c3139fa065eu}, {100465, 0x5fe3b7366c39fd4du},
       {100465, 0x12e15d77366f8dc4u}, {100145, 0xcf6dd6581bdbfc4au}, {100145, 0xb2064f62ca879cf7u},
       {100145, 0x03968c067f416dd0u}},
      // mixed
      {{300001, 0x2c661dfa0c850b19u}, {116595, 0x16020e3f0a28987au}, {114034, 0xb66a9df2ce388f3bu},
       {112655, 0x545aed7286fd4d7du}, {110720, 0xff8dc001c5fefbf0u}, {110720, 0x6315e96aee73c545u},
       {110720, 0xf8db6e98e577fecau}, {85379, 0x5674017cc94d29c9u}, {85379, 0x6ac780b3ac289174u},
       {85379, 0xc779caa76602935fu}},
      // copies
      {{300001, 0x92ba2776334ea47bu}, {119248, 0xf4418b78824cd604u}, {119186, 0x0ada7845120bee7bu},
       {119018, 0x0ef7fb9f2840dcf9u}, {55666, 0xd1a7ba5d4b62290au}, {55439, 0xb507726954e8f5feu},
       {55297, 0x86628d868e5eded2u}, {55915, 0xe82e38eb68cc1848u}, {55669, 0x14575e49f9d5f56au},
       {55525, 0x3fd809f1a6a5241eu}},
      // short-runs
      {{300001, 0xabdbb9e2a7249ec5u}, {6293, 0x39892a3630439358u}, {6223, 0xdaf5ac662283fe95u},
       {6678, 0xd0c19c2f0e2725a0u}, {6089, 0xa9b15c14f0fe91edu}, {5330, 0x7131aec37f121ec5u},
       {4532, 0xbf2540518fd0c321u}, {4585, 0x8f4456e3da0dc5c3u}, {4247, 0x31a982e554d5fb11u},
       {3891, 0x185630f039bd9561u}},
  };
  for (size_t i = 0; i < std::size(inputs); ++i) {
    const Bytes& data = inputs[i].data;
    for (int level = 0; level <= 9; ++level) {
      SCOPED_TRACE(testing::Message() << inputs[i].name << " level " << level);
      const Bytes block = Compress(data, level);
      EXPECT_EQ(block.size(), expected[i][level].size);
      EXPECT_EQ(Fingerprint(block), expected[i][level].fingerprint);
      Bytes back;
      ASSERT_EQ(LZSSDecompressToVector(block, back, data.size()), LZSSStatus::kOk);
      ASSERT_TRUE(back == data);
      for (const size_t part : {size_t{4096}, kLZSSStreamPartBytes}) {
        const Bytes streamed = StreamBlock(data, level, block.size() + 1, part);
        ASSERT_TRUE(streamed == block) << "part " << part;
      }
    }
  }
}

class LZSSPluginTest : public ::testing::Test {
 protected:
  void TearDown() override { Zun::Compress::ResetRegistry(); }
};

TEST_F(LZSSPluginTest, RegisteredUnderItsNameAndCodesBlocks) {
  EXPECT_EQ(Zun::Compress::Create("LZSS"), nullptr);
  ASSERT_TRUE(Zun::LZSSCompress::Register());
  Zun::Compress* codec = Zun::Compress::Create("LZSS");
  ASSERT_NE(codec, nullptr);
  const std::string text(5000, 'k');
  Bytes packed(text.size() + 1);
  const size_t packedSize = codec->CompressBlock(packed.data(), packed.size(), text.data(), text.size(), 9);
  ASSERT_GT(packedSize, 0u);
  EXPECT_LT(packedSize, 100u);
  std::string back(text.size(), '\0');
  EXPECT_EQ(codec->DecompressBlock(back.data(), back.size(), packed.data(), packedSize), text.size());
  EXPECT_EQ(back, text);
  // A damaged block gives 0 bytes.
  packed[0] = 0x3F;
  EXPECT_EQ(codec->DecompressBlock(back.data(), back.size(), packed.data(), packedSize), 0u);
  Bytes grown;
  EXPECT_TRUE(codec->DecompressData(grown, Bytes{0x00, 'h', 'i'}, 16));
  EXPECT_EQ(grown, (Bytes{'h', 'i'}));
  codec->Release();
}

}  // namespace
