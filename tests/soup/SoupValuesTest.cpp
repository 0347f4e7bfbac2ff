/*
 * Checks how values are stored in a soup, converted between types when read, and gathered into
 * lists of KUIDs. Conversions go through text: a number or KUID is printed and that text is then
 * parsed as the wanted type, so the rules for number text decide many results. A getter gives the
 * caller's default when there is nothing to convert, so tests pass defaults that differ from the
 * real values. The setter tests compare exact payload bytes, and the list tests compare order as
 * well as content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/ChunkListFamilies.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSConverter.h"
#include "soup/FloatArray.h"
#include "soup/SoupValues.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"

namespace {

using Zun::PString;

const PString kValue("value");

// A soup with one child "value" of the given type and raw bytes.
TDBTagHandle SoupWith(int32_t type, const void* bytes, uint32_t size) {
  TDBTagHandle soup;
  // The handle must hold a container before the arrow calls below can make and add the child.
  soup.EnsureContainer();
  TDBTagHandle tag;
  soup->CreateTag(tag, type, ACSRawDataCore::NewRawDataFromBytes(bytes, size));
  soup->AddChild(kValue, tag);
  return soup;
}

// The length leaves out the terminating zero, unlike the payloads SetString stores, so conversions
// here must go by the size.
TDBTagHandle SoupWithText(const char* text) { return SoupWith(kSoupTypeString, text, std::strlen(text)); }

std::vector<std::string> ChildNames(const TDBTagHandle& soup) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < soup.CountTags(); ++i) names.emplace_back(soup.GetTagName(static_cast<int32_t>(i)).c_str());
  return names;
}

using ConversionTest = SoupBalanceTest;

// The default -99 stands for "did not convert", so a failed conversion cannot be mistaken for a
// real 0.
TEST_F(ConversionTest, IntegersReadFromEveryType) {
  struct Case {
    const char* what;
    TDBTagHandle soup;
    int32_t expected;
  };
  const float half = 2.5f, huge = 1e20f;
  const int32_t pair[2] = {1, 2};
  // Text must pass the number rule first and is then cut to its integer part. 4294967297 is 2^32 +
  // 1 and wraps to 1. The float 1e20 prints as "1e+20", which has no point before its exponent and
  // so fails just like "1e5". "- " passes the rule but has no digits to read.
  const Case cases[] = {
      {"text 42", SoupWithText("42"), 42},
      {"text 1.9 reads its integer part", SoupWithText("1.9"), 1},
      {"text with trailing blank", SoupWithText("7 "), 7},
      {"negative text", SoupWithText("-3"), -3},
      {"letters", SoupWithText("abc"), -99},
      {"leading blank", SoupWithText(" 42"), -99},
      {"exponent without point", SoupWithText("1e5"), -99},
      {"lone minus", SoupWithText("-"), -99},
      {"minus and blank: a number without digits", SoupWithText("- "), -99},
      {"empty text", SoupWithText(""), -99},
      {"digit run past 32 bits wraps", SoupWithText("4294967297"), 1},
      {"endless digit run", SoupWithText("99999999999999999999999999"), -1},
      {"float 2.5 through its text", SoupWith(kSoupTypeFloat, &half, 4), 2},
      {"float 1e20 prints as 1e+20", SoupWith(kSoupTypeFloat, &huge, 4), -99},
      {"list of two integers", SoupWith(kSoupTypeInt, pair, 8), -99},
      {"binary", SoupWith(kSoupTypeBinary, pair, 4), -99},
      {"second string code", SoupWith(kSoupTypeString2, "5", 1), -99},
      {"text without payload", SoupWith(kSoupTypeString, nullptr, 0), -99},
  };
  for (const Case& c : cases) EXPECT_EQ(c.soup.GetInt(kValue, -99), c.expected) << c.what;

  TDBTagHandle nested;
  TDBTagHandle inner;
  nested.SetContainer(kValue, inner);
  // A container has no value to convert, so the default comes back, as it does for a handle with
  // nothing in it.
  EXPECT_EQ(nested.GetInt(kValue, -99), -99);
  EXPECT_EQ(TDBTagHandle().GetInt(kValue, -99), -99);
}

TEST_F(ConversionTest, TextsFloatsAndKUIDsConvertThroughText) {
  const int32_t pair[2] = {1, 2};
  EXPECT_EQ(SoupWith(kSoupTypeInt, pair, 8).GetString(kValue), PString("1,2"));
  const float floats[2] = {0.5f, -3.0f};
  // The size decides how many values there are: 4 bytes of the array are one float, 8 bytes are a
  // list joined by a comma.
  EXPECT_EQ(SoupWith(kSoupTypeFloat, floats, 4).GetString(kValue), PString("0.5"));
  EXPECT_EQ(SoupWith(kSoupTypeFloat, floats, 8).GetString(kValue), PString("0.5,-3"));

  TDBTagHandle soup;
  soup.SetKUID(kValue, KUID(5, 6, 0));
  // A third number of 0 is left out of the text.
  EXPECT_EQ(soup.GetString(kValue), PString("<kuid:5:6>"));
  soup.SetKUID(kValue, KUID(5, 6, 3));
  // The text of a KUID is no number, so the default is returned.
  EXPECT_EQ(soup.GetInt(kValue, -99), -99);

  EXPECT_FLOAT_EQ(SoupWithText("2.5e+3").GetFloat(kValue, 0), 2500.0f);
  // An exponent needs a point before it, so "1e5" gives the default, while "2.5e+3" above is read.
  EXPECT_FLOAT_EQ(SoupWithText("1e5").GetFloat(kValue, -1), -1.0f);
  EXPECT_FLOAT_EQ(SoupWith(kSoupTypeInt, pair, 4).GetFloat(kValue, 0), 1.0f);

  // A text that is no KUID reads as the null KUID, not as the default.
  EXPECT_EQ(SoupWithText("hello").GetKUID(kValue, KUID(1, 1, 0)), kNullKUID);
  EXPECT_EQ(SoupWithText("5:6").GetKUID(kValue, kNullKUID), KUID(5, 6, 0));
  // An integer prints as a bare number: content of the old numbering.
  EXPECT_EQ(SoupWith(kSoupTypeInt, pair, 4).GetKUID(kValue, KUID(9, 9, 0)), KUID(-1, 1, 127));
  EXPECT_EQ(TDBTagHandle().GetKUID(kValue, KUID(9, 9, 0)), KUID(9, 9, 0));
}

// Five bytes are fewer than the eight of a KUID, so there is no text and the default is returned.
// That differs from a text that can be read but is no KUID, which gives the null KUID.
TEST_F(ConversionTest, ShortKUIDPayloadConvertsToNothing) {
  const uint8_t bytes[5] = {5, 0, 0, 0, 6};
  TDBTagHandle soup = SoupWith(kSoupTypeKUID, bytes, sizeof bytes);
  EXPECT_TRUE(soup.GetString(kValue).IsEmpty());
  EXPECT_EQ(soup.GetKUID(kValue, KUID(1, 2, 0)), KUID(1, 2, 0));
}

TEST_F(ConversionTest, SameTypeSharesThePayloadAndTypeZeroGivesNothing) {
  RawDataRef source = ACSRawDataCore::NewRawDataFromBytes("abc", 3);
  RawDataRef out;
  // With equal types no bytes are copied: the output refers to the same payload object.
  ConvertRawData(kSoupTypeBinary, source, kSoupTypeBinary, out);
  EXPECT_EQ(out.Get(), source.Get());
  // out still holds the payload from the call above, so this also shows that a conversion that
  // gives nothing clears its output.
  ConvertRawData(kSoupTypeNull, source, kSoupTypeString, out);
  EXPECT_TRUE(out.IsNone());
  ConvertRawData(kSoupTypeBinary, source, kSoupTypeString, out);
  EXPECT_TRUE(out.IsNone());
  // Converting a handle into itself.
  RawDataRef text = ACSRawDataCore::NewRawDataFromBytes("12", 2);
  // Source and output are the same handle, so the text has to stay alive until the integer is
  // made. The new size of 4 is one int32_t.
  ConvertRawData(kSoupTypeString, text, kSoupTypeInt, text);
  ASSERT_FALSE(text.IsNone());
  EXPECT_EQ(text->Size(), 4u);
}

TEST_F(ConversionTest, FloatListsReadOnlyWhatConverts) {
  FloatArray floats;
  // The same array is passed to each call below and is freed once at the end.
  EXPECT_TRUE(SoupWithText("1.5").GetFloatList(kValue, floats));
  ASSERT_EQ(floats.count, 1u);
  EXPECT_FLOAT_EQ(floats.data[0], 1.5f);
  EXPECT_EQ(floats.capacity % 8, 0u);
  // "1,2" is a list and no number, so the call fails and also sets the count back to 0, dropping
  // the value read before.
  EXPECT_FALSE(SoupWithText("1,2").GetFloatList(kValue, floats));
  EXPECT_EQ(floats.count, 0u);

  TDBTagHandle soup;
  std::vector<float> many(20);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i) / 4;
  soup.SetFloatList(kValue, many.data(), static_cast<uint32_t>(many.size()));
  EXPECT_TRUE(soup.GetFloatList(kValue, floats));
  ASSERT_EQ(floats.count, 20u);
  // Capacity grows in steps of 8, so 20 values take 24.
  EXPECT_EQ(floats.capacity, 24u);
  // A float payload is handed over bit for bit, without going through text.
  EXPECT_EQ(std::memcmp(floats.data, many.data(), 20 * sizeof(float)), 0);
  EXPECT_FALSE(TDBTagHandle().GetFloatList(kValue, floats));
  FreeFloatArray(floats);
}

// The rule is an optional minus, digits with at most one point, and perhaps an exponent, which
// needs the point before it, a lower-case e, a sign and at least one digit. A blank or tab may
// follow but not lead. Digits are not required everywhere: "." and "- " pass, but "-" alone does
// not.
TEST(NumberTextTest, AcceptsOnlyPlainDecimalNumbers) {
  struct Case {
    const char* text;
    bool passes;
  };
  const Case cases[] = {
      {"12", true},     {"-3", true},      {"1.5", true},     {"2.5e+3", true}, {"2.5e-3", true},
      {"7 ", true},     {"7\t", true},     {"- ", true},      {".", true},      {"1.", true},
      {"", false},      {"-", false},      {" 7", false},     {"+7", false},    {"1e5", false},
      {"1.5e3", false}, {"1.5e+", false},  {"1,2", false},    {"1.5E+3", false}, {"1..2", false},
      {"1.2.3", false}, {"1.5e+3e+1", false}, {"--1", false}, {"7 7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsNumberText(c.text), c.passes) << '"' << c.text << '"';
  EXPECT_FALSE(IsNumberText(nullptr));
}

using SetterTest = SoupBalanceTest;

TEST_F(SetterTest, ReplacingAValueMovesItToTheEnd) {
  TDBTagHandle soup;
  soup.SetInt(PString("a"), 1);
  soup.SetInt(PString("b"), 2);
  // The old child is removed and a new one appended, so "a" ends up behind "b".
  soup.SetInt(PString("a"), 3);
  EXPECT_EQ(ChildNames(soup), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(soup.GetInt(PString("a"), 0), 3);
}

// Each setter is checked down to type and bytes. A bool is stored as an integer, and an empty list
// keeps its float type with no bytes at all.
TEST_F(SetterTest, ValuesStoreTheirExactPayloads) {
  TDBTagHandle soup;
  soup.SetInt(PString("i"), -2);
  soup.SetBool(PString("b"), true);
  soup.SetFloat(PString("f"), 1.0f);
  // The payload puts the packed word first and the second number after it, the reverse of the
  // order WriteKUIDToStream uses.
  soup.SetKUID(PString("k"), KUID(5, 6, 1));
  soup.SetString(PString("s"), PString("hi"));
  soup.SetString(PString("empty"), PString(""));
  // A null string is stored with no bytes and an empty one with a single zero, so the two can be
  // told apart when read back.
  soup.SetString(PString("null"), PString());
  soup.SetFloatList(PString("none"), nullptr, 0);

  struct Case {
    const char* name;
    int32_t type;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"i", kSoupTypeInt, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"b", kSoupTypeInt, {1, 0, 0, 0}},
      {"f", kSoupTypeFloat, {0x00, 0x00, 0x80, 0x3F}},
      {"k", kSoupTypeKUID, {0x05, 0x00, 0x00, 0x02, 0x06, 0x00, 0x00, 0x00}},
      {"s", kSoupTypeString, {'h', 'i', 0}},
      {"empty", kSoupTypeString, {0}},
      {"null", kSoupTypeString, {}},
      {"none", kSoupTypeFloat, {}},
  };
  for (const Case& c : cases) {
    TDBTagHandle tag = GetSoupTagByName(soup, PString(c.name));
    ASSERT_FALSE(tag.IsNull()) << c.name;
    EXPECT_EQ(tag->GetType(), c.type) << c.name;
    // For an empty payload the size is 0, so no byte is read through this pointer.
    const uint8_t* data = tag->DataPointer();
    EXPECT_EQ(std::vector<uint8_t>(data, data + tag->DataSize()), c.bytes) << c.name;
  }
  EXPECT_TRUE(soup.GetBool(PString("b"), false));
  EXPECT_EQ(soup.GetString(PString("null")), PString());
  // A string tag without bytes is still present, because presence depends on the type and not on
  // the size.
  EXPECT_TRUE(soup.HasTag(PString("null")));
}

// SetEmpty leaves a child that is counted and named but of the null type. Reads treat it as
// missing, and GetSoupTagByName gives a handle with nothing in it, not the null chunk.
TEST_F(SetterTest, EmptyValueIsListedButAbsent) {
  TDBTagHandle soup;
  soup.SetEmpty(PString("blank"));
  EXPECT_EQ(soup.CountTags(), 1u);
  EXPECT_FALSE(soup.HasTag(PString("blank")));
  EXPECT_EQ(soup.GetInt(PString("blank"), 4), 4);
  EXPECT_TRUE(GetSoupTagByName(soup, PString("blank")).IsNone());
}

TEST_F(SetterTest, SetContainerAddsTheChildItselfAndCreatesItWhenMissing) {
  TDBTagHandle soup;
  TDBTagHandle child;
  // child holds nothing yet, so the call makes the container, adds it and hands the same object
  // back.
  soup.SetContainer(PString("c"), child);
  ASSERT_FALSE(child.IsNone());
  child.SetInt(PString("later"), 5);  // visible through the soup: no copy was made
  EXPECT_EQ(soup.GetContainer(PString("c")).GetInt(PString("later"), 0), 5);
  EXPECT_EQ(soup.GetContainerAt(0).Get(), child.Get());
  // Becomes child 1. Asking for it as a container gives an empty handle, just as index 2, past the
  // end, does.
  soup.SetInt(PString("n"), 1);
  EXPECT_TRUE(soup.GetContainer(PString("n")).IsNone());
  EXPECT_TRUE(soup.GetContainerAt(1).IsNone());
  EXPECT_TRUE(soup.GetContainerAt(2).IsNone());

  TDBTagHandle copy;
  // Unlike GetContainer, this also takes tags that hold a plain value.
  CopySoupTagByName(soup, PString("n"), copy);
  EXPECT_EQ(copy->GetType(), kSoupTypeInt);
}

TEST_F(SetterTest, RemoveTagDropsOnlyTheFirstOfTheName) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  // AddChild appends without looking for the name, which is what allows two children called "d".
  soup->AddChild(PString("d"), TDBTagHandle::Adopt(new TDBContainerTag));
  soup.SetInt(PString("x"), 1);
  soup->AddChild(PString("d"), TDBTagHandle::Adopt(new TDBContainerTag));
  soup.RemoveTag(PString("d"));
  EXPECT_EQ(ChildNames(soup), (std::vector<std::string>{"x", "d"}));
  soup.RemoveTag(PString("missing"));
  EXPECT_EQ(soup.CountTags(), 2u);
}

using KUIDListTest = SoupBalanceTest;

// Flattens the list in its own order, so it can be compared with a literal.
std::vector<KUID> ListOf(const KUIDList& list) {
  std::vector<KUID> out;
  list.ForEach([&](const KUID& k) { out.push_back(k); });
  return out;
}

// Expected order: 1:1 from "a", then 1:2 from the text inside "deps", then the two "dup" values.
// The loose "5:6", the null KUID, the repeated 1:1 and the integer add nothing.
TEST_F(KUIDListTest, CollectSoupKUIDsWalksDepthFirstAndSkipsRepeats) {
  TDBTagHandle soup;
  soup.SetKUID(PString("a"), KUID(1, 1, 0));
  TDBTagHandle inner;
  inner.SetString(PString("s"), PString("<kuid:1:2>"));
  inner.SetString(PString("lenient"), PString("5:6"));  // not a strict form
  inner.SetKUID(PString("null"), kNullKUID);
  inner.SetKUID(PString("again"), KUID(1, 1, 0));
  soup.SetContainer(PString("deps"), inner);
  soup.SetInt(PString("count"), 7);
  // Two children of one name: each is read by its own value.
  soup->AddChild(PString("dup"), TDBTagHandle());
  TDBTagHandle dupA, dupB;
  dupA.SetKUID(PString("k"), KUID(3, 3, 0));
  dupB.SetKUID(PString("k"), KUID(4, 4, 2));
  // The tag goes in directly and is then held by both dupA and the soup. A setter would have
  // replaced the earlier child of the same name.
  soup->AddChild(PString("dup"), GetSoupTagByName(dupA, PString("k")));
  soup->AddChild(PString("dup"), GetSoupTagByName(dupB, PString("k")));

  KUIDList list;
  CollectSoupKUIDs(soup, list);
  EXPECT_EQ(ListOf(list), (std::vector<KUID>{KUID(1, 1, 0), KUID(1, 2, 0), KUID(3, 3, 0), KUID(4, 4, 2)}));
}

// Here the bare "5:6" does count. "junk" gives nothing, the KUID inside child "3" is not reached,
// and child "4" repeats the first entry in its strict form, so two remain.
TEST_F(KUIDListTest, CollectKUIDChildrenReadsStringsLenientlyWithoutDescending) {
  TDBTagHandle soup;
  soup.SetString(PString("0"), PString("5:6"));
  soup.SetKUID(PString("1"), KUID(7, 8, 1));
  soup.SetString(PString("2"), PString("junk"));
  TDBTagHandle inner;
  inner.SetKUID(PString("deep"), KUID(9, 9, 0));
  soup.SetContainer(PString("3"), inner);
  soup.SetString(PString("4"), PString("<kuid:5:6>"));
  KUIDList list;
  CollectKUIDChildren(soup, list);
  EXPECT_EQ(ListOf(list), (std::vector<KUID>{KUID(5, 6, 0), KUID(7, 8, 1)}));
}

TEST_F(KUIDListTest, KUIDListToSoupKeysNonNullEntriesInOrder) {
  KUIDList list;
  TDBTagHandle soup;
  KUIDListToSoup(soup, list);
  // An empty list does not even create the container.
  EXPECT_TRUE(soup.IsNone());

  KUIDListAppend(list, KUID(1, 2, 0));
  KUIDListAppend(list, kNullKUID);
  KUIDListAppend(list, KUID(-3, 4, 127));
  KUIDListToSoup(soup, list);
  // The null entry is skipped without using up a key, so the third entry gets "1" and not "2".
  EXPECT_EQ(ChildNames(soup), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(soup.GetKUID(PString("1"), kNullKUID), KUID(-3, 4, 127));

  KUIDList back;
  // Reading the children back gives the list again without its null entry.
  CollectKUIDChildren(soup, back);
  EXPECT_EQ(ListOf(back), (std::vector<KUID>{KUID(1, 2, 0), KUID(-3, 4, 127)}));
}

}  // namespace
