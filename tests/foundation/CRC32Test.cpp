/*
 * Checks the CRC-32 functions against published values and against zlib as an independent
 * reference. The lower-case variant is then tied to the plain one: its result must equal the plain
 * checksum of the text already folded.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/compression/CRC32.h"

namespace {

TEST(CRC32Test, KnownValues) {
  EXPECT_EQ(ComputeCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ComputeCRC32("a", 1), 0xE8B7BE43u);
  EXPECT_EQ(ComputeCRC32("", 0), 0u);
  // A null pointer gives 0 even with a nonzero length, so the length must not lead to a read.
  EXPECT_EQ(ComputeCRC32(nullptr, 5), 0u);
}

TEST(CRC32Test, MatchesZlibOnEveryLengthAndAlignment) {
  std::vector<uint8_t> data(5000);
  uint32_t state = 99;
  for (uint8_t& b : data) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  // Offsets 0 to 7 cover each alignment within eight bytes. The furthest read ends at 7 + 4991 =
  // 4998, inside the 5000 bytes.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(63), size_t(64), size_t(4096),
                          size_t(4991)}) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = uint32_t(crc32(crc32(0, nullptr, 0), p, uInt(length)));
      EXPECT_EQ(ComputeCRC32(p, length), expected) << offset << " " << length;
    }
  }
  for (size_t length = 0; length <= 300; ++length) {
    const uint8_t* p = data.data() + 3;
    ASSERT_EQ(ComputeCRC32(p, length), uint32_t(crc32(0, p, uInt(length)))) << length;
  }
}

TEST(CRC32Test, LowerCaseVariantFoldsOnlyCapitals) {
  EXPECT_EQ(ComputeCRC32LowerCase("Scripts/Vehicle.GS"), ComputeCRC32LowerCase("scripts/vehicle.gs"));
  EXPECT_EQ(ComputeCRC32LowerCase("scripts/vehicle.gs"), ComputeCRC32("scripts/vehicle.gs", 18));
  EXPECT_EQ(ComputeCRC32LowerCase(""), 0u);
  EXPECT_EQ(ComputeCRC32LowerCase(nullptr), 0u);
  // Bytes outside A-Z are left alone ("C" locale).
  const char accented[] = "\xC9T\xC9";
  const char expected[] = "\xC9t\xC9";
  // Folding by a Latin-1 locale would turn 0xC9 into 0xE9 and change the checksum; only the T may
  // change.
  EXPECT_EQ(ComputeCRC32LowerCase(accented), ComputeCRC32(expected, 3));
  // Longer than the internal chunk.
  std::string upper(1000, 'Q'), lower(1000, 'q');
  EXPECT_EQ(ComputeCRC32LowerCase(upper.c_str()), ComputeCRC32(lower.data(), lower.size()));
}

}  // namespace
