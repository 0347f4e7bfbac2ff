// The asset information record decoded from real reply bytes, whole and cut
// after each field; and the asset display name read from configurations.

#include "assetdb/KADAssetInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assetdb/KADAssetName.h"
#include "foundation/files/TBuffer.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

namespace {

// The reply of an installed, locally modified asset <kuid2:1:2:3> whose
// every field differs from its default. Each entry is one field.
const std::vector<std::vector<uint8_t>> kReplyFields = {
    {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x06},                       // 1 KUID <kuid2:1:2:3>
    {0x03, 0x00, 0x00, 0x00, 'C', 'a', 'r'},                                 // 2 name
    {0x02, 0x00, 0x00, 0x00, 'G', 'B'},                                      // 3 category-region
    {0x07, 0x00, 0x00, 0x00, 'r', 'e', 'd', ';', 'o', 'l', 'd'},             // 4 keywords
    {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,                         // 5 flags 0-7 (3 as 0x02)
     0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,                         //   flags 8-15
     0x00, 0x01},                                                            //   flags 16-17
    {0x07, 0x00, 0x00, 0x00},                                                // 6 group A number
    {0x03, 0x00, 0x00, 0x00, 'E', '5', 0x00},                                // 7 group A code (pooled form)
    {0x05, 0x00, 0x00, 0x00, '1', '9', '5', '0', 's'},                       // 8 group A text
    {0x09, 0x00, 0x00, 0x00},                                                // 9 group B number
    {0x02, 0x00, 0x00, 0x00, 'X', 'W'},                                      // 10 group B code (plain form)
    {0x05, 0x00, 0x00, 0x00, 'W', 'a', 'g', 'o', 'n'},                       // 11 group B text
    {0x01, 0x00, 0x01},                                                      // 12 flags 18-20
    {0x2C, 0x01, 0x00, 0x00},                                                // 13 small value 300
    {0x66, 0x66, 0x2E, 0x40},                                                // 14 build 2.725f
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},                       // 15
    {0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},                       // 16
    {0x09, 0x00, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF},                       // 17 second KUID <kuid:-5:9>
    {0x01},                                                                  // 18 final flag
};

// Exact match, not a subset test: each flag below kKADAssetFlagCount must be set if it is listed
// and clear if it is not, so one stray flag fails as surely as a missing one. A listed number at
// or above the count is never compared.
bool FlagsAre(const KADAssetInfo& info, std::initializer_list<uint32_t> set) {
  for (uint32_t f = 0; f < kKADAssetFlagCount; ++f) {
    bool wanted = false;
    for (const uint32_t s : set) wanted = wanted || s == f;
    if (info.GetFlag(f) != wanted) return false;
  }
  return true;
}

