/*
 * Checks the binary soup form from both sides: trees built in memory are written to bytes, bytes
 * put together by hand are read into trees, and the two are compared. WithHeader and Record lay
 * out the format independently of the writer, so a mistake shared by reader and writer still
 * shows. Write and Read wrap the library calls over a TBuffer, and the random-tree tests chain
 * them to prove that reading and rewriting gives the same bytes. Later tests change a read tree,
 * read a file object twice, fill up a stream, walk a tree on several threads and lend large
 * payloads out of the written form.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TStream.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/ACSRawDataCore.h"
#include "soup/BinarySoup.h"
#include "soup/CDPFile.h"
#include "soup/SoupFiles.h"
#include "soup/TDBBinaryFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBDataTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"
#include "tests/soup/SoupTestHelpers.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Cat;

using SoupTest::Bytes;
using SoupTest::ChildAt;
using SoupTest::Contents;
using SoupTest::Find;
using Zun::PString;

// The result of WriteBinarySoup is dropped, so a refused write shows here only as bytes that do
// not match. Tests of a failing write call the library directly.
Bytes Write(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteBinarySoup(buffer, soup);
  return Contents(buffer);
}

// The buffer dies when this returns while the tests go on using the tree, so whatever the tree
// needs must outlive the stream it was read from. Rewind is needed because writing leaves the
// position behind the last byte.
bool Read(const Bytes& bytes, TDBTagHandle& out) {
  TBuffer buffer;
  buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  buffer.Rewind();
  return ReadBinarySoupFromStream(out, buffer);
}

// Least significant byte first, whatever the host's byte order: 5 becomes 05 00 00 00.
void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A header for body bytes (its size field says how many follow).
Bytes WithHeader(const Bytes& body, uint32_t version = 1) {
  // Four words make up the 16 bytes: the magic at offset 0, the version at 4, a zero word at 8 and
  // the body size at 12. Other tests patch single bytes at these offsets, so a change of layout
  // here has to be carried into them.
  Bytes out{0x41, 0x43, 0x53, 0x24};
  PutU32(out, version);
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// One record; name "" means no name.
Bytes Record(const std::string& name, uint8_t type, const Bytes& payload) {
  Bytes out;
  // The length counts the closing NUL, so "a" gives 2, while no name gives 0 and no name bytes at
  // all. The length goes out as one byte, so a name passed in may have 254 characters at most.
  const uint32_t nameBytes = name.empty() ? 0 : static_cast<uint32_t>(name.size()) + 1;
  // The size word does not count itself. For "a" with a 4-byte integer it is 1 (name length) + 2
  // (name) + 1 (type) + 4 = 8, and the whole record takes 12 bytes.
  PutU32(out, 1 + nameBytes + 1 + static_cast<uint32_t>(payload.size()));
  out.push_back(static_cast<uint8_t>(nameBytes));
  if (nameBytes) out.insert(out.end(), name.c_str(), name.c_str() + nameBytes);
  out.push_back(type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Going through uint32_t keeps the two's complement bits, so -8 becomes F8 FF FF FF.
Bytes I32(int32_t v) {
  Bytes b;
  PutU32(b, static_cast<uint32_t>(v));
  return b;
}

TDBTagHandle NewSoup() { return TDBTagHandle::Adopt(new TDBContainerTag); }

// Bytes lent so far.
size_t Lent(const std::vector<uint32_t>& sizes) {
  // The lending test subtracts this total from the length of its joined bytes to learn how much of
  // the stream it has already taken.
  size_t total = 0;
  for (uint32_t size : sizes) total += size;
  return total;
}

TDBTagHandle NewData(int32_t type, const void* bytes, uint32_t size) {
  auto* tag = new TDBDataTag;
  tag->SetData(type, ACSRawDataCore::NewRawDataFromBytes(bytes, size));
  return TDBTagHandle::Adopt(tag);
}

using BinarySoupTest = SoupBalanceTest;

// ---- known bytes ---------------------------------------------------------------

TEST_F(BinarySoupTest, EmptySoupIsSixteenBytesAndReadsWithoutRoot) {
  // Nothing but a header with body size 0. A soup without children and a null handle both come out
  // like this, so the form cannot tell them apart and both read back as no root.
  const Bytes expected{0x41, 0x43, 0x53, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Write(NewSoup()), expected);
  EXPECT_EQ(Write(TDBTagHandle()), expected);
  // Starting from a real soup shows that the read itself clears the handle when the file has no
  // root.
  TDBTagHandle out = NewSoup();
  EXPECT_TRUE(Read(expected, out));
  EXPECT_TRUE(out.IsNone());
}

TEST_F(BinarySoupTest, OneIntegerChildHasTheKnownBody) {
  TDBTagHandle soup = NewSoup();
  soup.SetInt(PString("a"), 5);
  // Size 8 = 1 + 2 + 1 + 4, then name length 2 with "a" and its NUL, type 1, and the value in four
  // bytes.
  EXPECT_EQ(Write(soup), WithHeader({0x08, 0, 0, 0, 0x02, 'a', 0, 0x01, 0x05, 0, 0, 0}));
}

// A small tree written by hand, byte for byte: a string, a container with a
// float, and a KUID.
const Bytes kSmallSoupBody{
    0x0C, 0, 0, 0, 5, 'n', 'a', 'm', 'e', 0, 3, 'l', 'o', 'c', 'o', 0,                  // name "loco"
    0x10, 0, 0, 0, 2, 'n', 0, 0,                                                       // n {
    0x08, 0, 0, 0, 2, 'x', 0, 2, 0x00, 0x00, 0xC0, 0x3F,                               //   x 1.5 }
    0x0C, 0, 0, 0, 2, 'k', 0, 13, 0x05, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,      // k <kuid:5:6>
};

// A container's payload is simply the records of its children. The record of "x" takes 4 + 8 = 12
// bytes, so the size of "n" is 1 + 2 + 1 + 12 = 16, the 0x10 in the table. Records appear in the
// order in which the children were set.
TEST_F(BinarySoupTest, SmallTreeMatchesHandWrittenBytesAndReadsBack) {
  TDBTagHandle soup = NewSoup();
  soup.SetString(PString("name"), PString("loco"));
  TDBTagHandle inner = NewSoup();
  inner.SetFloat(PString("x"), 1.5f);
  soup.SetContainer(PString("n"), inner);
  soup.SetKUID(PString("k"), KUID(5, 6, 0));
  EXPECT_EQ(Write(soup), WithHeader(kSmallSoupBody));

  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(kSmallSoupBody), read));
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(read.CountTags(), 3u);
  EXPECT_STREQ(read.GetString(PString("name")).c_str(), "loco");
  EXPECT_EQ(read.GetContainer(PString("n")).GetFloat(PString("x"), 0.0f), 1.5f);
  const KUID k = read.GetKUID(PString("k"), kNullKUID);
  EXPECT_EQ(k.user, 5);
  EXPECT_EQ(k.content, 6);
  EXPECT_EQ(k.version, 0);
  EXPECT_EQ(read.GetTagTypeByName(PString("n")), kSoupTypeContainer);
}

// Each case names the type in memory, the type byte it is written as and the type it reads back
// as. The three can differ: both string types share one type byte, so the second comes back as the
// first, and type 9 loses its type though its 3 bytes still go out.
TEST_F(BinarySoupTest, TypeBytesFollowTheInMemoryTypes) {
  const char text[] = "t";
  const uint8_t blob[] = {9, 8, 7};
  struct Case {
    int32_t type;
    const void* payload;
    uint32_t size;
    uint8_t typeByte;
    uint32_t writtenPayload;
    int32_t readType;
  } cases[] = {
      {kSoupTypeString, text, 2, kRecordString, 2, kSoupTypeString},
      {kSoupTypeString2, text, 2, kRecordString, 2, kSoupTypeString},
      {kSoupTypeBinary, blob, 3, kRecordBinary, 3, kSoupTypeBinary},
      {kSoupTypeNull, nullptr, 0, kRecordNull, 0, kSoupTypeNull},
      // Unknown in-memory types go out as null, their bytes along.
      {9, blob, 3, kRecordNull, 3, kSoupTypeNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TDBTagHandle soup = NewSoup();
    soup->AddChild(PString("v"), NewData(c.type, c.payload, c.size));
    const Bytes bytes = Write(soup);
    // A 16-byte header, the size word, the name length, "v" with its NUL and the type byte come
    // before the payload, which puts the type byte at offset 23.
    ASSERT_EQ(bytes.size(), 16u + 4 + 1 + 2 + 1 + c.writtenPayload);
    EXPECT_EQ(bytes[16 + 4 + 1 + 2], c.typeByte);
    TDBTagHandle read;
    ASSERT_TRUE(Read(bytes, read));
    ASSERT_FALSE(read.IsNone());
    // Fetched by index, because a null child counts as a child but HasTag reports it as absent.
    TDBTagHandle child = ChildAt(read, 0);
    EXPECT_EQ(child->GetType(), c.readType);
    EXPECT_EQ(read.HasTag(PString("v")), c.readType != kSoupTypeNull);
  }
}

TEST_F(BinarySoupTest, EmptyNameIsWrittenAsNoNameAndReadsBackEmpty) {
  TDBTagHandle soup = NewSoup();
  soup.SetInt(PString(), 3);
  const Bytes bytes = Write(soup);
  // With no name the record size is 1 + 0 + 1 + 4 = 6, and the type byte follows the zero length
  // directly.
  EXPECT_EQ(bytes, WithHeader({0x06, 0, 0, 0, 0x00, 0x01, 3, 0, 0, 0}));
  TDBTagHandle read;
  ASSERT_TRUE(Read(bytes, read));
  // Begins as "x" so that an empty result proves the child's name was really handed out.
  PString name("x");
  ChildAt(read, 0, &name);
  EXPECT_TRUE(name.IsEmpty());
  EXPECT_EQ(read.GetInt(PString(), 0), 3);
}

// ---- names that do not fit --------------------------------------------------------

TEST_F(BinarySoupTest, NameOf255BytesDropsItsSubtreeWithAWarning) {
  TDBTagHandle soup = NewSoup();
  // 254 characters and the NUL make 255, the largest value the one-byte name length can hold. One
  // character more would need 256.
  const std::string fits(254, 'f');
  const std::string tooLong(255, 'g');
  soup.SetInt(PString(fits.c_str()), 1);
  // The dropped child is a container with a child of its own, so the two tags counted below show
  // that its contents went with it and did not move up to the parent.
  TDBTagHandle sub = NewSoup();
  sub.SetInt(PString("inside"), 2);
  soup.SetContainer(PString(tooLong.c_str()), sub);
  // A sibling behind the dropped one shows that the writer carries on and that the sizes still add
  // up without it.
  soup.SetInt(PString("after"), 3);

  ZunTest::ScopedLogCapture log;
  TDBTagHandle read;
  ASSERT_TRUE(Read(Write(soup), read));
  EXPECT_TRUE(log.Contains("255 bytes is too long"));
  EXPECT_EQ(read.CountTags(), 2u);
  EXPECT_EQ(read.GetInt(PString(fits.c_str()), 0), 1);
  EXPECT_EQ(read.GetInt(PString("after"), 0), 3);
}

// ---- random trees ----------------------------------------------------------------

PString RandomName(Zun::Rand& rand) {
  // Mostly short names, with a long one now and then up to the 254 characters that still fit.
  // Short and empty names also let siblings share a name, which the look-up check in
  // ExpectSameTree needs.
  const int length = rand.NextInt(4) == 0 ? rand.NextInt(0, 254) : rand.NextInt(0, 6);
  std::string name;
  // Characters start at 1 because the PString is made from a C string, which a NUL inside the name
  // would cut short.
  for (int i = 0; i < length; ++i) name.push_back(static_cast<char>(rand.NextInt(1, 255)));
  // The program's empty name is the null handle.
  return name.empty() ? PString() : PString(name.c_str());
}

// Adds a random number of children to soup and recurses for containers. Containers are the last
// kind and are no longer drawn from depth 5 on, which ends the recursion; the narrower range of
// children below the root keeps the trees small.
void FillRandom(Zun::Rand& rand, TDBTagHandle& soup, int depth) {
  const int children = rand.NextInt(0, depth == 0 ? 12 : 5);
  for (int i = 0; i < children; ++i) {
    const PString name = RandomName(rand);
    const int kind = rand.NextInt(0, depth < 5 ? 7 : 6);
    std::vector<uint8_t> bytes(static_cast<size_t>(rand.NextInt(0, 24)));
    for (auto& b : bytes) b = static_cast<uint8_t>(rand.Next32());
    // Integer and float payloads are rounded down to whole words: 10 random bytes give 8. They can
    // thus hold no value or several, and the round trip has to keep them all the same.
    const uint32_t words = static_cast<uint32_t>(bytes.size() / 4) * 4;
    switch (kind) {
      case 0: soup->AddChild(name, NewData(kSoupTypeInt, bytes.data(), words)); break;
      case 1: soup->AddChild(name, NewData(kSoupTypeFloat, bytes.data(), words)); break;
      // Random bytes need not end in a NUL and may hold one in the middle, so a string payload has
      // to travel by its size and not by its text.
      case 2: soup->AddChild(name, NewData(kSoupTypeString, bytes.data(), static_cast<uint32_t>(bytes.size()))); break;
      case 3: soup->AddChild(name, NewData(kSoupTypeBinary, bytes.data(), static_cast<uint32_t>(bytes.size()))); break;
      // Eight bytes or an empty payload, never a cut one.
      case 4: soup->AddChild(name, NewData(kSoupTypeKUID, bytes.data(), 8 <= bytes.size() ? 8 : 0)); break;
      case 5: soup->AddChild(name, NewData(kSoupTypeNull, nullptr, 0)); break;
      case 6: soup->AddChild(name, NewData(kSoupTypeString2, bytes.data(), static_cast<uint32_t>(bytes.size()))); break;
      default: {
        TDBTagHandle sub = NewSoup();
        FillRandom(rand, sub, depth + 1);
        soup->AddChild(name, sub);
      }
    }
  }
}

// Compares type, payload, names and order, going down into containers. The second string type is
// expected back as the first, since both are written with the same type byte. A failed ASSERT
// leaves just the current call, so after a mismatch deep in the tree the callers still go on with
// the next siblings.
void ExpectSameTree(ACSChunk* expected, ACSChunk* actual) {
  const int32_t type = expected->GetType() == kSoupTypeString2 ? kSoupTypeString : expected->GetType();
  ASSERT_EQ(actual->GetType(), type);
  if (type != kSoupTypeContainer) {
    ASSERT_EQ(actual->DataSize(), expected->DataSize());
    // An empty payload may have no pointer, and memcmp must not be given a null one even for zero
    // bytes.
    if (expected->DataSize()) {
      EXPECT_EQ(std::memcmp(actual->DataPointer(), expected->DataPointer(), expected->DataSize()), 0);
    }
    return;
  }
  ASSERT_EQ(actual->CountChildren(), expected->CountChildren());
  for (uint32_t i = 0; i < expected->CountChildren(); ++i) {
    PString en, an;
    TDBTagHandle et, at;
    ASSERT_TRUE(expected->GetChildAt(static_cast<int32_t>(i), en, et));
    ASSERT_TRUE(actual->GetChildAt(static_cast<int32_t>(i), an, at));
    ASSERT_EQ(an, en);
    ExpectSameTree(et.Get(), at.Get());
    // Look-up by name finds the first child of that name in both trees.
    TDBTagHandle ef, af;
    expected->FindChildByKey(ef, en);
    actual->FindChildByKey(af, en);
    ASSERT_EQ(af->GetType(), ef->GetType() == kSoupTypeString2 ? kSoupTypeString : ef->GetType());
  }
}

// A tree as text, walked through the visit or by index: names, types,
// payload bytes and nesting.
void AppendChild(std::string& out, const char* name, uint32_t nameLength, int32_t type, const uint8_t* data,
                 uint32_t size) {
  // The name is added by length, so it need not end in a NUL. Payload bytes go in raw and may
  // contain the separators; that does no harm, as both dumps come through here and are only
  // compared with each other.
  out.append(name, nameLength).append("|").append(std::to_string(type)).append("|");
  if (data) out.append(reinterpret_cast<const char*>(data), size);
  out += '\n';
}

void DumpVisit(const SoupChild& child, std::string& out) {
  AppendChild(out, child.Name(), child.NameLength(), child.Type(), child.Data(), child.Size());
  // A number can lie at any offset in a file's body, yet whoever reads it as a 32-bit value needs
  // it on a 4-byte boundary. The visit has to keep that promise just as the tags do.
  if ((child.Type() == kSoupTypeInt || child.Type() == kSoupTypeFloat || child.Type() == kSoupTypeKUID) &&
      child.Data()) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(child.Data()) % 4, 0u);
  }
  if (child.Type() != kSoupTypeContainer) return;
  out += "{\n";
  child.ForEachChild([&](const SoupChild& grandchild) { DumpVisit(grandchild, out); });
  out += "}\n";
}

// The root itself leaves no line, just as in DumpByIndex, so the two texts can be compared
// directly.
std::string DumpByVisit(ACSChunk* soup) {
  std::string out;
  soup->ForEachChild([&](const SoupChild& child) { DumpVisit(child, out); });
  return out;
}

// Makes a tag for each child and recurses on containers, placing the braces exactly where
// DumpVisit does. A child that is missing, doubled or out of order in one of the walks makes the
// texts differ.
std::string DumpByIndex(ACSChunk* soup) {
  std::string out;
  for (uint32_t i = 0; i < soup->CountChildren(); ++i) {
    PString name;
    TDBTagHandle tag;
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    AppendChild(out, name.c_str(), name.Length(), tag->GetType(), tag->DataPointer(), tag->DataSize());
    if (tag->GetType() != kSoupTypeContainer) continue;
    out += "{\n";
    out += DumpByIndex(tag.Get());
    out += "}\n";
  }
  return out;
}

// Every kind of tree hands the same children to a visit as to a walk by
// index: in memory, read from bytes of either version (misaligned numbers,
// converted strings), changed after the read, and copied.
TEST_F(BinarySoupTest, VisitSeesWhatTheIndexWalkSees) {
  // A fixed seed gives the same trees on every run, so the round number in the trace is enough to
  // find a failing tree again.
  Zun::Rand rand(65);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    TDBTagHandle soup = NewSoup();
    FillRandom(rand, soup, 0);
    const Bytes bytes = Write(soup);
    Bytes oldest = bytes;
    oldest[4] = 0;  // version 0: strings in the system code page
    TDBTagHandle current, old, changed, copy;
    ASSERT_TRUE(Read(bytes, current));
    ASSERT_TRUE(Read(oldest, old));
    ASSERT_TRUE(Read(bytes, changed));
    // An empty soup reads back without a root, and then there is no child to remove.
    if (!changed.IsNone()) {
      // One record hidden and one child added: the visit has to skip the first and reach the
      // second, which has no record in the bytes.
      changed->RemoveChild(ChildAt(changed, 0));
      changed.SetInt(PString("added"), round);
    }
    copy.CopySoupFrom(current);
    for (const TDBTagHandle* tree : {&soup, &current, &old, &changed, &copy}) {
      if (tree->IsNone()) continue;
      EXPECT_EQ(DumpByVisit(tree->Get()), DumpByIndex(tree->Get()));
    }
  }
}

TEST_F(BinarySoupTest, RandomTreesReadBackEqualAndRewriteToTheSameBytes) {
  Zun::Rand rand(20261212);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TDBTagHandle soup = NewSoup();
    FillRandom(rand, soup, 0);
    // An empty soup would read back as no root and leave nothing to compare.
    if (soup.CountTags() == 0) soup.SetInt(PString("one"), 1);
    const Bytes bytes = Write(soup);
    // The computed size leaves out the 16-byte header, so it has to match the size word in the
    // header.
    EXPECT_EQ(BinarySoupBodySize(soup), bytes.size() - 16);
    TDBTagHandle read;
    ASSERT_TRUE(Read(bytes, read));
    ASSERT_FALSE(read.IsNone());
    ExpectSameTree(soup.Get(), read.Get());
    // Equal bytes are stricter than equal trees: names, order and record sizes must all come out
    // as before. Second-type strings are no obstacle, because the first write has already turned
    // them into plain ones.
    EXPECT_EQ(Write(read), bytes);
    // A deep copy of the lazy tree is an ordinary tree with the same bytes.
    TDBTagHandle copy;
    copy.CopySoupFrom(read);
    EXPECT_EQ(Write(copy), bytes);
  }
}

// A soup past the reader's limit is refused before a byte is written: a
// file of it could never be read back, and past 4 GiB the patched sizes
// would land in the wrong places.
TEST_F(BinarySoupTest, SoupsPastTheReadersLimitAreNotWritten) {
  // Views of one untouched mapping: the pages are never read.
  constexpr uint32_t kGiB = 1u << 30;
  // A single mapping backs all the large views, so the soup's size can grow beyond 4 GiB while
  // just 1 GiB of address space is taken.
  void* region = ::mmap(nullptr, kGiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  TDBTagHandle soup = NewSoup();
  auto addView = [&](const char* name, uint32_t size) {
    TDBTagHandle tag;
    CreateInMemoryTag(tag, kSoupTypeBinary, ACSRawDataCore::NewView(region, size, {}));
    soup->AddChild(PString(name), tag);
  };
  addView("a", kGiB);
  // Each record adds 4 + 1 + 2 + 1 bytes to its payload: this body is the
  // limit exactly.
  addView("b", kBinarySoupMaxBodyBytes - kGiB - 16);
  // (1 GiB + 8) + (limit - 1 GiB - 16 + 8) is the limit itself. One more record with a 1-byte
  // payload adds 8 + 1 = 9 and takes the soup over it.
  EXPECT_EQ(BinarySoupBodySize(soup), kBinarySoupMaxBodyBytes);
  addView("c", 1);
  EXPECT_EQ(BinarySoupBodySize(soup), uint64_t{kBinarySoupMaxBodyBytes} + 9);
  {
    ZunTest::ScopedLogCapture log;
    TBuffer buffer;
    EXPECT_FALSE(WriteBinarySoup(buffer, soup));
    // Not even the header may have been written when the soup is refused.
    EXPECT_EQ(buffer.Length(), 0u);
    EXPECT_TRUE(log.Contains("the binary form holds at most 2147483647"));
  }
  ZunTest::ScopedTempFolder folder;
  const Zun::FilePath package(folder.Join("big.cdp").c_str());
  EXPECT_FALSE(SaveSoupFile(soup, PString(), Zun::FilePath(folder.Join("big.chump").c_str())));
  EXPECT_STREQ(SaveCDPFile(soup, package).c_str(), CDPMessage::kTooLarge);
  // Past 4 GiB the 32-bit sizes would wrap.
  for (const char* name : {"d", "e", "f"}) addView(name, kGiB);
  // Two GiB and three more make about 5 GiB. Cut to 32 bits that would look like 1 GiB, well
  // within the limit, so the size has to be summed in 64 bits for the check to hold.
  EXPECT_GT(BinarySoupBodySize(soup), uint64_t{1} << 32);
  EXPECT_STREQ(SaveCDPFile(soup, package).c_str(), CDPMessage::kTooLarge);
  // The refused saves must leave nothing behind in the folder, neither a started target nor a
  // helper file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), std::filesystem::directory_iterator()),
            0);
  // The views point into the mapping, so the soup has to go before the memory is unmapped.
  soup.Release();
  ::munmap(region, kGiB);
}

// ---- hostile input ----------------------------------------------------------------

// Containers nested n deep, the innermost holding one integer.
Bytes Nested(uint32_t n) {
  // Built from the inside out, each round wrapping what is there so far as the payload of one more
  // container. Nested(0) is the bare integer record, Nested(2) is c { c { i } }.
  Bytes inner = Record("i", kRecordInt, I32(1));
  for (uint32_t k = 0; k < n; ++k) inner = Record("c", kRecordContainer, inner);
  return inner;
}

TEST_F(BinarySoupTest, HostileInputFailsAsDesignedWithoutCrashing) {
  const Bytes good = Record("a", kRecordInt, I32(5));
  Bytes overclaim = good;
  // The size word now promises 64 bytes where 8 follow.
  overclaim[0] = 0x40;
  Bytes shortRecord = good;
  shortRecord[0] = 0x01;  // less than the name and type need
  Bytes hugeName = good;
  hugeName[4] = 0xFF;  // name runs past the record
  Bytes sizeTooBig = WithHeader(good);
  // 0x80000000 is 2147483648, one more than the largest body the form allows.
  sizeTooBig[12] = 0x00, sizeTooBig[13] = 0x00, sizeTooBig[14] = 0x00, sizeTooBig[15] = 0x80;
  Bytes badMagic = WithHeader(good);
  badMagic[3] = '#';
  const Bytes whole = WithHeader(good);
  // The header still promises 12 bytes of body, but the stream ends after 9.
  const Bytes bodyBeyondStream(whole.begin(), whole.end() - 3);
  // Type 12 with its payload at body offset 9: 7 bytes of padding needed, 4 present.
  const Bytes shortAligned = Record("ab", kRecordAlignedBinary, {1, 2, 3, 4});

  // The returned result and the presence of a root are separate answers. A wrong magic or a body
  // size that does not fit gives false; a file that begins as a soup but is cut in the header, has
  // a foreign version or holds broken records gives true without a root. A null log means the log
  // is not looked at.
  struct Case {
    const char* what;
    Bytes file;
    bool result;
    bool root;
    const char* log;
  } cases[] = {
      {"empty stream", {}, false, false, "not a binary soup"},
      {"header cut short", {0x41, 0x43, 0x53, 0x24, 1, 0}, true, false, "header cut short"},
      {"bad magic", badMagic, false, false, "not a binary soup"},
      {"body size 0x80000000", sizeTooBig, false, false, "does not fit"},
      {"body beyond the stream", bodyBeyondStream, false, false, "does not fit"},
      {"last record overclaims", WithHeader(Cat({good, overclaim})), true, false, "broken record structure"},
      {"record shorter than its name", WithHeader(shortRecord), true, false, "broken record structure"},
      {"name past the record", WithHeader(hugeName), true, false, "broken record structure"},
      {"aligned binary shorter than padding", WithHeader(shortAligned), true, false, "broken record structure"},
      {"version 2", WithHeader(good, 2), true, false, "version 2"},
      {"nested too deep", WithHeader(Nested(kBinarySoupMaxDepth + 1)), true, false, "broken record structure"},
      {"nested to the limit", WithHeader(Nested(kBinarySoupMaxDepth)), true, true, nullptr},
      {"version 0", WithHeader(good, 0), true, true, nullptr},
      {"trailing bytes ignored", WithHeader(Cat({good, {1, 2, 3, 4, 5}})), true, true, nullptr},
  };
  // One broken record costs the whole tree: in "last record overclaims" the good first record is
  // not kept either. The five trailing bytes that are ignored are one fewer than the smallest
  // record needs, 4 + 1 + 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZunTest::ScopedLogCapture log;
    // Starts as a real soup, so a case without a root also shows that the old value does not
    // survive a failed read.
    TDBTagHandle out = NewSoup();
    EXPECT_EQ(Read(c.file, out), c.result);
    EXPECT_EQ(!out.IsNone(), c.root);
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }
}

TEST_F(BinarySoupTest, UnknownTypeBytesReadAsNullAndSkipTheirPayload) {
  // Types 7 and 200 have no meaning to the reader. It can step over them by the record size alone,
  // which is why "b" is still found behind them.
  const Bytes body = Cat({Record("x", 7, {1, 2, 3, 4, 5}), Record("y", 200, {}), Record("b", kRecordInt, I32(9))});
  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(body), read));
  ASSERT_EQ(read.CountTags(), 3u);
  EXPECT_EQ(ChildAt(read, 0)->GetType(), kSoupTypeNull);
  EXPECT_EQ(ChildAt(read, 0)->DataSize(), 0u);
  EXPECT_FALSE(read.HasTag(PString("x")));
  EXPECT_FALSE(read.HasTag(PString("y")));
  EXPECT_EQ(read.GetInt(PString("b"), 0), 9);
}

TEST_F(BinarySoupTest, NameWithoutNulIsTheWholeNameField) {
  // The name starts at offset 5, behind the size word and the length, so offset 7 is its NUL. The
  // length stays 3, and "abc" now fills the field with nothing to end it: the reader has to go by
  // the length.
  Bytes record = Record("ab", kRecordInt, I32(4));
  record[7] = 'c';  // the NUL of "ab" becomes a letter
  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(record), read));
  EXPECT_EQ(read.GetInt(PString("abc"), 0), 4);
}

TEST_F(BinarySoupTest, AlignedBinaryStartsOnSixteenBytes) {
  // Payload at body offset 9: 7 bytes of padding, then the data.
  const Bytes body = Record("ab", kRecordAlignedBinary, {0, 0, 0, 0, 0, 0, 0, 'D', 'A', 'T', 'A'});
  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(body), read));
  TDBTagHandle child = Find(read, "ab");
  ASSERT_EQ(child->GetType(), kSoupTypeBinary);
  // The padding is not part of the data: of 11 payload bytes 4 remain. With 9 + 7 = 16, the data
  // lies on a 16-byte boundary only if the body itself starts on one in memory.
  ASSERT_EQ(child->DataSize(), 4u);
  EXPECT_EQ(std::memcmp(child->DataPointer(), "DATA", 4), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(child->DataPointer()) % 16, 0u);
}

TEST_F(BinarySoupTest, MisalignedNumbersAreCopiedAndStringsAreViewed) {
  // Name "a" puts the first payload at offset 8; "abc" the second at 22.
  const Bytes body = Cat({Record("a", kRecordInt, I32(7)), Record("abc", kRecordInt, I32(-8)),
                          Record("abcd", kRecordString, {'h', 'i', 0})});
  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(body), read));
  const TDBTagHandle a = Find(read, "a"), abc = Find(read, "abc"), abcd = Find(read, "abcd");
  // The integer at offset 8 can be used where it lies. The one at 12 + 4 + 1 + 4 + 1 = 22 is 2
  // bytes off a 4-byte boundary and has to be copied out. The string begins at the odd offset 37
  // and is still viewed, as text needs no alignment.
  auto* aligned = dynamic_cast<TDBDataChunk*>(a.Get());
  auto* misaligned = dynamic_cast<TDBDataChunk*>(abc.Get());
  auto* text = dynamic_cast<TDBDataChunk*>(abcd.Get());
  ASSERT_TRUE(aligned && misaligned && text);
  EXPECT_FALSE(aligned->IsCopy());
  EXPECT_TRUE(misaligned->IsCopy());
  EXPECT_FALSE(text->IsCopy());
  EXPECT_EQ(read.GetInt(PString("abc"), 0), -8);
  EXPECT_STREQ(read.GetString(PString("abcd")).c_str(), "hi");
}

TEST_F(BinarySoupTest, VersionZeroStringsAreConvertedToUtf8) {
  // The byte E9 becomes the two bytes C3 A9 in UTF-8, so the text grows and cannot be converted in
  // place. Plain ASCII such as "ok" comes out unchanged, and version 1 hands over the same bytes
  // as they are.
  const Bytes body = Cat({Record("s", kRecordString, {'c', 'a', 'f', 0xE9, 0}), Record("p", kRecordString, {'o', 'k', 0})});
  TDBTagHandle v0, v1;
  ASSERT_TRUE(Read(WithHeader(body, 0), v0));
  ASSERT_TRUE(Read(WithHeader(body, 1), v1));
  EXPECT_STREQ(v0.GetString(PString("s")).c_str(), "caf\xC3\xA9");
  EXPECT_STREQ(v0.GetString(PString("p")).c_str(), "ok");
  EXPECT_STREQ(v1.GetString(PString("s")).c_str(), "caf\xE9");
  // A converted string is a copy, yet still its record's chunk: it can be removed.
  const TDBTagHandle s = Find(v0, "s");
  auto* chunk = dynamic_cast<TDBDataChunk*>(s.Get());
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(chunk->IsCopy());
  v0->RemoveChild(s);
  EXPECT_EQ(v0.CountTags(), 1u);
  EXPECT_FALSE(v0.HasTag(PString("s")));
}

// Builds a chain 20 levels longer than the form allows and writes it. The writer must stop where
// the reader would refuse the file, since a single level too many would cost the whole tree on
// reading.
TEST_F(BinarySoupTest, WriterLeavesOutContainersNestedTooDeep) {
  TDBTagHandle root = NewSoup();
  TDBTagHandle level = root;
  for (uint32_t depth = 0; depth < kBinarySoupMaxDepth + 20; ++depth) {
    TDBTagHandle child = NewSoup();
    // Each level stores its own depth, so the walk below also notices a level missing from the
    // middle, not just a wrong total.
    child.SetInt(PString("depth"), static_cast<int32_t>(depth));
    level.SetContainer(PString("c"), child);
    // The child is filled further after it was hung into its parent, so the chain grows only
    // because the parent holds this very container.
    level = child;
  }
  ZunTest::ScopedLogCapture log;
  TDBTagHandle read;
  ASSERT_TRUE(Read(Write(root), read));
  EXPECT_TRUE(log.Contains("nested deeper than 256 levels"));
  ASSERT_FALSE(read.IsNone());
  uint32_t levels = 0;
  for (TDBTagHandle c = read.GetContainer(PString("c")); !c.IsNone(); c = c.GetContainer(PString("c"))) {
    EXPECT_EQ(c.GetInt(PString("depth"), -1), static_cast<int32_t>(levels));
    ++levels;
  }
  EXPECT_EQ(levels, kBinarySoupMaxDepth);
}

// ---- changes to a tree read from bytes --------------------------------------------

TEST_F(BinarySoupTest, RemovedChildrenAreHiddenAndAddedOnesFollowTheRecords) {
  const Bytes body = Cat({Record("a", kRecordInt, I32(1)), Record("b", kRecordInt, I32(2)),
                          Record("c", kRecordContainer, Record("d", kRecordInt, I32(4)))});
  TDBTagHandle read;
  ASSERT_TRUE(Read(WithHeader(body), read));
  ASSERT_EQ(read.CountTags(), 3u);

  read->RemoveChild(Find(read, "b"));
  EXPECT_EQ(read.CountTags(), 2u);
  // A failed look-up gives a null chunk to ask.
  EXPECT_TRUE(Find(read, "b").IsNullChunk());
  PString name;
  // The indices close up over a hidden record: "c" moves from 2 to 1.
  ChildAt(read, 1, &name);
  EXPECT_STREQ(name.c_str(), "c");

  // A record of another container is not this container's to remove.
  TDBTagHandle c = Find(read, "c");
  c->RemoveChild(Find(read, "a"));
  read->RemoveChild(Find(c, "d"));
  EXPECT_EQ(read.CountTags(), 2u);
  EXPECT_EQ(c.CountTags(), 1u);

  TDBTagHandle added = NewData(kSoupTypeInt, I32(9).data(), 4);
  read->AddChild(PString("e"), added);
  read->AddChild(PString("e"), added);  // already there: nothing
  EXPECT_EQ(read.CountTags(), 3u);
  // Records "a" and "c" take indices 0 and 1, so the added child comes at 2. It is the same object
  // that was passed in, by index as well as by name.
  EXPECT_EQ(ChildAt(read, 2).Get(), added.Get());
  EXPECT_EQ(Find(read, "e").Get(), added.Get());
  // Index 3 lies past the end, which confirms that the second AddChild put nothing there.
  EXPECT_FALSE(ChildAt(read, 3).Get() == added.Get());

  // Another node over the same records sees the changes too.
  TDBTagHandle sameC = Find(read, "c");
  sameC.SetInt(PString("f"), 6);
  EXPECT_EQ(c.CountTags(), 2u);

  // A re-written tree carries the changes; sorting leaves the order alone.
  read->SortChildren();
  TDBTagHandle again;
  // Writing goes through the changed tree and not the bytes it came from, so the new file holds a,
  // c, e and no trace of "b".
  ASSERT_TRUE(Read(Write(read), again));
  EXPECT_EQ(again.CountTags(), 3u);
  EXPECT_EQ(again.GetTagName(0), PString("a"));
  EXPECT_EQ(again.GetTagName(2), PString("e"));
  EXPECT_FALSE(again.HasTag(PString("b")));
  EXPECT_EQ(again.GetContainer(PString("c")).GetInt(PString("f"), 0), 6);

  // Removing an added child takes it out again.
  read->RemoveChild(added);
  EXPECT_EQ(read.CountTags(), 2u);
  EXPECT_TRUE(Find(read, "e").IsNullChunk());
}

TEST_F(BinarySoupTest, NodesOutliveTheStreamAndAReRead) {
  TBuffer buffer;
  buffer.WriteBytes(WithHeader(kSmallSoupBody).data(), static_cast<uint32_t>(WithHeader(kSmallSoupBody).size()));
  buffer.Rewind();
  auto file = CountedRef<TDBBinaryFile>::Adopt(new TDBBinaryFile);
  ASSERT_TRUE(file->Read(buffer));
  TDBTagHandle root;
  file->GetRoot(root);
  // Made before the second read, while the container "n" and its float are first asked for after
  // it. Both must still find the first body.
  TDBTagHandle name = Find(root, "name");
  // A second read replaces the body; nodes of the first keep theirs, and so
  // do the nodes they make afterwards.
  TBuffer other;
  const Bytes otherBytes = WithHeader(Record("z", kRecordInt, I32(1)));
  other.WriteBytes(otherBytes.data(), static_cast<uint32_t>(otherBytes.size()));
  other.Rewind();
  ASSERT_TRUE(file->Read(other));
  // Drops the test's own hold on the file, so from here on just the nodes can be keeping the first
  // body alive.
  file.Release();
  EXPECT_STREQ(reinterpret_cast<const char*>(name->DataPointer()), "loco");
  EXPECT_EQ(root.GetContainer(PString("n")).GetFloat(PString("x"), 0.0f), 1.5f);
}

// A stream that takes only its first bytes, as a full disk does.
class FullStream final : public TStream {
 public:
  explicit FullStream(uint32_t room) : m_room(room) {}
  void Reset() override {}
  uint32_t Tell() override { return m_taken; }
  bool IsOpen() override { return true; }
  uint32_t RawWrite(const void*, uint32_t n) override {
    // m_taken never passes m_room, so the subtraction cannot wrap. A write that does not fit is
    // taken in part and the shorter count returned, which is the only sign the writer gets.
    const uint32_t take = std::min(n, m_room - m_taken);
    m_taken += take;
    return take;
  }
  uint32_t RawRead(void*, uint32_t) override { return 0; }
  // Seeking does nothing, so Tell reports the number of bytes taken and not a position.
  void RawSeek(int64_t, int) override {}
  bool AtEnd() override { return true; }

 private:
  uint32_t m_room;
  uint32_t m_taken = 0;
};

// A body the stream does not take whole is a failed save, not a soup that
// reads back cut short.
TEST_F(BinarySoupTest, AStreamThatTakesLessFailsTheWrite) {
  // The handle begins without a container; the first Set call has to supply one.
  TDBTagHandle soup;
  soup.SetString(PString("name"), PString("loco"));
  soup.SetInt(PString("mass"), 80000);
  {
    ZunTest::ScopedLogCapture log;
    // Room for the 16-byte header and 4 bytes of the body, so the failure falls inside the body
    // and not on the first write.
    FullStream full(20);
    EXPECT_FALSE(WriteBinarySoup(full, soup));
    EXPECT_TRUE(log.Contains("WriteBinarySoup>"));
  }
  FullStream roomy(1u << 16);
  EXPECT_TRUE(WriteBinarySoup(roomy, soup));
  // With enough room the same soup must be taken whole, so the failure above was due to the room
  // alone.
  EXPECT_EQ(roomy.Tell(), Write(soup).size());
}

// Nodes kept from before the file was read again point into the old bytes:
// offered to the new tree, they are no record of it and hide nothing, even
// where their record's offset names one of the new records.
TEST_F(BinarySoupTest, NodesOfAnEarlierReadRemoveNothingFromTheNext) {
  // Both files have the same layout, with an integer record at body offset 0 and a container at
  // 12. The old nodes' offsets therefore match new records exactly, and an offset alone is not
  // enough to decide whose record a node is.
  const Bytes first = WithHeader(Cat({Record("a", kRecordInt, I32(1)), Record("b", kRecordContainer, {})}));
  const Bytes second = WithHeader(Cat({Record("x", kRecordInt, I32(2)), Record("y", kRecordContainer, {})}));
  TBuffer buffer;
  buffer.WriteBytes(first.data(), static_cast<uint32_t>(first.size()));
  buffer.Rewind();
  auto file = CountedRef<TDBBinaryFile>::Adopt(new TDBBinaryFile);
  ASSERT_TRUE(file->Read(buffer));
  TDBTagHandle oldRoot;
  file->GetRoot(oldRoot);
  // One value and one container, because both kinds of node can be offered for removal.
  const TDBTagHandle a = Find(oldRoot, "a"), b = Find(oldRoot, "b");
  TBuffer other;
  other.WriteBytes(second.data(), static_cast<uint32_t>(second.size()));
  other.Rewind();
  ASSERT_TRUE(file->Read(other));
  TDBTagHandle root;
  file->GetRoot(root);
  root->RemoveChild(a);
  root->RemoveChild(b);
  EXPECT_EQ(root.CountTags(), 2u);
  EXPECT_EQ(root.GetInt(PString("x"), 0), 2);
  EXPECT_TRUE(root.HasTag(PString("y")));
}

TEST_F(BinarySoupTest, ReadsLazilyFromAFile) {
  ZunTest::ScopedTempFolder folder;
  ASSERT_TRUE(folder.WriteFile("small.chump", std::string(reinterpret_cast<const char*>(WithHeader(kSmallSoupBody).data()),
                                                      WithHeader(kSmallSoupBody).size())));
  TDBTagHandle read;
  {
    // The stream is gone at the end of this block, before the first value is asked for. Nodes may
    // be made late, but from bytes already taken in and not from the open file.
    TFile file;
    ASSERT_TRUE(file.Open(Zun::FilePath(folder.Join("small.chump").c_str()), Zun::File::kRead));
    ASSERT_TRUE(ReadBinarySoupFromStream(read, file));
  }
  EXPECT_STREQ(read.GetString(PString("name")).c_str(), "loco");
}

// Every file of the bad-file folder reads without a root and without harm.
TEST_F(BinarySoupTest, BadFileFolderYieldsNoRoot) {
  const std::filesystem::path folder = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/soup/bad";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".chump") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TDBTagHandle out = NewSoup();
    // The return value is left aside, because a file without a root may give either result: broken
    // records, for one, still return true.
    Read(bytes, out);
    EXPECT_TRUE(out.IsNone());
    ++files;
  }
  // Without this count a folder with no matching files would pass unnoticed.
  EXPECT_GT(files, 5);
}

// Containers of one loaded file walked on several threads at once: each
// thread reads the names and values its container holds, and the names are
// the process's interned names.
TEST_F(BinarySoupTest, ContainersOfOneFileAreWalkedOnSeveralThreads) {
  TDBTagHandle tree;
  // Four groups of 300 integers each. The name ends in the full index, so it is unique within its
  // group: 41 gives "value-1-41". All groups use the same names, which makes the threads ask for
  // the same interned names at the same time.
  for (int g = 0; g < 4; ++g) {
    TDBTagHandle group;
    for (int i = 0; i < 300; ++i)
      group.SetInt(PString(("value-" + std::to_string(i % 40) + "-" + std::to_string(i)).c_str()), i);
    tree.SetContainer(PString(("group-" + std::to_string(g)).c_str()), group);
  }
  TDBTagHandle read;
  ASSERT_TRUE(Read(Write(tree), read));
  std::vector<TDBTagHandle> groups;
  for (int g = 0; g < 4; ++g) groups.push_back(read.GetContainerAt(g));
  // One slot per thread: separate elements of a vector of int can be written at the same time
  // without a lock.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int g = 0; g < 4; ++g) {
    // The group handle and its number are captured by value, so a thread does not depend on the
    // loop variable. Only the counters are shared, by reference.
    threads.emplace_back([&wrong, g, group = groups[static_cast<size_t>(g)]] {
      for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
          PString name;
          TDBTagHandle tag;
          group->GetChildAt(i, name, tag);
          const PString expected(("value-" + std::to_string(i % 40) + "-" + std::to_string(i)).c_str());
          // Mismatches are counted here and judged on the main thread after the join.
          if (name != expected || group.GetInt(name, -1) != i) ++wrong[static_cast<size_t>(g)];
        }
      }
    });
  }
  // The counters may be read only after the join, and they must outlive the threads that write
  // them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace

namespace {

// Writing while lending large payloads gives the same form, in the same order:
// what reaches the stream and what is lent, put together. Only payloads of
// the lending size or more are lent, nested ones too.
TEST_F(BinarySoupTest, LendingLargePayloadsLeavesTheFormUnchanged) {
  const uint32_t lent = kBinarySoupLentPayloadBytes;
  // The sizes lie closely around the lending limit, with one far above it, an empty one and a
  // small one. Just the second, third and fourth should be lent.
  const uint32_t sizes[] = {lent - 1, lent, lent + 1, 3 * lent + 5, 0, 7};
  Bytes pattern(4 * lent);
  // i * 131 alone would repeat every 256 bytes; the slowly growing i / 251 breaks that up, so a
  // payload taken from the wrong place shows in the comparison.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 131 + i / 251);
  TDBTagHandle soup = NewSoup();
  TDBTagHandle folder = NewSoup();
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::string name = "m" + std::to_string(i);
    // The start is shifted by i here and by 2 * i in the folder, so from the second payload on,
    // equal sizes hold different bytes and a mix-up between the two levels is noticed. The longest
    // reach is 6 + 3 * lent + 5, which the 4 * lent bytes of the pattern must cover.
    soup->AddChild(PString(name.c_str()), NewData(kSoupTypeBinary, pattern.data() + i, sizes[i]));
    folder->AddChild(PString(name.c_str()), NewData(kSoupTypeBinary, pattern.data() + 2 * i, sizes[i]));
    // Small integers between the payloads make stream bytes and lent bytes alternate.
    soup->AddChild(PString(("n" + name).c_str()), NewData(kSoupTypeInt, pattern.data(), 4));
  }
  soup->AddChild(PString("folder"), folder);

  TBuffer stream;
  Bytes joined;
  std::vector<uint32_t> lentSizes;
  // At the moment a payload is lent, the stream must hold everything that comes before it in the
  // form. The callback relies on that to put the two together in order.
  const bool written = WriteBinarySoupLending(stream, soup, [&](const uint8_t* bytes, uint32_t size) {
    const Bytes sofar = Contents(stream);
    // The joined length less the bytes lent so far is the number of stream bytes already taken. On
    // the first call that is 0 and the whole stream is copied; later calls add just what is new.
    joined.insert(joined.end(), sofar.begin() + static_cast<std::ptrdiff_t>(joined.size() - Lent(lentSizes)), sofar.end());
    joined.insert(joined.end(), bytes, bytes + size);
    // Recorded last: until the payload is in joined, counting it as lent would make the
    // subtraction come out too small.
    lentSizes.push_back(size);
  });
  ASSERT_TRUE(written);
  const Bytes rest = Contents(stream);
  // The records behind the last lent payload reach only the stream, so they are still to be
  // fetched.
  joined.insert(joined.end(), rest.begin() + static_cast<std::ptrdiff_t>(joined.size() - Lent(lentSizes)), rest.end());
  EXPECT_TRUE(joined == Write(soup));
  // The folder was added last, so its three lent payloads follow those of the top level. Sizes
  // lent - 1, 0 and 7 are missing because they stay in the stream.
  EXPECT_EQ(lentSizes, (std::vector<uint32_t>{lent, lent + 1, 3 * lent + 5, lent, lent + 1, 3 * lent + 5}));
}

}  // namespace
