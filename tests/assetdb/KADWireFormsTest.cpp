// The KUID list form of daemon payloads.

#include "assetdb/KADWireForms.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"

namespace {

std::vector<uint8_t> WireBytes(TBuffer& b) {
  const Zun::DynamicBuffer* d = b.GetBuffer();
  return std::vector<uint8_t>(d->Data(), d->Data() + d->DataLength());
}

TEST(KADWireFormsTest, KUIDListHasCountThenStreamFormKUIDs) {
  KUIDList list;
  KUIDListAppend(list, KUID(1, 2, 3));
  KUIDListAppend(list, KUID(-5, 9, 127));
  KUIDListAppend(list, KUID());
  TBuffer wire;
  WriteKUIDListToStream(list, wire);
  // After the little-endian count each KUID takes eight bytes: content, then user with the version
  // in the top seven bits. Version 3 gives a top byte of 3 << 1 = 0x06; for user -5 and version
  // 127 it is 0xFF. The null KUID is all ones.
  EXPECT_EQ(WireBytes(wire), std::vector<uint8_t>({3, 0, 0, 0,                                      //
                                               0x02, 0, 0, 0, 0x01, 0, 0, 0x06,                 //
                                               0x09, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF,           //
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  wire.Rewind();
  KUIDList back;
  // Reading appends: this entry stays at index 0, and the three read follow it, making four.
  KUIDListAppend(back, KUID(7, 7));
  ASSERT_TRUE(ReadKUIDListFromStream(wire, back));
  ASSERT_EQ(KUIDListCount(back), 4u);
  EXPECT_EQ(KUIDListAt(back, 1)->content, 2);
  EXPECT_EQ(KUIDListAt(back, 2)->user, -5);
  EXPECT_EQ(KUIDListAt(back, 3)->version, 127);
}

// A KUID needs eight bytes. In the last case the count promises two, but ten bytes follow it: one
// whole KUID is kept and the two left over are not.
TEST(KADWireFormsTest, CountBeyondTheBytesKeepsOnlyWholeKUIDs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t kept;
  } cases[] = {
      {"empty", {}, 0},
      {"huge count, one KUID", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 1, 0, 0, 6}, 1},
      {"KUID cut short", {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 6, 9, 9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBuffer wire;
    // An empty vector's data() may be null, so nothing is written for that case.
    if (!c.bytes.empty()) wire.WriteBytes(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    wire.Rewind();
    KUIDList list;
    EXPECT_FALSE(ReadKUIDListFromStream(wire, list));
    EXPECT_EQ(KUIDListCount(list), c.kept);
    EXPECT_NE(wire.Error(), 0u);
  }
}

}  // namespace