// Per field: does the record hold the reply's value (full) or the default?
const std::vector<std::function<bool(const KADAssetInfo&, bool)>> kFieldChecks = {
    [](const KADAssetInfo& i, bool full) { return full ? i.kuid == KUID(1, 2, 3) : i.kuid.IsNull(); },
    [](const KADAssetInfo& i, bool full) { return std::string(i.name.c_str()) == (full ? "Car" : ""); },
    [](const KADAssetInfo& i, bool full) { return std::string(i.categoryRegion.c_str()) == (full ? "GB" : ""); },
    [](const KADAssetInfo& i, bool full) { return std::string(i.keywords.c_str()) == (full ? "red;old" : ""); },
    [](const KADAssetInfo& i, bool full) {
      // The reply sends one byte per flag and the record packs them into bits. Flags 2 and 3 give
      // 0x04 | 0x08 = 0x0C, flags 8 and 11 give 0x01 | 0x08 = 0x09, and flag 17 gives 0x02. By
      // default only flag 0 is set, hence 0x01.
      return full ? i.flagBytes[0] == 0x0C && i.flagBytes[1] == 0x09 && i.flagBytes[2] == 0x02
                  : i.flagBytes[0] == 0x01 && i.flagBytes[1] == 0 && i.flagBytes[2] == 0;
    },
    [](const KADAssetInfo& i, bool full) { return i.groupANumber == (full ? 7u : 0u); },
    [](const KADAssetInfo& i, bool full) { return full ? i.groupACode == Zun::PString("E5") : i.groupACode.IsEmpty(); },
    [](const KADAssetInfo& i, bool full) { return std::string(i.groupAText.c_str()) == (full ? "1950s" : ""); },
    [](const KADAssetInfo& i, bool full) { return i.groupBNumber == (full ? 9u : 0xFFFFFFFFu); },
    [](const KADAssetInfo& i, bool full) { return full ? i.groupBCode == Zun::PString("XW") : i.groupBCode.IsEmpty(); },
    [](const KADAssetInfo& i, bool full) { return std::string(i.groupBText.c_str()) == (full ? "Wagon" : ""); },
    [](const KADAssetInfo& i, bool full) { return i.flagBytes[3] == (full ? 0x05 : 0x00); },
    [](const KADAssetInfo& i, bool full) { return i.smallValue == (full ? 44 : 255); },
    [](const KADAssetInfo& i, bool full) { return i.build == (full ? 2.725f : 0.0f); },
    [](const KADAssetInfo& i, bool full) { return i.firstValue == (full ? 0x0807060504030201ull : 0u); },
    [](const KADAssetInfo& i, bool full) { return i.secondValue == (full ? 0x8000000000000011ull : 0u); },
    [](const KADAssetInfo& i, bool full) { return full ? i.secondKuid == KUID(-5, 9, 127) : i.secondKuid.IsNull(); },
    [](const KADAssetInfo& i, bool full) { return i.finalFlag == full; },
};

// Writes the first `fields` entries of the reply into the caller's empty buffer and decodes them.
// The buffer belongs to the caller so that its error state and read position can still be checked
// after the record is returned.
KADAssetInfo Decode(size_t fields, TBuffer& buffer) {
  for (size_t f = 0; f < fields; ++f)
    buffer.WriteBytes(kReplyFields[f].data(), static_cast<uint32_t>(kReplyFields[f].size()));
  buffer.Rewind();
  KADAssetInfo info;
  // Decoding gives true even for a reply cut short, down to no bytes at all; the shortfall shows
  // only in the buffer's Error().
  EXPECT_TRUE(KADDecodeAssetInfo(buffer, info));
  return info;
}

// Pins the defaults that the cut replies below fall back on: with full = false the same checks
// describe a field that never arrived.
TEST(KADAssetInfoTest, AFreshRecordIsFaultyAndNothingElse) {
  const KADAssetInfo info;
  EXPECT_TRUE(FlagsAre(info, {kKADAssetFaulty}));
  for (const auto& check : kFieldChecks) EXPECT_TRUE(check(info, false));
}

TEST(KADAssetInfoTest, WholeReplyAndEveryCutAfterAField) {
  // Check f is paired with reply field f by index alone, so an entry added to one table and not
  // the other would shift every later comparison.
  ASSERT_EQ(kReplyFields.size(), kFieldChecks.size());
  // Runs from 0, an empty buffer, up to and including the full count, the uncut reply.
  for (size_t cut = 0; cut <= kReplyFields.size(); ++cut) {
    TBuffer buffer;
    const KADAssetInfo info = Decode(cut, buffer);
    // With cut = 5, fields 1 to 5 must hold the reply's values and 6 to 18 their defaults. Field
    // 13 sends 300 but the record keeps one byte of it: 300 - 256 = 44.
    for (size_t f = 0; f < kFieldChecks.size(); ++f)
      EXPECT_TRUE(kFieldChecks[f](info, f < cut)) << "cut after " << cut << " fields, field " << f + 1;
    // A cut on a clean field border is still an error, since the next field finds no bytes; only
    // the whole reply leaves the stream without one.
    EXPECT_EQ(buffer.Error() == TStream::kErrorNone, cut == kReplyFields.size()) << cut;
  }
  TBuffer buffer;
  const KADAssetInfo info = Decode(kReplyFields.size(), buffer);
  // Nothing may be left unread: a field decoded too short at the end would pass the value checks
  // but leave bytes behind.
  EXPECT_TRUE(buffer.AtEnd());
  // 0x02 counts as set, like 0x01; flag 0 was cleared by the reply.
  EXPECT_TRUE(FlagsAre(info, {kKADAssetLocallyModified, kKADAssetInstalled, kKADAssetOpenForEdit,
                              kKADAssetMissingDependencies, 17, 18, 20}));
}

