/*
 * Exercises the filter element tree through its byte form, its text form, its equality and its
 * decoding. Most tests build elements in memory, turn them into bytes with Written or back into
 * elements with Read, and compare the bytes as hex strings so that a mismatch is readable.
 * AllClassesTree and kAllClassesBytes describe the same tree twice, so a change to one needs the
 * matching change to the other. The later tests feed truncated, oversized or deeply nested bytes
 * and pin down which entry point keeps a partial result and which refuses it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADFilterElement.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Zun::PString;

// Returns whatever reached the stream even when the write fails, so a test can look at partial
// output. The success flag goes out through result only if the caller passes one. The bytes are
// copied out because the stream ends with this call.
Bytes Written(const KADFilterElement& root, bool* result = nullptr) {
  TBuffer stream;
  const bool ok = KADWriteFilterElement(&root, stream);
  if (result) *result = ok;
  const auto* data = static_cast<const uint8_t*>(stream.GetBuffer()->Data());
  return Bytes(data, data + stream.GetBuffer()->DataLength());
}

// Carries both outcomes because they are independent: a short read can give an element and a
// nonzero error at once.
struct ReadBack {
  std::unique_ptr<KADFilterElement> element;
  uint32_t error = 0;
};

ReadBack Read(const Bytes& bytes) {
  TBuffer stream;
  // An empty vector may have a null data pointer, so nothing is written in that case.
  if (!bytes.empty()) stream.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Reading has to start at the first byte, not at the end where writing stopped.
  stream.Rewind();
  ReadBack back;
  back.element = KADReadFilterElement(stream);
  back.error = stream.Error();
  return back;
}

// Each byte becomes two digits and a space, which with the terminator fills the four chars of
// piece. The last space is dropped, so {0x70, 0x75} gives "70 75"; the check keeps pop_back off an
// empty string.
std::string Hex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02X ", b);
    text += piece;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// A tree that holds one element of each of the six classes.
std::unique_ptr<KADFilterElementGroup> AllClassesTree() {
  auto root = std::make_unique<KADFilterElementGroup>(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  root->AddChild(std::make_unique<KADFilterElementString>(kKADFilterAssetName, PString("\"Red (x)\"")));
  auto version = std::make_unique<KADFilterElementInt>(kKADFilterVersion);
  version->low = -1;
  version->high = 5;
  // highInclusive stays at its default of false, giving the half-open [-1,5) and the flag bytes 01
  // 00.
  version->lowInclusive = true;
  root->AddChild(std::move(version));
  auto stamp = std::make_unique<KADFilterElementTimestamp>(kKADFilterModificationTimestamp);
  // The two 32-bit halves differ so that the byte layout shows the low half, 2, going out before
  // the high half, 1.
  stamp->low = 0x0000000100000002;
  stamp->high = -1;
  stamp->highInclusive = true;
  root->AddChild(std::move(stamp));
  auto ids = std::make_unique<KADFilterElementAssetID>(kKADFilterAssetIDList);
  // In the bytes the second number comes first, then a word with the version above the low 25
  // bits: 1 << 25 | 2 is 0x02000002. For -3 the low 25 bits are 0x1FFFFFD, stored as FD FF FF 01.
  ids->AddKUID(KUID(2, 7, 1));
  ids->AddKUID(KUID(-3, 4));
  root->AddChild(std::move(ids));
  // AddChildGroup wraps the element in a group of its own with the negated flag set, which is why
  // the bytes end with a second group header.
  root->AddChildGroup(std::make_unique<KADFilterElementBool>(kKADFilterObsolete));
  return root;
}

// The all-classes tree laid out byte by byte.
const Bytes kAllClassesBytes = {
    0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00,  // group, flags 1 0, six children
    0x6C, 0x6F, 0x6F, 0x62, 0x00, 0x00, 0x00, 0x00,              // bool "local"
    0x6E, 0x72, 0x74, 0x73, 0x00, 0x00, 0x00, 0x00,              // string "asset-name"
    0x08, 0x00, 0x00, 0x00, 'R', 'e', 'd', ' ', '(', 'x', ')', 0x00, 0x01,  // "Red (x)", quoted
    0x65, 0x74, 0x6E, 0x69, 0x02, 0x00, 0x00, 0x00,              // int "version"
    0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00,  // [-1,5)
    0x65, 0x6D, 0x69, 0x74, 0x01, 0x00, 0x00, 0x00,              // timestamp "modification-timestamp"
    0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,              // low
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01,  // high, (low,high]
    0x74, 0x73, 0x73, 0x61, 0x00, 0x00, 0x00, 0x00,              // asset id "asset-id"
    0x02, 0x00, 0x00, 0x00,                                      // two KUIDs, user order (2 before -3)
    0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02,              // <kuid2:2:7:1>
    0x04, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0x01,              // <kuid2:-3:4:0>
    0x70, 0x75, 0x72, 0x67, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00,  // negated group
    0x6C, 0x6F, 0x6F, 0x62, 0x05, 0x00, 0x00, 0x00,              // bool "obsolete"
};

TEST(KADFilterElementTest, WritesTheGoldenBytes) {
  KADFilterElementGroup empty;
  EXPECT_EQ(Hex(Written(empty)), "70 75 72 67 01 00 00 00 00 00");
  EXPECT_STREQ(empty.GetValueText().c_str(), "");

  KADFilterElementGroup one(std::make_unique<KADFilterElementBool>(kKADFilterObsolete));
  EXPECT_EQ(Hex(Written(one)), "70 75 72 67 01 00 01 00 00 00 6C 6F 6F 62 05 00 00 00");

  // Local assets that are not obsolete.
  KADFilterElementGroup search(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  search.AddChildGroup(std::make_unique<KADFilterElementBool>(kKADFilterObsolete));
  EXPECT_EQ(Hex(Written(search)),
            "70 75 72 67 01 00 02 00 00 00 6C 6F 6F 62 00 00 00 00 "
            "70 75 72 67 01 01 01 00 00 00 6C 6F 6F 62 05 00 00 00");

  EXPECT_EQ(Hex(Written(*AllClassesTree())), Hex(kAllClassesBytes));
}

// A null, an empty and an overlong string all give a zero length, no characters and a clear quoted
// flag. A stored length counts the terminator, as "Red (x)" has 7 characters and length 8, so
// 65535 characters would need 65536, one more than 16 bits hold.
TEST(KADFilterElementTest, StringValuesWriteEmptyAndOverlongAsZero) {
  KADFilterElementString empty(kKADFilterKeywordList, PString(""));
  EXPECT_EQ(Hex(Written(empty)), "6E 72 74 73 03 00 00 00 00 00 00 00 00");
  KADFilterElementString none(kKADFilterKeywordList, PString());
  EXPECT_EQ(Hex(Written(none)), "6E 72 74 73 03 00 00 00 00 00 00 00 00");
  const std::string longText(65535, 'k');
  KADFilterElementString overlong(kKADFilterKeywordList, PString(longText.c_str()));
  EXPECT_EQ(Hex(Written(overlong)), "6E 72 74 73 03 00 00 00 00 00 00 00 00");
}

// The count of 2 is already out when the null child is met. Four zero bytes take the place of its
// tag and writing stops there, so the bool behind it is missing from the output.
TEST(KADFilterElementTest, NullChildWritesZeroAndFails) {
  KADFilterElementGroup group;
  group.AddChild(nullptr);
  group.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  // Starts as true so that the false below can only come from the write.
  bool ok = true;
  EXPECT_EQ(Hex(Written(group, &ok)), "70 75 72 67 01 00 02 00 00 00 00 00 00 00");
  EXPECT_FALSE(ok);
  TBuffer stream;
  EXPECT_FALSE(KADWriteFilterElement(nullptr, stream));
}

TEST(KADFilterElementTest, RoundTripsThroughBytes) {
  std::vector<std::unique_ptr<KADFilterElement>> trees;
  trees.push_back(AllClassesTree());
  trees.push_back(std::make_unique<KADFilterElementGroup>());
  trees.push_back(std::make_unique<KADFilterElementString>(kKADFilterRegionList, PString("line\none\t\\x")));
  auto nested = std::make_unique<KADFilterElementGroup>();
  nested->AddChildGroup(AllClassesTree());
  nested->firstFlag = false;
  trees.push_back(std::move(nested));
  for (const auto& tree : trees) {
    const Bytes bytes = Written(*tree);
    ReadBack back = Read(bytes);
    ASSERT_TRUE(back.element) << Hex(bytes);
    EXPECT_EQ(back.error, 0u);
    EXPECT_TRUE(tree->Equals(*back.element));
    EXPECT_TRUE(back.element->Equals(*tree));
    // Comparing bytes as well catches what Equals ignores, such as the quoted flag.
    EXPECT_EQ(Hex(Written(*back.element)), Hex(bytes));
    EXPECT_STREQ(back.element->GetValueText().c_str(), tree->GetValueText().c_str());
  }
}

TEST(KADFilterElementTest, TextFormNamesFieldsAndEscapesValues) {
  // The text form loses detail: the low time 0x0000000100000002 prints as 2, and the negated group
  // prints like a plain one.
  EXPECT_STREQ(AllClassesTree()->GetValueText().c_str(),
               "local:(true), asset-name:(Red \\(x\\)), version:([-1,5)), "
               "modification-timestamp:((2,-1]), asset-id:(<kuid2:2:7:1>, <kuid2:-3:4:0>), group:(obsolete:(true))");

  KADFilterElementGroup version;
  auto range = std::make_unique<KADFilterElementInt>(kKADFilterVersion);
  range->low = 1;
  range->high = 5;
  range->lowInclusive = true;
  version.AddChild(std::move(range));
  EXPECT_STREQ(version.GetValueText().c_str(), "version:([1,5))");

  struct Case {
    const char* value;
    const char* text;
  };
  // A control character becomes a backslash and the character 0x40 above it: tab 0x09 gives I
  // (0x49), line feed 0x0A gives J and 0x1F gives an underscore (0x5F). Bytes 0x7F and 0xE9 pass
  // unchanged. The element's own text has no field name; that prefix appears when a group prints
  // its children.
  const Case cases[] = {
      {"a(b)c", "a\\(b\\)c"}, {"back\\slash", "back\\\\slash"}, {"tab\there", "tab\\Ihere"},
      {"lf\n", "lf\\J"},      {"\x1F\x7F\xE9", "\\_\x7F\xE9"},   {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(KADFilterElementString(kKADFilterKeywordList, PString(c.value)).GetValueText().c_str(), c.text);

  struct NameCase {
    std::unique_ptr<KADFilterElement> element;
    const char* name;
  };
  // Field numbers are counted separately for each class: 0 is "installation-timestamp" for a
  // timestamp but "asset-name" for a string. A number outside the class's range still makes an
  // element, named "unknown".
  NameCase names[] = {
      {std::make_unique<KADFilterElementBool>(21), "in-base-content-set"},
      {std::make_unique<KADFilterElementBool>(14), "from-vormasket"},
      {std::make_unique<KADFilterElementBool>(22), "unknown"},
      {std::make_unique<KADFilterElementString>(4, PString()), "region-list"},
      {std::make_unique<KADFilterElementString>(5, PString()), "unknown"},
      {std::make_unique<KADFilterElementInt>(3), "unknown"},
      {std::make_unique<KADFilterElementTimestamp>(0), "installation-timestamp"},
      {std::make_unique<KADFilterElementTimestamp>(2), "unknown"},
      {std::make_unique<KADFilterElementAssetID>(1), "profile-map"},
      {std::make_unique<KADFilterElementAssetID>(0xFFFFFFFF), "unknown"},
      {std::make_unique<KADFilterElementGroup>(), "group"},
  };
  for (const NameCase& c : names) EXPECT_STREQ(c.element->GetFieldName().c_str(), c.name);
}

TEST(KADFilterElementTest, OnlyAQuotedAssetNameLosesItsQuotes) {
  struct Case {
    uint32_t field;
    const char* value;
    const char* stored;
    bool quoted;
  };
  // Quotes come off only for the asset name and only as a pair. A lone quote is both first and
  // last character yet stays as it is, while two quotes leave an empty value with quoted set.
  const Case cases[] = {
      {kKADFilterAssetName, "\"Big Boy\"", "Big Boy", true},
      {kKADFilterAssetName, "\"\"", "", true},
      {kKADFilterAssetName, "\"", "\"", false},
      {kKADFilterAssetName, "\"open", "\"open", false},
      {kKADFilterCategoryList, "\"TR\"", "\"TR\"", false},
  };
  for (const Case& c : cases) {
    KADFilterElementString element(c.field, PString(c.value));
    EXPECT_STREQ(element.value.c_str(), c.stored) << c.value;
    EXPECT_EQ(element.quoted, c.quoted) << c.value;
  }
}

// The repeated 5:1 is stored once, and -1 sorts last because its 25 bits read as 0x1FFFFFF. 5:0:3
// comes before 5:1, so the content number outranks the version; sorting on the packed word
// 0x06000005 would put it last.
TEST(KADFilterElementTest, AssetIDSetKeepsEachKUIDOnceInUnsignedOrder) {
  KADFilterElementAssetID ids(kKADFilterAssetIDList);
  ids.AddKUID(KUID(5, 1));
  ids.AddKUID(KUID(5, 1));
  ids.AddKUID(KUID(-1, 9));
  ids.AddKUID(KUID(5, 0, 3));
  EXPECT_EQ(Hex(Written(ids)),
            "74 73 73 61 00 00 00 00 03 00 00 00 "
            "00 00 00 00 05 00 00 06 01 00 00 00 05 00 00 00 09 00 00 00 FF FF FF 01");
}

TEST(KADFilterElementTest, EqualityFollowsTypeFlagsOrderAndFullTimes) {
  KADFilterElementGroup a, b;
  b.firstFlag = false;
  EXPECT_FALSE(a.Equals(b));
  KADFilterElementBool local(kKADFilterLocal);
  // Checked from both sides, since each class has to reject an element of another class.
  EXPECT_FALSE(a.Equals(local));
  EXPECT_FALSE(local.Equals(a));

  KADFilterElementGroup ab, ba;
  ab.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  ab.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterFaulty));
  ba.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterFaulty));
  ba.AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  EXPECT_FALSE(ab.Equals(ba));

  // The quoted flag is not part of the condition's identity.
  KADFilterElementString quoted(kKADFilterAssetName, PString("\"x\""));
  KADFilterElementString plain(kKADFilterAssetName, PString("x"));
  EXPECT_TRUE(quoted.Equals(plain));

  // Same low words, different times.
  KADFilterElementTimestamp early(kKADFilterInstallationTimestamp), late(kKADFilterInstallationTimestamp);
  early.low = 10;
  late.low = 10 + (int64_t{1} << 32);
  // Both times print as 10 because the text shows only the low 32 bits, so equal text does not
  // mean equal elements.
  EXPECT_STREQ(early.GetValueText().c_str(), late.GetValueText().c_str());
  EXPECT_FALSE(early.Equals(late));
  EXPECT_FALSE(late.Equals(early));
  late.low = 10;
  EXPECT_TRUE(early.Equals(late));
}

TEST(KADFilterElementTest, ReadingTagsOutsideTheSixGivesNoElement) {
  // Four zero bytes are what a null child writes, so that output does not read back. The last two
  // inputs end before a full tag.
  for (const Bytes& bytes : {Bytes{0, 0, 0, 0}, Bytes{'x', 'x', 'x', 'x'}, Bytes{}, Bytes{0x70, 0x75}}) {
    EXPECT_EQ(Read(bytes).element, nullptr) << Hex(bytes);
  }
  // One more than the group tag, 0x67727570, which is stored low byte first as 70 75 72 67.
  EXPECT_EQ(KADCreateFilterElement(0x67727571), nullptr);
  // Defaults that Read overwrites.
  EXPECT_STREQ(KADCreateFilterElement(kKADFilterTagBool)->GetFieldName().c_str(), "locally-available");
  EXPECT_STREQ(KADCreateFilterElement(kKADFilterTagInt)->GetFieldName().c_str(), "author");
}

TEST(KADFilterElementTest, UnknownChildFailsTheGroup) {
  const Bytes bytes = {0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00,
                       0x6C, 0x6F, 0x6F, 0x62, 0x00, 0x00, 0x00, 0x00, 'z', 'z', 'z', 'z'};
  EXPECT_EQ(Read(bytes).element, nullptr);
  // Read on a group itself keeps the children read so far.
  TBuffer stream;
  // Skips the four tag bytes: a group's own Read starts at its flags, after the tag has been used
  // to choose the class.
  stream.WriteBytes(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 4));
  stream.Rewind();
  KADFilterElementGroup group;
  EXPECT_FALSE(group.Read(stream));
  // A failed Read does not undo the children already added, so its result must be checked before
  // the group is used.
  EXPECT_EQ(group.Children().size(), 1u);
}

TEST(KADFilterElementTest, ShortReadsLeaveDefaultsAndSetTheError) {
  // A group cut before its count is kept, empty.
  ReadBack cut = Read({0x70, 0x75, 0x72, 0x67, 0x01, 0x01, 0x02});
  ASSERT_NE(cut.element, nullptr);
  EXPECT_EQ(cut.error, 4u);
  auto& group = static_cast<KADFilterElementGroup&>(*cut.element);
  EXPECT_TRUE(group.Children().empty());
  EXPECT_TRUE(group.firstFlag);
  // This is the check that proves the flags were read, since firstFlag is true by default and
  // negated is not.
  EXPECT_TRUE(group.negated);

  // An int cut inside its high bound keeps what came.
  ReadBack shortInt = Read({0x65, 0x74, 0x6E, 0x69, 0x02, 0, 0, 0, 0x07, 0, 0, 0, 0x09});
  ASSERT_NE(shortInt.element, nullptr);
  EXPECT_EQ(shortInt.error, 4u);
  EXPECT_STREQ(shortInt.element->GetValueText().c_str(), "(7,0)");
}

// Every cut of a real tree, and counts far beyond the bytes, end with the
// error set where the bytes ran out and nothing read out of bounds.
TEST(KADFilterElementTest, HostileBytesFailCleanly) {
  for (size_t n = 0; n < kAllClassesBytes.size(); ++n) {
    const Bytes cut(kAllClassesBytes.begin(), kAllClassesBytes.begin() + static_cast<long>(n));
    ReadBack back = Read(cut);
    // Read may hand back a partial element as long as the error is set, whereas KADDecodeFilter
    // gives no root for any cut.
    EXPECT_TRUE(back.error != 0 || !back.element) << n;
    const KADFilterDecodeResult decoded = KADDecodeFilter(cut.data(), static_cast<uint32_t>(cut.size()));
    EXPECT_EQ(decoded.root, nullptr) << n;
    EXPECT_NE(decoded.error, nullptr) << n;
  }

  const Bytes hugeGroup = {0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  // Here the count is complete and its first child is missing, so the group fails, unlike a group
  // cut inside its count.
  EXPECT_EQ(Read(hugeGroup).element, nullptr);

  const Bytes hugeIDs = {0x74, 0x73, 0x73, 0x61, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                         0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x01};
  // One whole KUID and one byte of the next are present. The first is kept and reading ends there
  // in spite of the huge count.
  ReadBack ids = Read(hugeIDs);
  ASSERT_NE(ids.element, nullptr);
  EXPECT_EQ(ids.error, 4u);
  EXPECT_STREQ(ids.element->GetValueText().c_str(), "<kuid2:2:7:1>");
  EXPECT_EQ(KADDecodeFilter(hugeIDs.data(), static_cast<uint32_t>(hugeIDs.size())).root, nullptr);

  // The length claims 0x7FFFFFFF bytes and one follows, so the value stays empty.
  const Bytes hugeString = {0x6E, 0x72, 0x74, 0x73, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 'a'};
  ReadBack text = Read(hugeString);
  ASSERT_NE(text.element, nullptr);
  EXPECT_NE(text.error, 0u);
  EXPECT_STREQ(text.element->GetValueText().c_str(), "");
}

TEST(KADFilterElementTest, NestingIsBounded) {
  // Groups each holding the next: as deep as allowed reads, one more does not.
  auto nest = [](uint32_t depth) {
    Bytes bytes;
    for (uint32_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0x01, 0, 0, 0});
    bytes.insert(bytes.end(), {0x6C, 0x6F, 0x6F, 0x62, 0x05, 0, 0, 0});
    return bytes;
  };
  const Bytes deepest = nest(kKADFilterMaxDepth);
  EXPECT_NE(Read(deepest).element, nullptr);
  EXPECT_NE(KADDecodeFilter(deepest.data(), static_cast<uint32_t>(deepest.size())).root, nullptr);
  EXPECT_EQ(Read(nest(kKADFilterMaxDepth + 1)).element, nullptr);
  // Two of the deepest trees compare in time that grows with their size,
  // not doubling with every level: this returns at once.
  const KADFilterDecodeResult left = KADDecodeFilter(deepest.data(), static_cast<uint32_t>(deepest.size()));
  const KADFilterDecodeResult right = KADDecodeFilter(deepest.data(), static_cast<uint32_t>(deepest.size()));
  ASSERT_NE(left.root, nullptr);
  ASSERT_NE(right.root, nullptr);
  EXPECT_TRUE(left.root->Equals(*right.root));
  // These 10,000,008 bytes are complete and well formed, so only the depth limit can refuse them.
  const Bytes hostile = nest(1000000);
  const KADFilterDecodeResult decoded = KADDecodeFilter(hostile.data(), static_cast<uint32_t>(hostile.size()));
  EXPECT_EQ(decoded.root, nullptr);
  EXPECT_NE(decoded.error, nullptr);
}

TEST(KADFilterElementTest, DecodeReportsTheBytesTakenAndLeavesTheRest) {
  Bytes payload = kAllClassesBytes;
  payload.insert(payload.end(), {0xAA, 0xBB});
  const KADFilterDecodeResult decoded = KADDecodeFilter(payload.data(), static_cast<uint32_t>(payload.size()));
  ASSERT_NE(decoded.root, nullptr);
  EXPECT_EQ(decoded.error, nullptr);
  // consumed stops at the end of the tree, so a caller can go on reading its own data from that
  // offset; the two extra bytes are not an error.
  EXPECT_EQ(decoded.consumed, kAllClassesBytes.size());
  EXPECT_TRUE(decoded.root->Equals(*AllClassesTree()));
  EXPECT_EQ(decoded.root->GetTypeTag(), kKADFilterTagGroup);
}

}  // namespace
