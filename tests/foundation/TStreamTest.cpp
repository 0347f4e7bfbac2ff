/*
 * Pins the stream layer: the byte layout of typed values, strings and sized blocks, the read
 * buffer in front of the raw calls, and the first-error rule. Most tests write into a memory
 * stream or load bytes into it, rewind and read back; some repeat the work on a real file, where
 * read-ahead makes the raw position run ahead of the reader's. A counting stream shows when the
 * buffer goes to its source. Windows opened on a parent stream share its position, so the tests
 * move the parent on explicitly after using one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TStream.h"
#include "foundation/files/TSubFile.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Cat;
using TestBytes::Word;

using Bytes = std::vector<uint8_t>;

// Copies the whole memory buffer whatever the stream position is, so bytes can be checked without
// moving the reader.
Bytes Contents(const TBuffer& stream) {
  const Zun::DynamicBuffer* b = stream.GetBuffer();
  return Bytes(b->Data(), b->Data() + b->DataLength());
}

Bytes Sequence(size_t n) {
  Bytes out(n);
  // The second term breaks the period of 256 that i * 7 alone would have: index 0 gives 0, but
  // index 256 gives 1792 + 1, which is 1 as a byte. Reading from a place 256 bytes off is
  // therefore noticed.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

void Load(TBuffer& stream, const Bytes& bytes) {
  if (!bytes.empty()) stream.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing leaves the position at the end, so the stream goes back to the start for the reads.
  stream.Rewind();
}


// A stream over memory that counts the raw calls the buffer makes.
class CountingStream : public TStream {
 public:
  explicit CountingStream(Bytes data) : m_data(std::move(data)) {}

  int reads = 0;
  int seeks = 0;
  // The size asked for in each raw read, not the size delivered.
  std::vector<uint32_t> readSizes;

  void Reset() override {}
  // m_position is where the source stands, ahead of the reader by the bytes still buffered. After
  // a ReadU32 on 1000 bytes it is 1000 with 996 buffered, so Tell gives 4.
  uint32_t Tell() override { return m_position - Buffered(); }
  bool IsOpen() override { return true; }
  uint32_t RawWrite(const void*, uint32_t) override { return 0; }
  uint32_t RawRead(void* dest, uint32_t n) override {
    ++reads;
    readSizes.push_back(n);
    // The comparison comes first because the subtraction is unsigned and would wrap for a position
    // past the end.
    const uint32_t available = m_position < m_data.size() ? static_cast<uint32_t>(m_data.size()) - m_position : 0;
    const uint32_t got = n < available ? n : available;
    std::memcpy(dest, m_data.data() + m_position, got);
    m_position += got;
    return got;
  }
  void RawSeek(int64_t offset, int whence) override {
    ++seeks;
    int64_t target = offset;
    // A relative move counts from the reader's position, so the unread buffered bytes are taken
    // off first.
    if (whence == kFromCurrent) target = static_cast<int64_t>(m_position) - Buffered() + offset;
    // A positive offset counts back from the end: 3 on a source of 10 bytes leads to 7.
    if (whence == kFromEnd) target = static_cast<int64_t>(m_data.size()) - offset;
    m_position = static_cast<uint32_t>(target < 0 ? 0 : target);
  }
  // The source may be used up while the buffer still holds bytes for the reader, so both have to
  // be empty.
  bool AtEnd() override { return Buffered() == 0 && m_position >= m_data.size(); }

 private:
  Bytes m_data;
  uint32_t m_position = 0;
};

class StreamFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    EXPECT_TRUE(temp.WriteFile(name, std::string(bytes.begin(), bytes.end())));
    return temp.Join(name);
  }
  ZunTest::ScopedTempFolder temp;
};

// ---- typed values ------------------------------------------------------------

TEST(TStreamTest, TypedValuesAreLittleEndianFieldByField) {
  TBuffer stream;
  stream.WriteU8(0xAB);
  stream.WriteU32(0x01020304);
  stream.WriteF32(1.0f);
  stream.WriteBool(true);
  stream.WriteInt64(0x1122334455667788ull);
  const uint32_t words[] = {5, 0xFFFFFFFF};
  stream.WriteU32Array(words, 2);
  // An array has no count in front, so a length of zero leaves no trace in the expected bytes.
  stream.WriteU32Array(words, 0);
  EXPECT_EQ(Contents(stream), (Bytes{0xAB, 4, 3, 2, 1, 0, 0, 0x80, 0x3F, 1, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                                     0x22, 0x11, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  stream.Rewind();
  uint8_t u8 = 0;
  uint32_t u32 = 0;
  float f = 0;
  bool b = false;
  uint64_t wide = 0;
  uint32_t back[2] = {};
  EXPECT_TRUE(stream.ReadU8(u8));
  EXPECT_TRUE(stream.ReadU32(u32));
  EXPECT_TRUE(stream.ReadF32(f));
  EXPECT_TRUE(stream.ReadBool(b));
  EXPECT_TRUE(stream.ReadInt64(wide));
  stream.ReadU32Array(back, 2);
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u32, 0x01020304u);
  EXPECT_EQ(f, 1.0f);
  EXPECT_TRUE(b);
  EXPECT_EQ(wide, 0x1122334455667788ull);
  EXPECT_EQ(back[1], 0xFFFFFFFFu);
  EXPECT_EQ(stream.Error(), TStream::kErrorNone);
  EXPECT_TRUE(stream.AtEnd());
}

TEST(TStreamTest, AnyNonZeroByteReadsAsTrue) {
  TBuffer stream;
  Load(stream, {0, 1, 0x80});
  // Starts as the opposite of the expected value, so that the result must come from the stream.
  bool b = true;
  stream.ReadBool(b);
  EXPECT_FALSE(b);
  stream.ReadBool(b);
  EXPECT_TRUE(b);
  b = false;
  stream.ReadBool(b);
  EXPECT_TRUE(b);
}

TEST_F(StreamFileTest, ShortTypedReadStoresTheDefaultAndKeepsTheFirstError) {
  const Bytes ten = Sequence(10);
  TBuffer memory;
  Load(memory, ten);
  TFile file;
  ASSERT_TRUE(file.Open(Write("ten.bin", ten).c_str(), Zun::File::kRead));

  // The same ten bytes through memory and through a file. They differ in when the error appears:
  // the file's refill already falls short on the first read, though that read itself succeeds, and
  // the error it sets is not replaced later.
  struct Case {
    TStream* stream;
    uint32_t errorAfterFirstRead;
    uint32_t finalError;
  } cases[] = {
      {&memory, TStream::kErrorNone, TStream::kErrorShortRead},
      // The first refill asks the file for 4,096 bytes and gets 10.
      {&file, TStream::kErrorIO, TStream::kErrorIO},
  };
  for (const Case& c : cases) {
    uint32_t v = 0;
    EXPECT_TRUE(c.stream->ReadU32(v, 77));
    // Bytes 0, 7, 14 and 21, lowest first: 0x00, 0x07, 0x0E, 0x15.
    EXPECT_EQ(v, 0x150E0700u);
    EXPECT_EQ(c.stream->Error(), c.errorAfterFirstRead);
    EXPECT_TRUE(c.stream->ReadU32(v, 77));
    // Two reads took 8 bytes, so only 2 are left for a value of 4 and the default is stored. Those
    // 2 are used up as well: the single-byte read below also fails.
    EXPECT_FALSE(c.stream->ReadU32(v, 77));
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(c.stream->Error(), c.finalError);
    uint8_t u8 = 0;
    EXPECT_FALSE(c.stream->ReadU8(u8, 9));
    EXPECT_EQ(u8, 9);
    EXPECT_EQ(c.stream->Error(), c.finalError);
  }
}

TEST(TStreamTest, KUIDTravelsAsContentThenPackedWord) {
  TBuffer stream;
  stream.WriteKUID(KUID(5, 6, 1));
  stream.WriteKUID(kNullKUID);
  stream.WriteKUID(KUID(-3, 100, 127));
  // The second number comes first as a word of its own. The next word holds the first number in
  // its low 25 bits and the third above them: 1 << 25 | 5 is 0x02000005, stored as 5, 0, 0, 2. For
  // -3 and 127 this gives 0xFFFFFFFD. The null value is eight bytes of 0xFF.
  EXPECT_EQ(Contents(stream), (Bytes{6, 0, 0, 0, 5, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 100, 0,
                                     0, 0, 0xFD, 0xFF, 0xFF, 0xFF}));
  stream.Rewind();
  KUID k;
  stream.ReadKUID(k);
  EXPECT_EQ(k, KUID(5, 6, 1));
  stream.ReadKUID(k);
  EXPECT_TRUE(k.IsNull());
  stream.ReadKUID(k);
  EXPECT_EQ(k, KUID(-3, 100, 127));
  // Set to something other than null first, so the failed read must be what makes it null.
  k = KUID(1, 2, 3);
  stream.ReadKUID(k);  // nothing left
  EXPECT_TRUE(k.IsNull());
  EXPECT_EQ(stream.Error(), TStream::kErrorShortRead);
}

// ---- the read buffer -----------------------------------------------------------

TEST(TStreamBufferTest, LargeReadAfterOneBufferedByteGoesStraightToTheSource) {
  const Bytes data = Sequence(20000);
  CountingStream stream(data);
  uint8_t first = 0;
  stream.ReadU8(first);  // fills the buffer
  // Together with the first byte this takes 4095 bytes of the first fill and leaves exactly one in
  // the buffer.
  Bytes head(4094);
  ASSERT_EQ(stream.ReadBytes(head.data(), 4094), 4094u);
  ASSERT_EQ(stream.reads, 1);

  Bytes block(5000);
  EXPECT_EQ(stream.ReadBytes(block.data(), 5000), 5000u);
  EXPECT_EQ(stream.reads, 2);
  // One byte came from the buffer and the other 4999 went straight into the caller's block,
  // without a stop at the buffer's size.
  EXPECT_EQ(stream.readSizes.back(), 4999u);
  EXPECT_EQ(stream.seeks, 0);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + 4095));
  EXPECT_EQ(stream.Tell(), 9095u);

  // Nothing is left buffered: the next small read refills.
  uint8_t next = 0;
  stream.ReadU8(next);
  EXPECT_EQ(next, data[9095]);
  EXPECT_EQ(stream.reads, 3);
}

TEST(TStreamBufferTest, StepBackIntoTheKeptHistoryCostsNoIO) {
  const Bytes data = Sequence(10000);
  // One distance on each side of the limit: 16 bytes before offset 4096 are still kept, 17 are not
  // and cost a seek.
  for (uint32_t back : {16u, 17u}) {
    CountingStream stream(data);
    uint32_t v;
    for (int i = 0; i < 1024; ++i) stream.ReadU32(v);  // uses up one full fill
    stream.ReadU32(v);                                 // refill behind 16 kept bytes
    ASSERT_EQ(stream.reads, 2);
    EXPECT_EQ(stream.readSizes.back(), TStream::kDirectRead);
    ASSERT_EQ(stream.Tell(), 4100u);

    stream.MoveTo(4096 - back);
    uint8_t byte = 0;
    stream.ReadU8(byte);
    EXPECT_EQ(byte, data[4096 - back]) << back;
    EXPECT_EQ(stream.seeks, back <= TStream::kHistory ? 0 : 1) << back;
  }
}

TEST(TStreamBufferTest, StepBackAfterAShortFillReadsRealBytes) {
  // A fill that does not reach the end of the buffer keeps no history: the
  // bytes at the buffer's end belong to no part of the stream.
  const Bytes data = Sequence(100);
  CountingStream stream(data);
  uint32_t v;
  stream.ReadU32(v);
  Bytes rest(200);
  // The stream has 100 bytes and 4 were read, so 96 come back for the 200 asked.
  EXPECT_EQ(stream.ReadBytes(rest.data(), 200), 96u);
  // The first three targets lie within 16 bytes of the end, where history would be used if it were
  // wrongly assumed to exist; 0 lies further back.
  for (uint32_t target : {95u, 90u, 84u, 0u}) {
    stream.MoveTo(target);
    uint8_t byte = 0;
    ASSERT_TRUE(stream.ReadU8(byte));
    EXPECT_EQ(byte, data[target]) << target;
  }
}

TEST(TStreamBufferTest, MovesInsideTheBufferDoNoIO) {
  CountingStream stream(Sequence(1000));
  uint32_t v;
  stream.ReadU32(v);
  stream.MoveTo(900);
  stream.MoveTo(2);
  uint8_t byte = 0;
  stream.ReadU8(byte);
  stream.Skip(10);
  // Position 2, one byte read and ten skipped. Both earlier moves stayed within the 1000 bytes
  // that the first read had brought in.
  EXPECT_EQ(stream.Tell(), 13u);
  EXPECT_EQ(stream.reads, 1);
  EXPECT_EQ(stream.seeks, 0);
  // Asked after the read and seek counts are checked, so only the unchanged position is required
  // of it here.
  EXPECT_EQ(stream.Length(), 1000u);
  EXPECT_EQ(stream.Tell(), 13u);
}

TEST_F(StreamFileTest, WriteAfterReadsLandsAtTheLogicalPosition) {
  TFile file;
  ASSERT_TRUE(file.Open(Write("rw.bin", Sequence(64)).c_str(), Zun::File::kRead | Zun::File::kWrite));
  uint32_t v;
  file.ReadU32(v);
  file.WriteU8(0xEE);  // the file first moves back over the unread read-ahead
  EXPECT_EQ(file.Tell(), 5u);
  file.Close();
  const std::string bytes = temp.ReadFile("rw.bin");
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0xEE);
  // The neighbour is untouched: the write replaced a single byte and did not carry the read-ahead
  // with it.
  EXPECT_EQ(static_cast<uint8_t>(bytes[5]), Sequence(64)[5]);
}

// The length comes from the file as it stands, bytes still in the C
// library's buffer included, and asking it moves nothing a reader holds.
TEST_F(StreamFileTest, LengthCountsUnflushedBytesAndLeavesTheReaderWhereItWas) {
  TFile file;
  ASSERT_TRUE(file.Open(Write("grows.bin", Sequence(64)).c_str(), Zun::File::kRead | Zun::File::kWrite));
  uint32_t v = 0;
  ASSERT_TRUE(file.ReadU32(v));
  EXPECT_EQ(file.Length(), 64u);
  EXPECT_EQ(file.Tell(), 4u);
  ASSERT_TRUE(file.ReadU32(v));  // from the read-ahead, as before the question
  const Bytes bytes = Sequence(64);
  // The top byte is made unsigned before the shift, because a shift by 24 in int could reach the
  // sign bit.
  EXPECT_EQ(v, bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24);
  file.MoveTo(64);
  file.WriteU32(0x01020304);
  file.WriteU8(5);
  EXPECT_EQ(file.Length(), 69u);
  EXPECT_EQ(file.Tell(), 69u);
  file.Close();
  EXPECT_EQ(temp.ReadFile("grows.bin").size(), 69u);
}

TEST_F(StreamFileTest, ClosingABorrowedFileLeavesItAtTheLogicalPosition) {
  Zun::File raw;
  ASSERT_TRUE(raw.Open(Write("borrowed.bin", Sequence(100)).c_str(), Zun::File::kRead));
  {
    // False means that the stream does not own the file. Closing it must leave the file open and
    // move it back from 100 to 4, where the reader really was, so that the owner can carry on from
    // there.
    TFile stream(&raw, false);
    uint32_t v;
    stream.ReadU32(v);
    EXPECT_EQ(raw.Tell(), 100);  // the read-ahead took the rest
    stream.Close();
  }
  EXPECT_TRUE(raw.IsOpen());
  EXPECT_EQ(raw.Tell(), 4);
}

TEST_F(StreamFileTest, FileThatShrinksUnderTheReaderGivesAnIOError) {
  const std::string path = Write("vanishing.bin", Sequence(8192));
  TFile file;
  ASSERT_TRUE(file.Open(path.c_str(), Zun::File::kRead));
  // The file is cut after opening but before any read, so nothing is buffered yet and the first
  // refill gets no bytes at all.
  std::filesystem::resize_file(path, 0);
  uint32_t v = 0;
  EXPECT_FALSE(file.ReadU32(v, 123));
  EXPECT_EQ(v, 123u);
  EXPECT_EQ(file.Error(), TStream::kErrorIO);
  EXPECT_TRUE(file.AtEnd());
}

TEST(TFileTest, StreamWithoutAFileFailsCleanly) {
  TFile file;
  uint32_t v = 0;
  EXPECT_FALSE(file.ReadU32(v, 5));
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(file.Error(), TStream::kErrorIO);
  file.WriteU32(1);
  EXPECT_EQ(file.Tell(), 0u);
  EXPECT_TRUE(file.AtEnd());
  EXPECT_FALSE(file.IsOpen());
  file.Close();
  // Closing also clears the error, so the object starts fresh for the next Open.
  EXPECT_EQ(file.Error(), TStream::kErrorNone);
  EXPECT_FALSE(file.Open("/nonexistent-folder/nothing.bin", Zun::File::kRead));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(StreamFileTest, ResetEmptiesTheFile) {
  TFile file;
  const std::string path = Write("reset.bin", Sequence(50));
  ASSERT_TRUE(file.Open(path.c_str(), Zun::File::kRead | Zun::File::kWrite));
  uint32_t v;
  file.ReadU32(v);
  file.Reset();
  // The read above hit a short refill, as a file of 50 bytes cannot fill the buffer. Reset clears
  // that error along with the contents and the read-ahead.
  EXPECT_EQ(file.Error(), TStream::kErrorNone);
  file.WriteU32(7);
  file.Close();
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  EXPECT_EQ(temp.ReadFile("reset.bin"), std::string("\x07\0\0\0", 4));
}

TEST(TBufferTest, SeekFromTheEndCountsBack) {
  TBuffer stream;
  Load(stream, Sequence(10));
  stream.RawSeek(3, TStream::kFromEnd);
  EXPECT_EQ(stream.Tell(), 7u);
  // Going back further than the stream is long stops at the start instead of wrapping.
  stream.RawSeek(50, TStream::kFromEnd);
  EXPECT_EQ(stream.Tell(), 0u);
  EXPECT_EQ(stream.Length(), 10u);
}

TEST(TBufferTest, ResetEmptiesTheBuffer) {
  TBuffer stream;
  Load(stream, Sequence(10));
  uint8_t b;
  stream.ReadU8(b);
  stream.Reset();
  EXPECT_EQ(stream.Length(), 0u);
  EXPECT_TRUE(stream.AtEnd());
}

TEST(TBufferTest, BigBodiesGrowAndReadBackWhole) {
  TBuffer stream;
  const Bytes data = Sequence(300000);
  // The size is a multiple of 1000; otherwise the last piece would read past the end of the data.
  for (size_t at = 0; at < data.size(); at += 1000) stream.WriteBytes(data.data() + at, 1000);
  EXPECT_GE(stream.GetBuffer()->Size(), data.size());
  EXPECT_EQ(Contents(stream), data);
  stream.Rewind();
  Bytes back(data.size());
  EXPECT_EQ(stream.ReadBytes(back.data(), static_cast<uint32_t>(back.size())), data.size());
  EXPECT_EQ(back, data);
}

// A reply body of hundreds of megabytes arrives in 64 KiB pieces: each time
// the buffer runs out it must grow by a share of what it holds, not by one
// more step, or the whole body is copied again for every piece.
TEST(TBufferTest, ABodyWrittenInManyPiecesIsMovedAFewTimesOnly) {
  TBuffer stream;
  const Bytes piece(65536, 0x5A);
  size_t moves = 0;
  size_t room = stream.GetBuffer()->Size();
  for (int i = 0; i < 1024; ++i) {  // 64 MiB
    ASSERT_EQ(stream.WriteBytes(piece.data(), static_cast<uint32_t>(piece.size())), piece.size());
    // A changed capacity stands for one move of the contents.
    if (stream.GetBuffer()->Size() != room) {
      ++moves;
      room = stream.GetBuffer()->Size();
    }
  }
  EXPECT_EQ(stream.Length(), 1024u * 65536u);
  // Fixed steps of one piece would need about a thousand moves. From 64 KiB to 64 MiB, doubling
  // takes 10 and growing by half about 18, so the bound allows either.
  EXPECT_LE(moves, 24u);
}

// ---- strings ---------------------------------------------------------------------

TEST(TStreamStringTest, WrittenFormsAtTheLengthLimits) {
  // The pooled form counts the terminating zero, the plain form does not. A pooled empty string is
  // therefore count 1 and one zero byte, which leaves count 0 free to mean null, and the longest
  // pooled text is 65534 bytes where a plain one may have 65535. Text over the limit is replaced
  // by a count of 0, so the stream stays readable.
  struct Case {
    const char* name;
    bool pooled;
    bool null;
    size_t length;
    Bytes expectedHead;  // the first bytes on the stream
    size_t expectedSize;
    uint32_t error;
  } cases[] = {
      {"empty string", false, false, 0, Word(0), 4, TStream::kErrorNone},
      {"one byte", false, false, 1, Word(1), 5, TStream::kErrorNone},
      {"longest string", false, false, 65535, Word(65535), 4 + 65535, TStream::kErrorNone},
      {"string over the limit", false, false, 65536, Word(0), 4, TStream::kErrorString},
      {"null pooled", true, true, 0, Word(0), 4, TStream::kErrorNone},
      {"empty pooled", true, false, 0, Cat({Word(1), {0}}), 5, TStream::kErrorNone},
      {"longest pooled", true, false, 65534, Word(65535), 4 + 65535, TStream::kErrorNone},
      {"pooled over the limit", true, false, 65535, Word(0), 4, TStream::kErrorString},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    ZunTest::ScopedLogCapture log;
    TBuffer stream;
    if (c.pooled) stream.WritePString(c.null ? Zun::PString() : Zun::PString(text.c_str()));
    else stream.WriteString(Zun::String(text.c_str(), text.size()));
    const Bytes written = Contents(stream);
    ASSERT_EQ(written.size(), c.expectedSize) << c.name;
    EXPECT_TRUE(std::equal(c.expectedHead.begin(), c.expectedHead.end(), written.begin())) << c.name;
    EXPECT_EQ(stream.Error(), c.error) << c.name;
    EXPECT_EQ(log.Contains("over the 65535-byte limit"), c.error == TStream::kErrorString) << c.name;

    // Both readers read what either writer wrote.
    for (bool pooledReader : {false, true}) {
      stream.Rewind();
      std::string back;
      if (pooledReader) {
        // Old contents show whether the reader really replaces the value, also when the text is
        // empty.
        Zun::PString p("previous");
        stream.ReadPString(p);
        back = p.c_str();
      } else {
        Zun::String s("previous");
        stream.ReadString(s);
        back = s.c_str();
      }
      // Text over the limit was never written, so both readers get an empty string from its zero
      // count.
      const std::string expected = c.error == TStream::kErrorNone ? text : std::string();
      EXPECT_EQ(back, expected) << c.name << (pooledReader ? " (pooled reader)" : " (string reader)");
      EXPECT_TRUE(stream.AtEnd()) << c.name;
    }
  }
}

TEST(TStreamStringTest, PooledReaderGivesNullForAZeroCount) {
  TBuffer stream;
  Load(stream, Word(0));
  Zun::PString p("previous");
  stream.ReadPString(p);
  // Null, not merely empty: the pooled writer marks an empty string with a count of 1.
  EXPECT_TRUE(p.IsNull());
}

TEST_F(StreamFileTest, OversizeStoredCountIsSkipped) {
  Bytes record = Cat({Word(70000), Sequence(70000), Word(0xC0FFEE)});
  TBuffer memory;
  Load(memory, record);
  TFile file;
  ASSERT_TRUE(file.Open(Write("oversize.bin", record).c_str(), Zun::File::kRead));
  for (TStream* stream : {static_cast<TStream*>(&memory), static_cast<TStream*>(&file)}) {
    Zun::String text("previous");
    stream->ReadString(text);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(stream->Error(), TStream::kErrorString);
    // The reader passes over all 70000 bytes after the 4-byte count, though it keeps none of them.
    // Without that, the next value would be read from the middle of the text.
    EXPECT_EQ(stream->Tell(), 70004u);
    uint32_t after = 0;
    EXPECT_TRUE(stream->ReadU32(after));
    EXPECT_EQ(after, 0xC0FFEEu);
  }
}

TEST(TStreamStringTest, OversizeCountPastTheEndOfABufferStopsThere) {
  TBuffer stream;
  Load(stream, Cat({Word(70000), Sequence(10)}));
  Zun::PString p;
  stream.ReadPString(p);
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(stream.Error(), TStream::kErrorString);
  EXPECT_TRUE(stream.AtEnd());
}

TEST(TStreamStringTest, ShortTextKeepsOnlyTheBytesThatCame) {
  // The text ends at the last byte that came, or at the first zero inside it. A zero inside is no
  // error, since all the counted bytes were there. A count that is itself cut short is treated as
  // 0 and gives empty text.
  struct Case {
    const char* name;
    Bytes record;
    std::string expected;
    uint32_t error;
  } cases[] = {
      {"text cut short", Cat({Word(10), {'a', 'b', 'c', 'd'}}), "abcd", TStream::kErrorShortRead},
      {"count cut short", {3, 0}, "", TStream::kErrorShortRead},
      {"zero inside the text", Cat({Word(5), {'a', 'b', 0, 'c', 'd'}}), "ab", TStream::kErrorNone},
      {"long text cut short", Cat({Word(2000), Bytes(600, 'q')}), std::string(600, 'q'),
       TStream::kErrorShortRead},
  };
  for (const Case& c : cases) {
    TBuffer stream;
    Load(stream, c.record);
    Zun::String text;
    stream.ReadString(text);
    EXPECT_EQ(std::string(text.c_str()), c.expected) << c.name;
    EXPECT_EQ(stream.Error(), c.error) << c.name;

    TBuffer again;
    Load(again, c.record);
    Zun::PString pooled;
    again.ReadPString(pooled);
    EXPECT_EQ(std::string(pooled.c_str()), c.expected) << c.name;
    EXPECT_EQ(again.Error(), c.error) << c.name;
  }
}

// ---- sized blocks and windows ------------------------------------------------------

TEST(TStreamSizedBlockTest, NestedBlocksReadBackThroughWindows) {
  TBuffer stream;
  stream.WriteU32(0xAAAAAAAA);
  // The returned value belongs to this block and goes back to EndSizedBlock, which fills in the
  // size. Inner blocks are closed before outer ones, so that the outer size includes them.
  const uint32_t outer = stream.BeginSizedBlock();
  stream.WriteU32(1);
  const uint32_t inner = stream.BeginSizedBlock();
  stream.WriteString("inner text");
  stream.EndSizedBlock(inner);
  stream.WriteU32(2);
  stream.EndSizedBlock(outer);
  stream.WriteU32(0xBBBBBBBB);
  const Bytes bytes = Contents(stream);
  // The outer block holds a word, the inner size word, 14 bytes of string (count 4 and text 10)
  // and another word, 26 in all. A size does not count its own four bytes.
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 8), Word(4 + 4 + 14 + 4));
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 16), Word(14));

  stream.Rewind();
  uint32_t v = 0;
  stream.ReadU32(v);
  uint32_t start = 0, end = 0;
  ASSERT_TRUE(ReadSizedBlockWindow(stream, stream.Length(), start, end));
  {
    // The end comes before the start in the arguments. Here the window runs from 8 to 34 in the
    // parent.
    TSubFile outerWindow(&stream, end, start);
    outerWindow.ReadU32(v);
    EXPECT_EQ(v, 1u);
    uint32_t innerStart = 0, innerEnd = 0;
    // Positions are now relative to the outer window: the inner block runs from 8 to 22 there,
    // which is 16 to 30 in the stream.
    ASSERT_TRUE(ReadSizedBlockWindow(outerWindow, outerWindow.Length(), innerStart, innerEnd));
    {
      TSubFile innerWindow(&outerWindow, innerEnd, innerStart);
      Zun::String text;
      innerWindow.ReadString(text);
      EXPECT_STREQ(text.c_str(), "inner text");
      EXPECT_TRUE(innerWindow.AtEnd());
      // Reads stop at the window's end.
      EXPECT_FALSE(innerWindow.ReadU32(v, 9));
      EXPECT_EQ(innerWindow.Error(), TStream::kErrorShortRead);
    }
    // Moving to the known end works however much of the inner block was read.
    outerWindow.MoveTo(innerEnd);
    outerWindow.ReadU32(v);
    EXPECT_EQ(v, 2u);
    EXPECT_TRUE(outerWindow.AtEnd());
  }
  stream.MoveTo(end);
  stream.ReadU32(v);
  EXPECT_EQ(v, 0xBBBBBBBBu);
}

TEST(TStreamSizedBlockTest, WindowSeeksAreClampedToTheWindow) {
  TBuffer stream;
  Load(stream, Sequence(100));
  stream.MoveTo(10);
  TSubFile window(&stream, 30, 10);
  EXPECT_EQ(window.Length(), 20u);
  window.RawSeek(100, TStream::kFromStart);
  EXPECT_EQ(window.Tell(), 20u);
  uint8_t buffer[8];
  EXPECT_EQ(window.ReadBytes(buffer, 8), 0u);
  // In a window, a negative offset goes back from the end, unlike in TBuffer, where a positive one
  // does. Too large a step stops at the window's start.
  window.RawSeek(-100, TStream::kFromEnd);
  EXPECT_EQ(window.Tell(), 0u);
  window.RawSeek(-3, TStream::kFromEnd);
  EXPECT_EQ(window.ReadBytes(buffer, 8), 3u);
  // Three bytes before the end is 17 in the window, and the window starts at 10 in the parent,
  // hence 27.
  EXPECT_EQ(buffer[0], Sequence(100)[27]);
}

TEST(TStreamSizedBlockTest, WindowOverAShortParentReportsTheShortRead) {
  TBuffer stream;
  Load(stream, Sequence(10));
  TSubFile window(&stream, 100, 0);  // claims more than the parent holds
  uint8_t buffer[50];
  EXPECT_EQ(window.ReadBytes(buffer, 50), 10u);
  // The window still had room for the read but its parent ran dry, which counts as an I/O error.
  // Reading past the window's own end gives a short read instead.
  EXPECT_EQ(window.Error(), TStream::kErrorIO);
  EXPECT_EQ(window.Tell(), 10u);  // keeps step with the parent
  EXPECT_EQ(stream.Tell(), 10u);
}

TEST(TStreamSizedBlockTest, BlockSizesThatEndTheDataOrOverrunAreRefused) {
  struct Case {
    // The size must fit between the end of its own word and the limit. With 8 bytes in all, 4 ends
    // exactly at the limit and is accepted, while 5 would end at 9 and is refused.
    const char* name;
    Bytes bytes;
    bool accepted;
  } cases[] = {
      {"closed block", Cat({Word(4), Word(9)}), true},
      {"never closed", Cat({Word(TStream::kOpenBlockMarker), Word(9)}), false},
      {"end marker", Cat({Word(0xFFFFFFFF), Word(9)}), false},
      {"passes the limit", Cat({Word(5), Word(9)}), false},
      {"wraps around", Cat({Word(0xFFFFFFF0), Word(9)}), false},
      {"missing size", {1, 2}, false},
  };
  for (const Case& c : cases) {
    TBuffer stream;
    Load(stream, c.bytes);
    // On refusal both must come out equal, which makes an empty window for a caller that goes on
    // to use them.
    uint32_t start = 1, end = 1;
    EXPECT_EQ(ReadSizedBlockWindow(stream, stream.Length(), start, end), c.accepted) << c.name;
    EXPECT_EQ(end - start, c.accepted ? 4u : 0u) << c.name;
  }
}

TEST(TStreamSizedBlockTest, UnclosedBlockLeavesThePlaceholder) {
  TBuffer stream;
  stream.BeginSizedBlock();
  stream.WriteU32(1);
  EXPECT_EQ(Contents(stream), Cat({Word(0xFEEDCEEB), Word(1)}));
  stream.WriteU32At(0, 77);
  EXPECT_EQ(Contents(stream), Cat({Word(77), Word(1)}));
  // Writing at a fixed offset puts the position back where it was, so further values still go to
  // the end.
  EXPECT_EQ(stream.Tell(), 8u);
}

}  // namespace
