/*
 * Loads, holds and saves plain .gs texts and scrambled .gse files through GSScriptFile. The tests
 * write their sources into a temporary folder, load them, and compare the text and the bytes saved
 * again. MakeScrambled builds .gse bytes without SaveAs, so single header fields can be damaged.
 * The pending prefix is shared by all GSScriptFile objects, so the fixture clears it after each
 * test.
 */
#include "script/compiler/GSScriptFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

std::string Fixture(const char* name) {
  return std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/" + name;
}

std::string ReadBytes(const std::string& path) {
  Zun::File file;
  if (!file.Open(Zun::FilePath(path.c_str()), Zun::File::kRead)) return {};
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  // Cut to the number of bytes really read, so a short read doesn't leave zeros at the end.
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

// A null text becomes an empty string, so this can't tell a refused file from an empty one. The
// test of damaged files calls GetText itself for that reason.
std::string TextOf(GSScriptFile& file) {
  const uint8_t* text = file.GetText();
  return text ? std::string(reinterpret_cast<const char*>(text), file.GetLength()) : std::string();
}

// Lowest byte first: 0x100 is written as 00 01 00 00.
void PutU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Works on its own copy of the bytes and leaves the caller's string as it was.
std::string WithByte(std::string bytes, size_t at, uint8_t value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

// A ".gse" file made by hand: a stored LZSS block (header byte 0, then the
// bytes as they are), scrambled with the key.
std::string MakeScrambled(uint32_t textLength, const std::string& storedText, uint32_t payloadLengthWord = 0) {
  // The payload starts with the length of the text in four bytes; the block header at index 4 and
  // the text follow.
  std::string plain(4, '\0');
  PutU32(plain, 0, textLength);
  plain += '\0';
  plain += storedText;
  // The key position counts from the start of the payload, not of the file, and starts again after
  // 32 bytes.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ GSScriptFile::kScrambleKey[i % 32]);
  std::string file(16, '\0');
  PutU32(file, 0, 1);
  // 0 means "use the true size", so a length of 0 can't be asked for through this parameter.
  PutU32(file, 8, payloadLengthWord ? payloadLengthWord : static_cast<uint32_t>(plain.size()));
  return file + plain;
}

class GSScriptFileTest : public ::testing::Test {
 protected:
  // The prefix would otherwise outlive a test that ended early and turn up in front of the next
  // text loaded.
  void TearDown() override { GSScriptFile::SetPendingPrefix(Zun::PString()); }
  Zun::FilePath At(const std::string& relative) const { return Zun::FilePath(temp.Join(relative).c_str()); }

  ZunTest::ScopedTempFolder temp;
};

TEST_F(GSScriptFileTest, ScrambledRoundTripGivesTheSameBytes) {
  std::string text = "class Lamp\r\n{\r\n  // caf\xe9 \x80\xff\r\n  public int Lit(void) { return 1; }\r\n};\r\n";
  // The repeated lines give the packer something to shorten; the size check below depends on them.
  for (int i = 0; i < 200; ++i) text += "  // filler line " + std::to_string(i % 7) + "\r\n";
  ASSERT_TRUE(temp.WriteFile("lamp.gs", text));

  GSScriptFile source;
  ASSERT_TRUE(source.Load(At("lamp.gs")));
  ASSERT_TRUE(source.SaveAs(At("lamp.gse")));
  // Saving as .gse also turns the holder itself into the scrambled form.
  EXPECT_TRUE(source.IsScrambled());
  const std::string scrambled = temp.ReadFile("lamp.gse");
  ASSERT_GT(scrambled.size(), 16u);
  EXPECT_LT(scrambled.size(), text.size());  // packed
  EXPECT_EQ(scrambled.find("filler"), std::string::npos);

  GSScriptFile loaded;
  ASSERT_TRUE(loaded.Load(At("lamp.gse")));
  // The order of these checks matters. Load keeps the bytes scrambled, the access to the text
  // inside TextOf unscrambles them, and from then on IsScrambled is false.
  EXPECT_TRUE(loaded.IsScrambled());
  EXPECT_EQ(loaded.FormatWord(), 1u);
  EXPECT_EQ(TextOf(loaded), text);
  EXPECT_FALSE(loaded.IsScrambled());
  EXPECT_EQ(loaded.UnpackedLength(), text.size());
  ASSERT_TRUE(loaded.SaveAs(At("copy.gs")));
  EXPECT_EQ(temp.ReadFile("copy.gs"), text);
}

TEST_F(GSScriptFileTest, HandMadeScrambledFixtureLoads) {
  GSScriptFile plain, scrambled;
  ASSERT_TRUE(plain.Load(Zun::FilePath(Fixture("hello.gs").c_str())));
  ASSERT_TRUE(scrambled.Load(Zun::FilePath(Fixture("hello.gse").c_str())));
  const std::string expected = ReadBytes(Fixture("hello.gs"));
  // ReadBytes gives an empty string for a file it can't open, and TextOf gives one for a refused
  // text, so the comparisons mean something just when there are bytes to compare.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(TextOf(plain), expected);
  EXPECT_EQ(TextOf(scrambled), expected);
}

TEST_F(GSScriptFileTest, ScrambledBytesOfAShortTextAreFixed) {
  // Four bytes are always stored: the payload is the length word, the stored
  // block header 0 and the text, each byte combined with the key.
  ASSERT_TRUE(temp.WriteFile("tiny.gs", "ab\r\n"));
  GSScriptFile source;
  ASSERT_TRUE(source.Load(At("tiny.gs")));
  ASSERT_TRUE(source.SaveAs(At("tiny.gse")));
  // The 9 at offset 8 is 4 length bytes, 1 block header and 4 text bytes. A zero combined with the
  // key leaves the key byte, which is why four of the payload bytes stand alone.
  const std::vector<uint8_t> expected = {
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x04 ^ 0x5A, 0x17, 0xC3, 0x8E, 0x21, 'a' ^ 0xF4, 'b' ^ 0x6B, '\r' ^ 0x92, '\n' ^ 0x3D};
  const std::string bytes = temp.ReadFile("tiny.gse");
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST_F(GSScriptFileTest, DamagedScrambledFilesAreRejectedAndLeaveTheHolderEmpty) {
  const std::string text = "class A {};";
  const uint32_t n = static_cast<uint32_t>(text.size());
  // The sizes lie one past their limits: 33554433 is 32 MiB plus 1 and 67108865 is 64 MiB plus 1.
  // Payload length 0 is made by asking for 0x100 and clearing its one set byte, at offset 9. The
  // three-byte payload has its length word set to 3 as well, so header and file agree and Load
  // accepts it. Offset 20 is the block header, 16 + 4, hence key byte 4.
  const struct {
    const char* name;
    std::string bytes;
    bool loads;  // the header is accepted; the damage shows when the text is asked for
  } cases[] = {
      {"payload length 0", WithByte(MakeScrambled(n, text, 0x100), 9, 0), false},
      {"payload over 32 MiB", MakeScrambled(n, text, 33554433), false},
      {"payload longer than the file", MakeScrambled(n, text, 200), false},
      {"header cut short", MakeScrambled(n, text).substr(0, 10), false},
      {"text length over 64 MiB", MakeScrambled(67108865, text), true},
      {"text length one too long", MakeScrambled(n + 1, text), true},
      {"text length one too short", MakeScrambled(n - 1, text), true},
      {"text length 0", MakeScrambled(0, text), true},
      {"payload shorter than the length word", WithByte(MakeScrambled(n, text).substr(0, 16 + 3), 8, 3), true},
      {"payload not an LZSS block", WithByte(MakeScrambled(n, text), 20, 0xC5 ^ GSScriptFile::kScrambleKey[4]), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(temp.WriteFile("bad.gse", c.bytes));
    GSScriptFile file;
    EXPECT_EQ(file.Load(At("bad.gse")), c.loads);
    EXPECT_EQ(file.GetText(), nullptr);
    EXPECT_EQ(file.GetLength(), 0u);
    // A second access finds an empty holder instead of scrambling the bytes again.
    EXPECT_EQ(file.GetText(), nullptr);
    EXPECT_FALSE(file.IsScrambled());
    EXPECT_EQ(file.BufferLength(), 0u);
    EXPECT_FALSE(file.SaveAs(At("out.gs")));
  }
  // None of the refused saves in the loop may have created the target.
  EXPECT_FALSE(Zun::File::Exists(At("out.gs")));
}

TEST_F(GSScriptFileTest, OnlyScriptExtensionsLoadAndSave) {
  ASSERT_TRUE(temp.WriteFile("notes.txt", "class A {};"));
  ASSERT_TRUE(temp.WriteFile("good.gs", "class A {};"));
  GSScriptFile file;
  EXPECT_FALSE(file.Load(At("notes.txt")));
  EXPECT_FALSE(file.Load(At("missing.gs")));
  EXPECT_FALSE(file.Load(At("missing.gse")));
  ASSERT_TRUE(file.Load(At("good.gs")));
  EXPECT_FALSE(file.SaveAs(At("good.txt")));
  EXPECT_FALSE(Zun::File::Exists(At("good.txt")));
}

TEST_F(GSScriptFileTest, LoadsThroughALocationInAnyCase) {
  // Location words mean the same folders as everywhere else in the program.
  InstallationLocationResolver resolver(Zun::FilePath(temp.Path().c_str()));
  // The resolver is a local object, so the earlier pointer is kept and put back once this part is
  // done.
  LocationResolver* previous = SetLocationResolver(&resolver);
  ASSERT_TRUE(temp.WriteFile("UserData/cache/Core.GS", "class Core {};"));
  GSScriptFile file;
  EXPECT_TRUE(file.Load(Zun::FilePath("core.gs"), "cache"));
  EXPECT_EQ(TextOf(file), "class Core {};");
  EXPECT_TRUE(file.SaveAs(Zun::FilePath("core.gse"), "cache"));
  EXPECT_TRUE(Zun::File::Exists(At("UserData/cache/core.gse")));
  EXPECT_FALSE(file.SaveAs(Zun::FilePath("Scripts/core.gs"), "libraries"));  // no such folder
  SetLocationResolver(previous);

  // Without a resolver the engine's own location words apply.
  ASSERT_TRUE(temp.WriteFile("Scripts/Core.GS", "class Core {};"));
  ASSERT_TRUE(Zun::File::Subst("gs-test-scripts", At("Scripts")));
  EXPECT_TRUE(file.Load(Zun::FilePath("CORE.gs"), "gs-test-scripts"));
  EXPECT_FALSE(file.Load(Zun::FilePath("core.gs"), "no-such-location"));
  Zun::File::Unsubst("gs-test-scripts");
}

TEST_F(GSScriptFileTest, PendingPrefixGoesInFrontOnceAndIsCounted) {
  ASSERT_TRUE(temp.WriteFile("a.gs", "class A {};"));
  GSScriptFile plain;
  EXPECT_FALSE(plain.SaveAs(At("nothing.gse")));  // nothing loaded yet
  ASSERT_TRUE(plain.Load(At("a.gs")));
  ASSERT_TRUE(plain.SaveAs(At("a.gse")));

  GSScriptFile::SetPendingPrefix(Zun::PString("// prefix\r\n"));
  GSScriptFile first;
  ASSERT_TRUE(first.Load(At("a.gs")));
  EXPECT_EQ(TextOf(first), "// prefix\r\nclass A {};");
  // Nine characters, a carriage return and a line feed.
  EXPECT_EQ(first.PrefixLength(), 11u);
  EXPECT_TRUE(GSScriptFile::GetPendingPrefix().IsNull());
  GSScriptFile second;
  ASSERT_TRUE(second.Load(At("a.gs")));
  EXPECT_EQ(TextOf(second), "class A {};");
  EXPECT_EQ(second.PrefixLength(), 0u);

  // A scrambled source takes the prefix when it is unscrambled.
  GSScriptFile::SetPendingPrefix(Zun::PString("P;"));
  GSScriptFile scrambled;
  ASSERT_TRUE(scrambled.Load(At("a.gse")));
  // Loading a .gse leaves the prefix pending; it is taken when the text is first asked for.
  EXPECT_FALSE(GSScriptFile::GetPendingPrefix().IsNull());
  EXPECT_EQ(TextOf(scrambled), "P;class A {};");
  EXPECT_EQ(scrambled.PrefixLength(), 2u);
  EXPECT_TRUE(GSScriptFile::GetPendingPrefix().IsNull());
}

TEST_F(GSScriptFileTest, EmptyTextIsNotScrambled) {
  ASSERT_TRUE(temp.WriteFile("empty.gs", ""));
  GSScriptFile file;
  ASSERT_TRUE(file.Load(At("empty.gs")));
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_FALSE(file.SaveAs(At("empty.gse")));  // it would give a file no load accepts
  EXPECT_FALSE(Zun::File::Exists(At("empty.gse")));
  EXPECT_TRUE(file.SaveAs(At("copy.gs")));
  EXPECT_EQ(temp.ReadFile("copy.gs"), "");
}

TEST_F(GSScriptFileTest, FailedSaveLeavesTheOldTargetWhole) {
  ASSERT_TRUE(temp.WriteFile("a.gs", std::string(5000, 'x') + "class A {};"));
  ASSERT_TRUE(temp.WriteFile("a.gse", "old target"));
  GSScriptFile file;
  ASSERT_TRUE(file.Load(At("a.gs")));
  {
    // The faults last as long as this object, so the block closes before the save that has to
    // succeed.
    ZunTest::ScopedFileFaults faults;
    faults.FailWritesAfter("a.gse", 20);
    EXPECT_FALSE(file.SaveAs(At("a.gse")));
  }
  EXPECT_EQ(temp.ReadFile("a.gse"), "old target");
  // Nothing named after the target, the process id and ".tmp" may stay behind after the failure.
  EXPECT_FALSE(Zun::File::Exists(At("a.gse." + std::to_string(getpid()) + ".tmp")));
  EXPECT_TRUE(file.SaveAs(At("a.gse")));  // the packed form is kept; a later save still works
  GSScriptFile back;
  ASSERT_TRUE(back.Load(At("a.gse")));
  EXPECT_EQ(TextOf(back), std::string(5000, 'x') + "class A {};");
}

}  // namespace