// The packing is not simply flag / 8. Flags 0 to 17 run on through bytes 0 to 2, then flag 18
// starts byte 3 afresh, so flag 20 is bit 20 - 18 = 2, or 0x04, of byte 3.
TEST(KADAssetInfoTest, FlagBitsLandWhereTheRecordKeepsThem) {
  const struct {
    uint32_t flag;
    int byte;
    uint8_t bit;
  } cases[] = {{0, 0, 0x01}, {7, 0, 0x80}, {8, 1, 0x01}, {15, 1, 0x80}, {16, 2, 0x01}, {17, 2, 0x02},
               {18, 3, 0x01}, {20, 3, 0x04}};
  for (const auto& c : cases) {
    KADAssetInfo info;
    // A fresh record has flag 0 set; left on, byte 0 would read 0x81 instead of 0x80 for flag 7.
    info.SetFlag(kKADAssetFaulty, false);
    info.SetFlag(c.flag, true);
    // All four bytes are compared, so a bit that also lands in a second byte is caught.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(info.flagBytes[b], b == c.byte ? c.bit : 0) << c.flag;
    EXPECT_TRUE(info.GetFlag(c.flag));
  }
  KADAssetInfo info;
  // Setting a number past the last flag must be ignored, without spilling into a neighbouring bit.
  info.SetFlag(21, true);
  EXPECT_FALSE(info.GetFlag(21)) << "no flag beyond 20";
  EXPECT_TRUE(FlagsAre(info, {kKADAssetFaulty}));
}

TDBTagHandle Config(const char* text) {
  TBuffer buffer;
  // The length leaves out the terminating zero, so the parser is given the text alone.
  buffer.WriteBytes(text, static_cast<uint32_t>(std::char_traits<char>::length(text)));
  buffer.Rewind();
  TDBTagHandle soup;
  ReadConfigText(soup, buffer, false);
  return soup;
}

// A username that isn't empty wins over name, whichever comes first; asset-filename serves when
// neither is there. Underscores in a username become spaces at build 2.89 but stay at 2.9, and
// outer spaces and quotes are trimmed.
TEST(KADAssetNameTest, DisplayNameTable) {
  const struct {
    const char* config;
    const char* name;
  } cases[] = {
      {"username \"\"\nname \"Old_Name\"\nkorvex-build 2.9\n", "Old_Name"},
      {"username \"Big_Boy\"\nkorvex-build 2.89\n", "Big Boy"},
      {"username \"Big_Boy\"\nkorvex-build 2.9\n", "Big_Boy"},
      {"asset-filename \"a_b\"\nkorvex-build 3.4\n", "a_b"},
      {"username \"  'x'  \"\nkorvex-build 3.4\n", "x"},
      {"name \"Tank\"\nusername \"Car\"\n", "Car"},
      {"kind \"traincar\"\n", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(ReadAssetNameText(Config(c.config)).c_str(), c.name) << c.config;
  // The literal is split because a hex escape takes in every hex digit after it: joined, the C of
  // Curly would become part of \x9C. The bytes are the UTF-8 curly double quotes.
  EXPECT_STREQ(TrimAssetName("\xE2\x80\x9C" "Curly" "\xE2\x80\x9D \t").c_str(), "Curly");
  EXPECT_STREQ(TrimAssetName("\xE2\x80\x98'Quoted\xE2\x80\x99 ").c_str(), "Quoted");
  // Text made only of quotes trims down to empty.
  EXPECT_STREQ(TrimAssetName("'''").c_str(), "");
}

}  // namespace
