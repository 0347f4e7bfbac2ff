/*
 * Exercises the parser that turns configuration text into a tree of named, typed tags, the writer
 * that prints such a tree back as text, and two helpers for tag names and $(name) macros. Most
 * read cases pass through Read and then Dump, which flattens the tree into one line, so a single
 * string comparison covers names, order, types and nesting. Round trips chain Write and Read and
 * query the result through the typed getters. The tree tests hold handles to parts of a tree while
 * its root is released, and some compare the count of live objects before and after. Float lists
 * taken from a tree belong to the caller, who frees them with FreeFloatArray.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "platform/zun/testkit/LogCapture.h"
#include "soup/ConfigText.h"
#include "soup/FloatArray.h"
#include "soup/KUIDForms.h"
#include "soup/SoupBytes.h"
#include "soup/TDBTagHandle.h"
#include "tests/soup/SoupBalanceTest.h"
#include "tests/support/Fixture.h"

namespace {

using Zun::PString;

// The length is passed explicitly, so a zero byte inside the buffer does not cut the result short.
std::string Contents(const TBuffer& buffer) {
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(b->Data()), b->DataLength());
}

// Parsing starts at the stream's current position, so the buffer has to be rewound after it is
// filled. The result of ReadConfigText is dropped here: a refused text shows up as a null handle.
TDBTagHandle Read(const std::string& text, bool bom = false) {
  TBuffer buffer;
  buffer.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
  buffer.Rewind();
  TDBTagHandle soup;
  ReadConfigText(soup, buffer, bom);
  return soup;
}

// A null handle writes nothing, so the result is then an empty string, without even the byte order
// mark.
std::string Write(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteConfigText(buffer, soup);
  return Contents(buffer);
}

// std::to_chars without a precision gives the shortest digits that read back to the same float, so
// 0.1f prints as 0.1 and not as a long expansion. It adds no terminating zero, which is why the
// string is built from the end pointer.
std::string FloatText(float f) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, f);
  return std::string(text, r.ptr);
}

// A readable form of a soup: name=value per child, with the type shown:
// i:int, f:floats, k:KUID, s:"string", e (empty tag), {children}.
std::string Dump(ACSChunk* soup) {
  std::string out;
  const uint32_t n = soup->CountChildren();
  for (uint32_t i = 0; i < n; ++i) {
    PString name;
    TDBTagHandle tag;
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    if (i) out.append(" ");
    out.append(name.c_str());
    const uint8_t* data = tag->DataPointer();
    // A tag may have no data pointer. Its size is then taken as 0, so the float and string cases
    // below read nothing.
    const uint32_t size = data ? tag->DataSize() : 0;
    switch (tag->GetType()) {
      case kSoupTypeContainer: out.append("{").append(Dump(tag.Get())).append("}"); break;
      // The four bytes are loaded as an unsigned little-endian number and then cast, so FF FF FF
      // FF prints as -1.
      case kSoupTypeInt: out.append("=i:").append(std::to_string(static_cast<int32_t>(LoadU32LE(data)))); break;
      case kSoupTypeFloat:
        out.append("=f:");
        // Only whole groups of four bytes are printed. Eight bytes give two values with a comma
        // between them.
        for (uint32_t k = 0; k + 4 <= size; k += 4) out.append(k ? "," : "").append(FloatText(LoadF32LE(data + k)));
        break;
      case kSoupTypeKUID: out.append("=k:").append(KUIDToString(KUIDFromSoupBytes(data)).c_str()); break;
      case kSoupTypeString:
        // The stored size counts the terminating zero, which is left out here: "two" is stored as
        // 4 bytes and prints 3. The test for size 0 keeps the subtraction from wrapping round.
        out.append("=s:\"").append(reinterpret_cast<const char*>(data), size ? size - 1 : 0).append("\"");
        break;
      case kSoupTypeNull: out.append("=e"); break;
      default: out.append("=?"); break;
    }
  }
  return out;
}

PString Key(const char* prefix, size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%zu", prefix, i);
  return PString(text);
}

// Keeps "no tree at all" apart from a tree without children, which dumps as an empty string.
std::string Dump(const TDBTagHandle& soup) { return soup.IsNone() ? "<none>" : Dump(soup.Get()); }

TEST(ConfigTextReadTest, ValueKindsAndForms) {
  struct Case {
    // A std::string and not a plain pointer, because one case carries a zero byte in the middle,
    // where reading has to stop.
    std::string text;
    const char* dump;
  };
  // An unquoted value runs to the end of its line or to a closing brace. In "a { b 1 }" the value
  // of b is therefore "1 " with its blank, which makes it text, whereas "b 1" at a line end is an
  // integer. A quoted value ends at its closing quote, so a word after it starts a new tag: junk
  // becomes an empty one. When a name comes twice the later value wins and takes the later place,
  // so a, b, a leaves b before a.
  const Case cases[] = {
      {"a 7", "a=i:7"},
      {"a -1.5", "a=f:-1.5"},
      {"a .5", "a=f:0.5"},
      {"a 1.2.3", "a=f:1.2"},
      {"a 7   \r\n", "a=i:7"},
      {"a 1, 2,3", "a=f:1,2,3"},
      {"a 1 2 3", "a=f:1,2,3"},
      // A tab separates list values like a blank.
      {"a 1\t2\t3", "a=f:1,2,3"},
      {"a 12abc", "a=s:\"12abc\""},
      {"a x 1", "a=s:\"x 1\""},
      {"a x  \r\n", "a=s:\"x  \""},
      {"c\r\n{\r\na 12}\r\nb 1", "c{a=s:\"12\"} b=i:1"},
      {"a\r\nb 1", "a=e b=i:1"},
      {"a\r\n\r\n  {\r\nb 1\r\n}", "a{b=i:1}"},
      {"a {}", "a{}"},
      {"a { b 1 }", "a{b=s:\"1 \"}"},
      {"name \"two words\" junk\r\n", "name=s:\"two words\" junk=e"},
      {"a \"x\r\ny\"", "a=s:\"x\r\ny\""},
      {"a \"x\ny\"", "a=s:\"x\r\ny\""},
      {"a \"x\n\ry\"", "a=s:\"x\r\ny\""},
      {"a \"x\r\ry\"", "a=s:\"x\r\n\r\ny\""},
      {"a \"never closed", "a=s:\"never closed\""},
      {"a line1\\nline2", "a=s:\"line1\r\nline2\""},
      {"a \"line1\\nline2\"", "a=s:\"line1\\nline2\""},
      // A backslash that ends a string is part of it: folder paths end so.
      {"a x\\", "a=s:\"x\\\""},
      {"dir C:\\x\\\r\nb 1", "dir=s:\"C:\\x\\\" b=i:1"},
      {"c\r\n{\r\na x\\}\r\nb 1", "c{a=s:\"x\\\"} b=i:1"},
      {"a x\\y", "a=s:\"x\\y\""},
      {"a \"}{\" b 1", "a=s:\"}{\" b=i:1"},
      {"a <kuid:12:34>", "a=k:<kuid:12:34>"},
      {"a <KUID2:1:2:3>", "a=k:<kuid2:1:2:3>"},
      {"a <null>", "a=k:<NULL>"},
      {"a \"<kuid:-3:10041>\"", "a=k:<kuid:-3:10041>"},
      {"a <kuid:1:2> <kuid:3:4>", "a=s:\"<kuid:1:2> <kuid:3:4>\""},
      // The count that keeps a second KUID in the text ignores case.
      {"a <kuid:1:2> <KUID:3:4>", "a=s:\"<kuid:1:2> <KUID:3:4>\""},
      {"a text <kuid:1:2>", "a=s:\"text <kuid:1:2>\""},
      {"Kind TrainCar", "kind=s:\"TrainCar\""},
      {"a 1\r\nb 2\r\na 3", "b=i:2 a=i:3"},
      {"a 1\r\n}\r\nb 2", "a=i:1"},
      {"a\r\n{\r\nb 1", "a{b=i:1}"},
      {std::string("a 1\r\nb 2\0c 3", 13), "a=i:1 b=i:2"},
      {"a -", "a=i:0"},
      {"a .", "a=f:0"},
      {"a --5,", "a=f:0"},
      {"{ 1", "{=i:1"},
      {"a\"b 1", "a\"b=i:1"},
      {"", "<none>"},
      {" \r\n\t\r\n", "<none>"},
      {"}", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(Read(c.text)), c.dump) << c.text;
}

// Short decimals, alone and in lists, read to the float a full conversion
// gives, bit for bit.
TEST(ConfigTextReadTest, DecimalsReadToTheNearestFloat) {
  Zun::Rand rand(1783);
  std::string text;
  std::vector<std::string> tokens;
  for (int i = 0; i < 3000; ++i) {
    std::string token = rand.NextInt(0, 3) == 0 ? "-" : "";
    const int whole = rand.NextInt(0, 6);
    // A count of -1 leaves out the point altogether, while 0 ends the token with a bare point, as
    // in "12.". With a sign, six whole digits and seven decimals a token has at most 15
    // characters, well below the 31 at which the reader cuts numbers.
    const int fraction = rand.NextInt(-1, 7);
    // At least one whole digit is written, so a token is never just a sign or a point.
    for (int d = 0; d < std::max(whole, 1); ++d) token += static_cast<char>('0' + rand.NextInt(0, 9));
    if (fraction >= 0) token += '.';
    for (int d = 0; d < fraction; ++d) token += static_cast<char>('0' + rand.NextInt(0, 9));
    // An integer-looking token alone reads as an integer: it goes into a list.
    text += "v" + std::to_string(i) + " " + token + (fraction >= 0 ? "" : ",0") + "\n";
    tokens.push_back(token);
  }
  const TDBTagHandle soup = Read(text);
  for (int i = 0; i < static_cast<int>(tokens.size()); ++i) {
    const std::string& token = tokens[static_cast<size_t>(i)];
    float expected = 0;
    // std::from_chars rounds correctly to the nearest float and serves as the reference the reader
    // is held to.
    std::from_chars(token.data(), token.data() + token.size(), expected);
    FloatArray values;
    ASSERT_TRUE(soup.GetFloatList(PString(("v" + std::to_string(i)).c_str()), values)) << token;
    // The bits are compared instead of the floats, because 0 and -0 compare equal as floats. They
    // are copied out before the array is freed.
    uint32_t got = 0, want = 0;
    std::memcpy(&got, values.data, 4);
    std::memcpy(&want, &expected, 4);
    FreeFloatArray(values);
    EXPECT_EQ(got, want) << token;
  }
}

// Of 600 letters the first 511 are kept, in lower case. The other 89 are dropped and not taken as
// a value or as a second name, and the next line still parses normally.
TEST(ConfigTextReadTest, LongNamesKeepTheirFirst511Characters) {
  const TDBTagHandle soup = Read(std::string(600, 'N') + " 5\r\nnext 1");
  EXPECT_EQ(soup.GetTagName(0), PString(std::string(511, 'n').c_str()));
  EXPECT_EQ(soup.GetInt(PString("next"), 0), 1);
}

// The single token is cut to "1." and 29 fives, which is still the same float as the whole number,
// so the lost digits cannot be seen in the value. The 200 list entries together are far longer
// than 31 characters, which shows that the limit does not apply to a list as a whole. The comma
// and blank after the last entry add no element.
TEST(ConfigTextReadTest, NumberTokensKeepTheirFirst31CharactersButListsAreReadWhole) {
  const TDBTagHandle single = Read("a 1." + std::string(40, '5') + "9\r\n");
  EXPECT_FLOAT_EQ(single.GetFloat(PString("a"), 0), 1.5555555f);

  std::string list = "a ";
  for (int i = 0; i < 200; ++i) list.append(std::to_string(i)).append(".25, ");
  const TDBTagHandle soup = Read(list);
  FloatArray values;
  ASSERT_TRUE(soup.GetFloatList(PString("a"), values));
  ASSERT_EQ(values.count, 200u);
  EXPECT_EQ(values.data[199], 199.25f);
  FreeFloatArray(values);
}

TEST(ConfigTextReadTest, AnsiStringsAreConvertedUnlessTheTextIsMarkedUtf8) {
  EXPECT_EQ(Read("a caf\xE9").GetString(PString("a")), PString("caf\xC3\xA9"));
  // Without the mark a value that is valid UTF-8 is UTF-8; one that is not
  // is Windows-1252 throughout.
  EXPECT_EQ(Read("a caf\xC3\xA9").GetString(PString("a")), PString("caf\xC3\xA9"));
  // These bytes are valid UTF-8 and stay as they are. Taken as Windows-1252 they would become
  // eight separate characters.
  EXPECT_EQ(Read("b \xD0\xBC\xD0\xBE\xD1\x81\xD1\x82").GetString(PString("b")), PString("\xD0\xBC\xD0\xBE\xD1\x81\xD1\x82"));
  // The lone E9 at the end makes the whole value invalid as UTF-8, so every byte is converted by
  // itself: C3 becomes C3 83, A9 becomes C2 A9 and E9 becomes C3 A9. The part that would have been
  // valid alone is not spared.
  EXPECT_EQ(Read("a caf\xC3\xA9 \xE9").GetString(PString("a")), PString("caf\xC3\x83\xC2\xA9 \xC3\xA9"));
  // With the mark in the text, or with the flag in the next check, the value is taken over byte
  // for byte, even though a lone E9 is not valid UTF-8.
  EXPECT_EQ(Read("\xEF\xBB\xBF" "a caf\xE9").GetString(PString("a")), PString("caf\xE9"));
  EXPECT_EQ(Read("a caf\xE9", true).GetString(PString("a")), PString("caf\xE9"));
  // Only the mark at the very start counts; elsewhere it is part of a name
  // (names are never converted).
  EXPECT_EQ(Dump(Read("a 1\r\n\xEF\xBB\xBF" "b 2")), "a=i:1 \xEF\xBB\xBF" "b=i:2");
}

TEST(ConfigTextReadTest, TheStreamIsLeftAfterTheTextThatWasRead) {
  TBuffer buffer;
  const std::string text = "xx\xEF\xBB\xBF" "a 1\r\n}\r\nrest 2";
  buffer.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
  // Reading begins behind "xx", so the mark at offset 2 counts as being at the start of the text
  // and does not become part of the name a.
  buffer.MoveTo(2);
  TDBTagHandle soup;
  ReadConfigText(soup, buffer, false);
  EXPECT_EQ(Dump(soup), "a=i:1");
  // An unmatched closing brace ends the read and is not consumed. The offset is 10: two bytes of
  // "xx", three of the mark and five of the first line.
  EXPECT_EQ(buffer.Tell(), text.find('}'));
  EXPECT_EQ(buffer.Error(), TStream::kErrorNone);
}

// A stream that holds more than its length said when the read began (a
// file still being written): everything it gives is read, in small pieces
// and large ones.
TEST(ConfigTextReadTest, TextPastTheLengthTheStreamGaveIsReadToo) {
  class GrowingStream : public TStream {
   public:
    explicit GrowingStream(std::string text) : m_text(std::move(text)) {}
    void Reset() override { m_at = 0; }
    // The base class reads ahead, so the raw position may lie past what the caller has received.
    // Subtracting the buffered bytes gives the caller's own position.
    uint32_t Tell() override { return static_cast<uint32_t>(m_at) - Buffered(); }
    bool IsOpen() override { return true; }
    // Deliberately too small: even the shortest text below has 16 bytes, so a reader that trusted
    // this length would stop inside the first line.
    uint32_t Length() override { return 4; }
    uint32_t RawWrite(const void*, uint32_t) override { return 0; }
    uint32_t RawRead(void* dest, uint32_t n) override {
      // A request past the end is cut to what is left, and at the end the answer is 0 bytes, which
      // is how the reader learns that the text is over.
      const size_t take = std::min<size_t>(n, m_text.size() - m_at);
      std::memcpy(dest, m_text.data() + m_at, take);
      m_at += take;
      return static_cast<uint32_t>(take);
    }
    void RawSeek(int64_t offset, int whence) override {
      // A relative seek counts from the caller's position as given by Tell, not from m_at, which
      // may already be ahead by the buffered bytes.
      m_at = static_cast<size_t>(whence == kFromStart ? offset : static_cast<int64_t>(Tell()) + offset);
    }
    bool AtEnd() override { return m_at >= m_text.size(); }

   private:
    std::string m_text;
    size_t m_at = 0;
  };
  // The filler makes b's value empty, a little longer, or 200000 characters long. The tag c behind
  // it shows that reading went on past the long value to the true end.
  for (const size_t filler : {size_t{0}, size_t{100}, size_t{200000}}) {
    SCOPED_TRACE(filler);
    GrowingStream stream("a 1\r\nb \"" + std::string(filler, 'x') + "\"\r\nc 3\r\n");
    TDBTagHandle soup;
    EXPECT_TRUE(ReadConfigText(soup, stream, false));
    EXPECT_EQ(soup.GetInt(Zun::PString("a"), 0), 1);
    EXPECT_EQ(std::strlen(soup.GetString(Zun::PString("b")).c_str()), filler);
    EXPECT_EQ(soup.GetInt(Zun::PString("c"), 0), 3);
  }
}

// A KUID whose user the binary forms cannot carry would be stored as another
// asset's: the tag is reported and left out, also in place of an earlier one.
TEST(ConfigTextReadTest, KUIDsOfUsersNoKUIDCanHoldAreLeftOut) {
  ZunTest::ScopedLogCapture log;
  EXPECT_EQ(Dump(Read("kuid <kuid:-20000000:5>\r\nkind scenery")), "kind=s:\"scenery\"");
  EXPECT_TRUE(log.Contains("'<kuid:-20000000:5>' of tag 'kuid' names a user no KUID can hold"));
  // 16777215 is the largest user accepted and 16777216 is refused below, while -16777216 is still
  // accepted. That is the range of a signed 25-bit number.
  EXPECT_EQ(Dump(Read("kuid-table\r\n{\r\n0 <kuid:20000000:7>\r\n1 <kuid:16777215:7>\r\n}")),
            "kuid-table{1=k:<kuid:16777215:7>}");
  // The refused value also removes the a stored before it. Keeping the old value would pass off an
  // overridden setting as the current one.
  EXPECT_EQ(Dump(Read("a <kuid:1:2>\r\nb 1\r\na <kuid2:16777216:2:1>")), "b=i:1");
  EXPECT_EQ(Dump(Read("a <kuid:-16777216:2>")), "a=k:<kuid:-16777216:2>");
  // A name left out more than once, before anything was stored.
  EXPECT_EQ(Dump(Read("a <kuid:20000000:1>\r\na <kuid:20000000:1>\r\n")), "<none>");
  // A container whose tags were all left out stays as an empty container. At the top level, as in
  // the check before, nothing stored means no tree.
  EXPECT_EQ(Dump(Read("c\r\n{\r\na <kuid:20000000:1>\r\na <kuid:-20000000:1>\r\n}\r\nb 2")), "c{} b=i:2");
  // The first two a tags leave nothing, then a 3 and b 4 are stored, and the last refused a takes
  // a 3 away again, so only b is left.
  EXPECT_EQ(Dump(Read("a <kuid:20000000:1>\r\na <kuid:20000000:1>\r\na 3\r\nb 4\r\na <kuid:20000000:1>")), "b=i:4");
}

// The names of the tags left out go to whoever asked on this thread, the
// innermost asker alone.
TEST(ConfigTextReadTest, TagsLeftOutAreNamedToTheReadsCaller) {
  ZunTest::ScopedLogCapture log;
  ConfigTextOmissions outer;
  {
    ConfigTextOmissions inner;
    Read("kuid-table\r\n{\r\n0 <kuid:20000000:7>\r\n1 <kuid:1:7>\r\n2 <kuid2:20000000:1:1>\r\n}");
    // Names are listed in reading order and without the container they were in. Both the kuid and
    // the kuid2 form are reported, and the good tag 1 is not.
    EXPECT_EQ(inner.Names(), (std::vector<std::string>{"0", "2"}));
  }
  // The omissions went to inner while it was alive. Once it has gone out of scope, outer is the
  // innermost again and receives the next name.
  EXPECT_TRUE(outer.Names().empty());
  Read("kuid <kuid:-20000000:5>");
  EXPECT_EQ(outer.Names(), std::vector<std::string>{"kuid"});
}

// A text cut off at the cap would look whole while missing everything after
// the cut, so the whole text is refused.
TEST(ConfigTextReadTest, NestingPastTheCapRefusesTheWholeText) {
  ZunTest::ScopedLogCapture log;
  std::string text = "kind deep\r\n";
  // Ten levels more than the cap, with a tag before and a tag after the nesting. Neither may
  // survive, since a partial tree could be taken for the whole asset.
  for (int i = 0; i < kConfigTextMaxDepth + 10; ++i) text += "a\r\n{\r\n";
  text += "x 1\r\n";
  for (int i = 0; i < kConfigTextMaxDepth + 10; ++i) text += "}\r\n";
  text += "username after\r\n";
  EXPECT_TRUE(Read(text).IsNull());
  EXPECT_TRUE(log.Contains("nested deeper than 256 levels"));
  TBuffer buffer;
  buffer.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
  buffer.Rewind();
  TDBTagHandle soup;
  EXPECT_FALSE(ReadConfigText(soup, buffer, false));
  EXPECT_TRUE(soup.IsNull());
  bool refused = false;
  // This overload reads straight from memory and reports the refusal through a flag. Without it
  // the caller could not tell a refused text from one that holds no tags, as both leave no tree.
  ReadConfigText(soup, text.data(), text.size(), false, &refused);
  EXPECT_TRUE(refused);

  // Exactly as many levels as the cap allows are still read. The braces are never closed, because
  // the end of the text closes whatever is open.
  std::string fits = "";
  for (int i = 0; i < kConfigTextMaxDepth; ++i) fits += "a {";
  TDBTagHandle deep = Read(fits + "x 1");
  // Each assignment drops the handle to the outer level while the inner container is kept, so the
  // walk also relies on a container outliving its parent.
  for (int i = 0; i < kConfigTextMaxDepth; ++i) deep = deep.GetContainer(PString("a"));
  EXPECT_EQ(deep.GetInt(PString("x"), 0), 1);
}

TEST(ConfigTextReadTest, BadFilesReadWithoutFault) {
  struct Case {
    const char* file;
    const char* dump;  // null: anything but a crash
  };
  // An unclosed quote runs on to the next quote, over line ends too. In the first file the word
  // description therefore ends up inside the value of kind, and the word after that quote becomes
  // a tag name.
  const Case cases[] = {
      {"soup/bad/unterminated-quote.txt", "kind=s:\"traincar\r\ndescription \" never=s:\"closed\""},
      {"soup/bad/missing-close-brace.txt", "mesh-table{default{mesh=s:\"body.im\"}}"},
      {"soup/bad/stray-close-brace.txt", "kind=s:\"traincar\""},
      {"soup/bad/nul-inside.txt", "kind=s:\"traincar\" username=s:\"Half\""},
      {"soup/bad/bom-only.txt", "<none>"},
      {"soup/bad/number-junk.txt",
       "a=i:0 b=f:0 c=f:0,0 d=i:-1 e=f:1.2 f=s:\"1e5\" g=s:\"0x10\""},
      {"soup/bad/backslashes.txt", "a=s:\"\\\" b=s:\"x\\\" c=s:\"\r\n\r\n\\\" d=s:\"\\\""},
      {"soup/bad/deep-nesting.txt", "<none>"},
      {"soup/bad/open-brace-flood.txt", nullptr},
      {"soup/bad/garbage.bin", nullptr},
      {"soup/bad/long-name.txt", nullptr},
  };
  for (const Case& c : cases) {
    const std::string bytes = ReadFixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const TDBTagHandle soup = Read(bytes);
    if (c.dump) {
      EXPECT_EQ(Dump(soup), c.dump) << c.file;
    }
    // Whatever came out of a damaged file is also written and parsed again, which runs the writer
    // on odd names and values. The outcome is not compared.
    Read(Write(soup));
  }
}

// A tree read from text is an ordinary tree afterwards: parts of it outlive
// the rest, take new children, lose and sort old ones, and every name reads
// as written; once all of it is released nothing it made is left.
using ConfigTextTreeTest = SoupBalanceTest;
TEST_F(ConfigTextTreeTest, ReadTreeIsChangedAndOutlivedLikeAnyOther) {
  std::string text = "group\n{\n";
  // Many distinct names, so the reader's name table is refilled.
  for (int i = 0; i < 600; ++i) text += "  name-" + std::to_string(i) + " " + std::to_string(i) + "\n";
  text += "  inner\n  {\n    kind \"deep\"\n  }\n}\nkind \"top\"\n";
  TDBTagHandle root = Read(text);
  TDBTagHandle group = root.GetContainer(PString("group"));
  ASSERT_FALSE(group.IsNone());
  // From here on group alone keeps its part of the tree alive. The changes below are made after
  // the rest has been given up.
  root.Release();
  for (int i = 0; i < 30; ++i) group.SetInt(PString(("late-" + std::to_string(i)).c_str()), i);
  group.RemoveTag(PString("name-7"));
  group->SortChildren();
  EXPECT_EQ(group.GetInt(PString("name-599"), -1), 599);
  EXPECT_EQ(group.GetInt(PString("late-29"), -1), 29);
  EXPECT_FALSE(group.HasTag(PString("name-7")));
  EXPECT_STREQ(group.GetContainer(PString("inner")).GetString(PString("kind")).c_str(), "deep");
  PString first;
  TDBTagHandle tag;
  // Sorting goes by name, so "inner" comes before the "late-" and "name-" tags although it was the
  // last child read from the text.
  group->GetChildAt(0, first, tag);
  EXPECT_STREQ(first.c_str(), "inner");
  TDBTagHandle inner = group.GetContainer(PString("inner"));
  group.Release();
  // The name has to stay readable after root and group are both gone, so it may not depend on
  // anything that ended with them.
  EXPECT_STREQ(inner.GetTagName(0).c_str(), "kind");
}

// A value read from text keeps its bytes itself: held past its tree, given
// new data, or lent out as a payload, it stays what was read.
TEST_F(ConfigTextTreeTest, ValuesKeepTheirBytesWhenHeldPastTheirTree) {
  TDBTagHandle root = Read("a 7\ns \"text\"\ninner\n{\n  f 1.5,2\n}\n");
  TDBTagHandle a = GetSoupTagByName(root, PString("a"));
  TDBTagHandle s = GetSoupTagByName(root, PString("s"));
  // A second reference to the bytes of s, taken before s is given other data below.
  const RawDataRef lent = PayloadView(s.Get());
  TDBTagHandle f = GetSoupTagByName(root.GetContainer(PString("inner")), PString("f"));
  root.Release();
  ASSERT_FALSE(a.IsNone() || s.IsNone() || f.IsNone() || lent.IsNone());
  EXPECT_EQ(LoadU32LE(a->DataPointer()), 7u);
  // Two floats of four bytes each. The 2 was written without a point but is stored as a float,
  // because one list has one type.
  EXPECT_EQ(f->DataSize(), 8u);
  EXPECT_EQ(LoadF32LE(f->DataPointer() + 4), 2.0f);
  // Replaces the type and the bytes of s together. The reference taken earlier keeps the old five
  // bytes, "text" and its terminating zero.
  s->SetData(kSoupTypeInt, ACSRawDataCore::NewRawDataFromBytes("\x05\0\0\0", 4));
  EXPECT_EQ(s->GetType(), kSoupTypeInt);
  EXPECT_EQ(LoadU32LE(s->DataPointer()), 5u);
  ASSERT_EQ(lent->Size(), 5u);
  EXPECT_STREQ(reinterpret_cast<const char*>(lent->Data()), "text");
}

// A tree read from text ends whole or node by node, and leaves nothing
// either way; a part still held outlives the rest, alone.
TEST_F(ConfigTextTreeTest, TreeEndsWholeOrLeavesWhatIsHeld) {
  const int64_t before = ReferenceCountMP::LiveObjects();
  const std::string text = "a 1\nb \"two\"\nc\n{\n  d 4\n}\ne 5\n";
  TDBTagHandle root = Read(text);
  size_t visited = 0;
  root->ForEachChild([&](const SoupChild& child) {
    ++visited;
    if (child.Type() == kSoupTypeContainer) child.ForEachChild([&](const SoupChild&) { ++visited; });
  });
  // Four children of the root, with the container c among them, and d inside c.
  EXPECT_EQ(visited, 5u);
  root.Release();
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);

  // The same tree again, this time looked into by name before it is released. The handle to c is a
  // temporary that ends with its statement, so it must not keep anything alive.
  root = Read(text);
  EXPECT_EQ(root.GetInt(PString("a"), 0), 1);
  EXPECT_EQ(root.GetContainer(PString("c")).GetInt(PString("d"), 0), 4);
  root.Release();
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);

  root = Read(text);
  TDBTagHandle b = GetSoupTagByName(root, PString("b"));
  root.Release();
  // Exactly one object more than at the start: the held value alone. Its parent and siblings are
  // gone, and its bytes do not count as an object of their own.
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before + 1);
  ASSERT_EQ(b->DataSize(), 4u);
  EXPECT_STREQ(reinterpret_cast<const char*>(b->DataPointer()), "two");
  b.Release();
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);
}

// Parts of a read tree given back on other threads while the tree itself
// goes: whichever goes last ends what is left.
TEST_F(ConfigTextTreeTest, PartsReleasedOnOtherThreadsWhileTheTreeGoes) {
  const int64_t before = ReferenceCountMP::LiveObjects();
  const std::string text = "a 1\nb \"two\"\nc\n{\n  d 4\n}\ne 5\n";
  for (int round = 0; round < 200; ++round) {
    TDBTagHandle root = Read(text);
    TDBTagHandle a = GetSoupTagByName(root, PString("a"));
    TDBTagHandle c = root.GetContainer(PString("c"));
    // The handles are captured by reference, so this thread leaves a and c alone until the join.
    // What the two threads share is the tree behind the handles, which root gives up at the same
    // time.
    std::thread other([&a, &c] {
      EXPECT_EQ(c.GetInt(PString("d"), 0), 4);
      a.Release();
      c.Release();
    });
    root.Release();
    other.join();
  }
  // Checked after all 200 rounds: a single node left behind in any of them, whichever thread
  // finished last, would show in the count.
  EXPECT_EQ(ReferenceCountMP::LiveObjects(), before);
}

TEST(ConfigTextReadTest, ClosedStreamGivesNothing) {
  TBuffer buffer;
  // The handle starts with a tree in it, so the check below proves that a failed read empties the
  // handle instead of leaving the old content.
  TDBTagHandle soup = Read("a 1");
  class Closed : public TBuffer {
   public:
    bool IsOpen() override { return false; }
  } closed;
  ReadConfigText(soup, closed, false);
  EXPECT_TRUE(soup.IsNone());
}

TEST(ConfigTextWriteTest, GoldenBytes) {
  TDBTagHandle root;
  root.SetKUID(PString("kuid"), KUID(523, 19870, 2));
  // A quoted value ends at the next double quote, so the writer turns the double quotes inside a
  // text into single ones.
  root.SetString(PString("username"), PString("Say \"hi\""));
  TDBTagHandle mesh;
  mesh.SetInt(PString("abc"), 5);
  mesh.SetFloat(PString("Scale"), 0.5f);
  TDBTagHandle inner;
  inner.SetEmpty(PString("flag"));
  mesh.SetContainer(PString("inner"), inner);
  root.SetContainer(PString("Mesh Table"), mesh);
  TDBTagHandle second;
  const float list[] = {1, 2.5f, -3};
  second.SetFloatList(PString("list"), list, 3);
  root.SetContainer(PString("second"), second);
  root.SetString(PString("empty"), PString(""));

  // Values start in one column whatever the depth, because the indent counts towards the name's
  // width. A container is preceded by a line that holds only the indent of its level, hence the
  // two blanks before inner. An empty tag and an empty string look alike: the name and its
  // padding, with nothing after it.
  const std::string expected =
      "\xEF\xBB\xBF\r\n"
      "kuid                                    <kuid2:523:19870:2>\r\n"
      "username                                \"Say 'hi'\"\r\n"
      "\r\n"
      "mesh_table\r\n"
      "{\r\n"
      "  abc                                   5\r\n"
      "  scale                                 0.5\r\n"
      "  \r\n"
      "  inner\r\n"
      "  {\r\n"
      "    flag                                \r\n"
      "  }\r\n"
      "}\r\n"
      "\r\n"
      "second\r\n"
      "{\r\n"
      "  list                                  1,2.5,-3\r\n"
      "}\r\n"
      "empty                                   \r\n";
  EXPECT_EQ(Write(root), expected);
}

TEST(ConfigTextWriteTest, FirstChildContainerHasNoBlankLineAndLongNamesKeepOneSpace) {
  TDBTagHandle root;
  TDBTagHandle first;
  first.SetInt(PString(std::string(45, 'x').c_str()), 1);
  root.SetContainer(PString("first"), first);
  // No separating line comes before a container that is the first child. A name too wide for the
  // value column still gets one space, without which the reader could not tell name and value
  // apart.
  EXPECT_EQ(Write(root), "\xEF\xBB\xBF\r\nfirst\r\n{\r\n  " + std::string(45, 'x') + " 1\r\n}\r\n");
}

TEST(ConfigTextWriteTest, NullHandleWritesNothing) {
  EXPECT_EQ(Write(TDBTagHandle()), "");
  EXPECT_EQ(Write(GetNullChunk()), "");
  TDBTagHandle empty;
  // An empty container is a tree and gets the mark and a line end, unlike the null handles above.
  empty.EnsureContainer();
  EXPECT_EQ(Write(empty), "\xEF\xBB\xBF\r\n");
}

TEST(ConfigTextWriteTest, NamesTheReaderCannotTakeBackAreMadeSafe) {
  TDBTagHandle root;
  root.SetInt(PString("a}b"), 1);
  root.SetInt(PString(""), 2);
  root.SetEmpty(PString("empty"));
  root.SetInt(PString("{x{"), 3);
  // A closing brace is replaced wherever it stands, as it would end the container, but an opening
  // one only at the front of the name. An empty name becomes an underscore, since otherwise the
  // value would be read as the name.
  EXPECT_EQ(Dump(Read(Write(root))), "a_b=i:1 _=i:2 empty=e _x{=i:3");
}

// Every value the writer prints reads back with the same value through the
// getters; only the forms the format admits change type (a float printed
// without a "." comes back as an integer, a float too long for a number
// token as text).
TEST(ConfigTextRoundTripTest, WrittenValuesReadBackEqual) {
  // The list holds the edges of the type: the largest float, the smallest normal one and the
  // smallest above zero. 16777217 has no float of its own and is stored as 16777216. 3e9 lies
  // outside the 32-bit integers, and 2147483520 is the largest float below their upper end.
  const float floats[] = {0.0f,     -0.0f,          0.1f,      1.0f / 3,     2.0f,        -2.5f,
                          1e6f,     1e-5f,          1e-7f,     123456.789f,  16777217.0f, 3e9f,
                          -3e9f,    3.4028235e38f,  1.17549435e-38f,         1e-45f,      0.0254f,
                          81000.0f, 2147483520.0f, -2147483648.0f};
  const int32_t ints[] = {0, 1, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  const KUID kuids[] = {KUID(523, 19870, 2), KUID(-3, 10041, 127), KUID(1, 2, 0), kNullKUID, KUID(44179, 60013, 127),
                        KUID(0, 0, 0)};
  // Each text would change if it were written carelessly: "12" and "-1.5" look like numbers, outer
  // blanks could be lost, a brace could end the container, and a backslash followed by n turns
  // into a line end when it is read without quotes.
  const char* strings[] = {"plain",       "two words",         "J\xC3\xB6rg \xE2\x80\x9C" "Electra\xE2\x80\x9D",
                           "12",          "-1.5",              "line1\r\nline2",
                           "a}b{c",       "back\\nslash",      "<kuid:1:2> <kuid:3:4>",
                           "  padded  ",  "tab\there",         "x 1"};

  TDBTagHandle root;
  for (size_t i = 0; i < std::size(floats); ++i) root.SetFloat(Key("f", i), floats[i]);
  root.SetFloatList(PString("list"), floats, static_cast<uint32_t>(std::size(floats)));
  std::vector<float> longList;
  // Sevenths have long decimal forms, so the printed list is long in both its number of values and
  // its digits.
  for (int i = 0; i < 300; ++i) longList.push_back(static_cast<float>(i) / 7.0f);
  root.SetFloatList(PString("longlist"), longList.data(), static_cast<uint32_t>(longList.size()));
  for (size_t i = 0; i < std::size(ints); ++i) root.SetInt(Key("i", i), ints[i]);
  for (size_t i = 0; i < std::size(kuids); ++i) root.SetKUID(Key("k", i), kuids[i]);
  TDBTagHandle nested;
  for (size_t i = 0; i < std::size(strings); ++i)
    nested.SetString(Key("s", i), PString(strings[i]));
  root.SetContainer(PString("strings"), nested);

  const std::string text = Write(root);
  const TDBTagHandle back = Read(text);
  for (size_t i = 0; i < std::size(floats); ++i) {
    const PString name = Key("f", i);
    // The getter converts, so a float printed as 1000000 and read back as an integer still
    // compares equal. The default -99 is not among the values and would show a missing tag.
    EXPECT_EQ(back.GetFloat(name, -99.0f), floats[i]) << name.c_str() << " written as " << text;
  }
  for (const char* listName : {"list", "longlist"}) {
    FloatArray values;
    ASSERT_TRUE(back.GetFloatList(PString(listName), values));
    const std::vector<float> want = std::strcmp(listName, "list") == 0
                                        ? std::vector<float>(std::begin(floats), std::end(floats))
                                        : longList;
    EXPECT_EQ(std::vector<float>(values.data, values.data + values.count), want) << listName;
    FreeFloatArray(values);
  }
  for (size_t i = 0; i < std::size(ints); ++i)
    EXPECT_EQ(back.GetInt(Key("i", i), -99), ints[i]);
  for (size_t i = 0; i < std::size(kuids); ++i) {
    // The default is a KUID that is not in the list, so a tag that was lost cannot pass for the
    // null KUID.
    const KUID got = back.GetKUID(Key("k", i), KUID(9, 9, 9));
    EXPECT_TRUE(KUIDEquals(got, kuids[i])) << i;
  }
  const TDBTagHandle strings2 = back.GetContainer(PString("strings"));
  for (size_t i = 0; i < std::size(strings); ++i)
    EXPECT_EQ(strings2.GetString(Key("s", i)), PString(strings[i])) << strings[i];

  // Common floats keep the printed form the format has always had.
  EXPECT_NE(text.find("\r\nf2                                      0.1\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nf6                                      1000000\r\n"), std::string::npos);
}

TEST(ConfigTextRoundTripTest, AdmittedLossesOnly) {
  TDBTagHandle root;
  root.SetString(PString("empty"), PString(""));
  root.SetString(PString("quote"), PString("say \"x\""));
  const uint8_t blob[] = {1, 2, 3};
  TDBTagHandle binary;
  // Calling through root-> needs a container behind the handle, which the SetString calls above
  // have created. Binary data has no text form: only the name is written, and it reads back as an
  // empty tag.
  root->CreateTag(binary, kSoupTypeBinary, ACSRawDataCore::NewRawDataFromBytes(blob, 3));
  root->AddChild(PString("blob"), binary);
  root.SetInt(PString("Mixed Case"), 4);
  EXPECT_EQ(Dump(Read(Write(root))), "empty=e quote=s:\"say 'x'\" blob=e mixed_case=i:4");
}

TEST(ConfigTextRoundTripTest, HandWrittenAssetConfigurations) {
  for (const char* file : {"soup/locomotive.txt", "soup/scenery-1252.txt"}) {
    const std::string bytes = ReadFixture(file);
    ASSERT_FALSE(bytes.empty()) << file;
    const TDBTagHandle soup = Read(bytes);
    ASSERT_FALSE(soup.IsNone()) << file;
    const std::string written = Write(soup);
    const TDBTagHandle again = Read(written);
    EXPECT_EQ(Dump(again), Dump(soup)) << file;
    // The first writing may differ from the hand-written file in layout, but from then on the text
    // has to be stable: writing what was read from it gives the same bytes.
    EXPECT_EQ(Write(again), written) << file;
  }

  const TDBTagHandle loco = Read(ReadFixture("soup/locomotive.txt"));
  EXPECT_TRUE(KUIDEquals(loco.GetKUID(PString("kuid"), kNullKUID), KUID(523, 19870, 2)));
  EXPECT_TRUE(KUIDEquals(loco.GetKUID(PString("enginespec"), kNullKUID), KUID(-3, 10041, 127)));
  EXPECT_EQ(loco.GetString(PString("username")), PString("Bo-Bo Class 86 \xE2\x80\x9C" "Electra\xE2\x80\x9D"));
  EXPECT_EQ(loco.GetString(PString("author")), PString("J\xC3\xB6rg M\xC3\xBCller"));
  EXPECT_EQ(loco.GetInt(PString("mass"), 0), 81000);
  EXPECT_FLOAT_EQ(loco.GetFloat(PString("korvex-build"), 0), 4.6f);
  FloatArray light;
  ASSERT_TRUE(loco.GetFloatList(PString("light-color"), light));
  EXPECT_EQ(std::vector<float>(light.data, light.data + light.count), (std::vector<float>{1.0f, 0.95f, 0.8f}));
  FreeFloatArray(light);
  const PString description = loco.GetString(PString("description"));
  // The backslash and the n are still two characters here, because a quoted value is not searched
  // for that sequence.
  EXPECT_NE(std::strstr(description.c_str(), "hp.\\nNot the 'Electra'"), nullptr);
  // The literal is split after \x93 because a hex escape takes in every hex digit that follows,
  // and 66 would become part of it.
  EXPECT_NE(std::strstr(description.c_str(), "Vulcan Foundry, 1965\xE2\x80\x93" "66;"), nullptr);
  const TDBTagHandle panto = loco.GetContainer(PString("mesh-table")).GetContainer(PString("pantograph-a"));
  EXPECT_EQ(panto.GetString(PString("att-parent")), PString("default"));
  EXPECT_FLOAT_EQ(panto.GetFloat(PString("animation-loop-speed"), 0), 0.5f);
  const TDBTagHandle kuids = loco.GetContainer(PString("kuid-table"));
  EXPECT_EQ(kuids.CountTags(), 5u);
  EXPECT_TRUE(KUIDEquals(kuids.GetKUID(PString("2"), kNullKUID), KUID(44179, 60013, 0)));
  // The default given is not null, so a null result proves that the tag was there and held the
  // null KUID.
  EXPECT_TRUE(kuids.GetKUID(PString("pantograph"), KUID(1, 1, 1)).IsNull());
  EXPECT_EQ(loco.GetContainer(PString("thumbnails")).GetContainer(PString("0")).GetInt(PString("width"), 0), 240);
  EXPECT_EQ(loco.GetContainer(PString("string-table")).GetString(PString("note")),
            PString("Scale 1:1, nothing else"));

  const TDBTagHandle scenery = Read(ReadFixture("soup/scenery-1252.txt"));
  EXPECT_EQ(scenery.GetString(PString("username")), PString("Caf\xC3\xA9 \xC2\xAB Le Relais \xC2\xBB"));
  EXPECT_EQ(scenery.GetContainer(PString("attached-trigger")).GetContainer(PString("trigger0")).GetInt(
                PString("radius"), 0),
            12);
}

TEST(ConfigTextNameTest, NormaliseTagName) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Blanks, control characters and each byte of a non-ASCII character become one underscore
  // apiece, so the two bytes of an accented e give two. 7F, braces and quotes pass unchanged,
  // which is why the writer has to treat braces itself. The name is cut at 1024 bytes.
  const Case cases[] = {
      {"My Tag", "my_tag"},
      {"caf\xC3\xA9", "caf__"},
      {"a\tb\x01" "c\x7F", "a_b_c\x7F"},
      {"{Quote\"}", "{quote\"}"},
      {std::string(1100, 'A'), std::string(1024, 'a')},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(NormaliseTagName(PString(c.in.c_str())).c_str()), c.out);
}

TEST(ConfigTextMacroTest, ReplaceStringMacro) {
  struct Case {
    const char* text;
    const char* name;
    const char* replacement;
    const char* result;
  };
  // The macro name ignores case and must match as a whole, so $(ab) is not $(a), and an unclosed
  // $(a stays as text. Inserted text is not searched again: replacing $(KUID) with $(KUID) ends
  // after one pass instead of going on forever.
  const Case cases[] = {
      {"Asset $(KUID) missing", "kuid", "<kuid:1:2>", "Asset <kuid:1:2> missing"},
      {"Asset $(KUID) missing", "kuid", "$(KUID)", "Asset $(KUID) missing"},
      {"$(a)$(A)$(a", "a", "x", "xx$(a"},
      {"$(a)", "a", "", ""},
      {"$(ab)", "a", "x", "$(ab)"},
      {"no macro", "a", "x", "no macro"},
      {"", "a", "x", ""},
      {"$$(a))", "a", "$(a)", "$$(a))"},
  };
  for (const Case& c : cases) {
    Zun::AnsiString text(c.text);
    // The text is changed in place, so each case works on its own copy.
    ReplaceStringMacro(text, c.name, c.replacement);
    EXPECT_STREQ(text.c_str(), c.result) << c.text << " / " << c.name;
  }
}

}  // namespace

