/*
 * Checks that properties turn text into typed values and back, and that a property is deleted when
 * its last handle lets go. The adapters are given a pointer to a variable of the test, so
 * SetFromText is checked by reading that variable and GetText by way of TextOf. Where null or
 * unreadable text is tried, it sets a default instead of leaving the old value.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "soup/KorvexProperty.h"
#include "soup/KorvexPropertyAdapters.h"
#include "soup/PropertyHandle.h"

namespace {

using Zun::PString;

PString TextOf(const KorvexProperty& p) {
  PString text;
  p.GetText(text);
  return text;
}

TEST(AssetIDPropertyTest, PrintsAndParsesItsKUID) {
  PropertyHandle handle = PropertyHandle::Wrap(new KorvexPropertyAssetID(PString("AssetID"), KUID(1, 2, 0)));
  EXPECT_EQ(handle->TypeCode(), kPropertyTypeAssetID);
  EXPECT_EQ(handle->Name(), PString("AssetID"));
  EXPECT_EQ(handle.GetValueText(), PString("<kuid:1:2>"));

  auto* asset = static_cast<KorvexPropertyAssetID*>(handle.Get());
  struct Case {
    PString text;
    KUID expected;
  };
  const Case cases[] = {
      {PString("5:6"), KUID(5, 6, 0)},
      {PString("<kuid2:1:2:3>"), KUID(1, 2, 3)},
      {PString("not a kuid"), kNullKUID},
      {PString(""), kNullKUID},
      {PString(), kNullKUID},
  };
  for (const Case& c : cases) {
    // Starting from 9:9 shows that unreadable text stores null instead of leaving the old value.
    // The last case leaves null behind, which the <NULL> check after the loop relies on.
    asset->SetValue(KUID(9, 9, 0));
    asset->SetFromText(c.text);
    EXPECT_EQ(asset->Value(), c.expected) << c.text.c_str();
  }
  EXPECT_EQ(handle.GetValueText(), PString("<NULL>"));
  EXPECT_TRUE(PropertyHandle().GetValueText().IsEmpty());
}

// A property that says when it is deleted.
class Probe final : public KorvexPropertyRefCounted {
 public:
  Probe(bool& deleted) : KorvexPropertyRefCounted(PString("probe"), 8), m_deleted(deleted) {}
  ~Probe() override { m_deleted = true; }

 private:
  bool& m_deleted;
};

TEST(PropertyHandleTest, CountsBalanceOverCopiesAndAssignments) {
  bool deleted = false;
  auto* probe = new Probe(deleted);
  {
    PropertyHandle owner = PropertyHandle::Wrap(probe);
    PropertyHandle counted(probe);
    EXPECT_EQ(static_cast<int>(probe->GetReferenceCount()), 2);
    PropertyHandle copy = counted;
    // Assigning a handle to itself must not drop its reference; the count stays 3.
    copy = copy;
    EXPECT_EQ(static_cast<int>(probe->GetReferenceCount()), 3);
    copy = PropertyHandle();
    EXPECT_EQ(static_cast<int>(probe->GetReferenceCount()), 2);
    // The owner handle now holds the last reference, so the probe lives until the block ends.
    // After that the probe pointer is dangling and just the flag can be read.
    counted.Release();
    EXPECT_TRUE(counted.IsNull());
    EXPECT_FALSE(deleted);
  }
  EXPECT_TRUE(deleted);
}

TEST(PropertyAdapterTest, BooleanAndFlagTakeTrueOneOrT) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {{"T", true}, {"1", true}, {"true", true}, {"TRUE", true}, {"t", true},
                        {"yes", false}, {"0", false}, {"", false}, {"11", false}, {"truth", false}};
  // 7 is neither result, so the first case proves that the property writes exactly 1 for true.
  uint8_t flag = 7;
  KorvexPropertyBool boolean(PString("b"), 1, &flag);
  uint32_t bits = 0xF0;
  KorvexPropertyFlag mask(PString("f"), 1, &bits, 0x3);
  for (const Case& c : cases) {
    boolean.SetFromText(PString(c.text));
    EXPECT_EQ(flag, c.on ? 1 : 0) << c.text;
    EXPECT_EQ(TextOf(boolean), PString(c.on ? "true" : "false"));
    mask.SetFromText(PString(c.text));
    // The mask 0x3 covers two bits that switch together: 0xF0 becomes 0xF3 and goes back, with the
    // upper bits untouched.
    EXPECT_EQ(bits, c.on ? 0xF3u : 0xF0u) << c.text;
  }
  boolean.SetFromText(PString());
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(TextOf(mask), PString(""));
}

TEST(PropertyAdapterTest, FourCharacterCodeIsPaddedWithBlanks) {
  uint32_t code = 0;
  KorvexPropertyFourCC fourcc(PString("c"), 1, &code);
  // The first character goes in the top byte: a is 0x61 and b is 0x62, then come two blanks of
  // 0x20.
  fourcc.SetFromText(PString("ab"));
  EXPECT_EQ(code, 0x61622020u);
  EXPECT_EQ(TextOf(fourcc), PString("ab  "));
  fourcc.SetFromText(PString("kuidXYZ"));
  EXPECT_EQ(code, 0x6B756964u);
  EXPECT_EQ(TextOf(fourcc), PString("kuid"));
  fourcc.SetFromText(PString());
  EXPECT_EQ(code, 0x20202020u);
}

TEST(PropertyAdapterTest, NumbersAndStrings) {
  int32_t i = 5;
  KorvexPropertyInt integer(PString("i"), 1, &i);
  integer.SetFromText(PString("-42xyz"));
  EXPECT_EQ(i, -42);
  EXPECT_EQ(TextOf(integer), PString("-42"));
  integer.SetFromText(PString());
  EXPECT_EQ(i, 0);
  // 4294967297 is 2^32 + 1, and the low 32 bits, 1, are kept. ParseKUID refuses such a number
  // instead.
  integer.SetFromText(PString("4294967297"));
  EXPECT_EQ(i, 1);

  float f = 1;
  KorvexPropertyFloat real(PString("f"), 1, &f);
  real.SetFromText(PString("2.5"));
  EXPECT_FLOAT_EQ(f, 2.5f);
  EXPECT_EQ(TextOf(real), PString("2.5"));
  real.SetFromText(PString("junk"));
  EXPECT_EQ(f, 0.0f);

  PString s("old");
  KorvexPropertyString text(PString("s"), 1, &s);
  text.SetFromText(PString("new"));
  EXPECT_EQ(s, PString("new"));
  EXPECT_EQ(TextOf(text), PString("new"));
}

}  // namespace
