/*
 * Pins down the byte layout of asset identifiers and properties in a stream, and what the readers
 * give when data is short or odd. Tests write to a memory buffer and compare the raw bytes, or
 * fill it with bytes made by hand, then read. A buffer has one position for both, so it must be
 * rewound between writing and reading. Besides the value, tests check the error state and the
 * position, which show how much of the stream was used.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/KUIDStream.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"
#include "soup/PropertyStream.h"
#include "tests/soup/SoupTestHelpers.h"
#include "tests/support/Bytes.h"

namespace {

using TestBytes::Cat;

using SoupTest::Bytes;
using SoupTest::Contents;
using Zun::PString;

// A buffer holding bytes, positioned at its start.
void Fill(TBuffer& buffer, const Bytes& bytes) {
  buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  buffer.Rewind();
}

// Leaves out the terminating zero, as strings in a property record carry a length and no
// terminator.
Bytes Text(const char* text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

// The second number goes first, little-endian. The next word packs the third number into the top 7
// bits over the low 25 bits of the first: for 5 and 1 that is 5 + (1 << 25) = 0x02000005, stored
// as 05 00 00 02. For -3 and 127 all bits above the low ones are set, giving FD FF FF FF.
TEST(KUIDStreamTest, WritesContentThenPackedWord) {
  struct Case {
    KUID kuid;
    Bytes bytes;
  };
  const Case cases[] = {
      {KUID(5, 6, 1), {0x06, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02}},
      {kNullKUID, Bytes(8, 0xFF)},
      {KUID(-3, 4, 127), {0x04, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    TBuffer buffer;
    WriteKUIDToStream(c.kuid, buffer);
    EXPECT_EQ(Contents(buffer), c.bytes);
    buffer.Rewind();
    EXPECT_EQ(ReadKUIDFromStream(buffer), c.kuid);
    EXPECT_EQ(buffer.Error(), TStream::kErrorNone);
  }
}

TEST(KUIDStreamTest, ShortReadGivesTheNullKUIDsParts) {
  TBuffer empty;
  EXPECT_EQ(ReadKUIDFromStream(empty), kNullKUID);
  EXPECT_EQ(empty.Error(), TStream::kErrorShortRead);

  TBuffer half;
  Fill(half, {0x06, 0x00, 0x00, 0x00, 0x05});
  // Each word falls back by itself: the whole first word still gives 6, and the cut second word
  // reads as all ones, which unpacks to -1 and 127.
  EXPECT_EQ(ReadKUIDFromStream(half), KUID(-1, 6, 127));
  EXPECT_EQ(half.Error(), TStream::kErrorShortRead);
}

// The layout is type code, name length, name, text length, text, with 4-byte little-endian
// numbers: 4 + 4 + 4 + 4 + 10 = 26 bytes.
const Bytes kKuidRecord = Cat({{0x08, 0x00, 0x00, 0x00},
                                  {0x04, 0x00, 0x00, 0x00},
                                  Text("kuid"),
                                  {0x0A, 0x00, 0x00, 0x00},
                                  Text("<kuid:1:2>")});

TEST(PropertyStreamTest, NullHandleIsALoneZeroWord) {
  TBuffer buffer;
  WritePropertyToStream(buffer, PropertyHandle());
  EXPECT_EQ(Contents(buffer), Bytes(4, 0x00));
  buffer.Rewind();
  // Starts out with a property, so the check proves that reading a zero word clears the handle.
  PropertyHandle read = PropertyHandle::Wrap(new KorvexPropertyAssetID(PString("old"), KUID(1, 1, 0)));
  ReadPropertyFromStream(buffer, read);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(buffer.Tell(), 4u);
}

TEST(PropertyStreamTest, AssetIDWritesCodeNameAndTextAndReadsBackEqual) {
  const PropertyHandle written = PropertyHandle::Wrap(new KorvexPropertyAssetID(PString("kuid"), KUID(1, 2, 0)));
  TBuffer buffer;
  WritePropertyToStream(buffer, written);
  EXPECT_EQ(Contents(buffer), kKuidRecord);

  buffer.Rewind();
  PropertyHandle read;
  ReadPropertyFromStream(buffer, read);
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(read->TypeCode(), kPropertyTypeAssetID);
  EXPECT_EQ(read->Name(), PString("kuid"));
  EXPECT_EQ(static_cast<KorvexPropertyAssetID*>(read.Get())->Value(), KUID(1, 2, 0));
  EXPECT_EQ(buffer.Error(), TStream::kErrorNone);
}

TEST(PropertyStreamTest, OtherCodesReadTheirStringsAndGiveNothing) {
  TBuffer buffer;
  Fill(buffer, Cat({{0x05, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x00}, Text("a"), {0x02, 0x00, 0x00, 0x00},
                       Text("bc"), {0xEE}}));
  PropertyHandle read;
  // The record takes 4 + 4 + 1 + 4 + 2 = 15 bytes. Its strings are read although no property comes
  // of them, which leaves the stream at the byte after the record, here 0xEE.
  ReadPropertyFromStream(buffer, read);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(buffer.Tell(), 15u);
  EXPECT_EQ(buffer.Error(), TStream::kErrorNone);
}

TEST(PropertyStreamTest, ShortCodeSetsErrorFourAndReadsNothingMore) {
  TBuffer buffer;
  // Only two of the four bytes of the type code are there, and the old property must not survive
  // the failed read.
  Fill(buffer, {0x08, 0x00});
  PropertyHandle read = PropertyHandle::Wrap(new KorvexPropertyAssetID(PString("old"), KUID(1, 1, 0)));
  ReadPropertyFromStream(buffer, read);
  EXPECT_TRUE(read.IsNull());
  EXPECT_EQ(buffer.Error(), TStream::kErrorShortRead);
}

TEST(PropertyStreamTest, UnreadableValueStillMakesAProperty) {
  TBuffer buffer;
  Fill(buffer, Cat({{0x08, 0x00, 0x00, 0x00}, {0x07, 0x00, 0x00, 0x00}, Text("AssetID"), {0x03, 0x00, 0x00, 0x00},
                       Text("5:6")}));
  PropertyHandle read;
  ReadPropertyFromStream(buffer, read);
  ASSERT_FALSE(read.IsNull());
  // The bare form "5:6" is accepted as well as the bracketed one.
  EXPECT_EQ(static_cast<KorvexPropertyAssetID*>(read.Get())->Value(), KUID(5, 6, 0));

  TBuffer junk;
  Fill(junk, Cat({{0x08, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, {0x04, 0x00, 0x00, 0x00}, Text("junk")}));
  // read still holds the property from above and gets a new one, with an empty name from the zero
  // length and a null value from the text.
  ReadPropertyFromStream(junk, read);
  ASSERT_FALSE(read.IsNull());
  EXPECT_TRUE(read->Name().IsEmpty());
  EXPECT_EQ(read.GetValueText(), PString("<NULL>"));
}

}  // namespace
