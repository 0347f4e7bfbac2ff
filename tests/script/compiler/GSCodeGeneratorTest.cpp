// Code generation and the compiled library image, read back through the
// disassembler: golden bytes and listings of small programs, every construct
// of the fixtures, the same bytes on every compile, and the faults mended on
// the way (frame temporaries, truth values of and/or, a default beside case
// 0x7FFFFFFF, opcodes outside the set).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "foundation/compression/CRC32.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSLibraryDisassembler.h"
#include "script/isa/GSInstructionSet.h"
#include "tests/support/GeneratedScripts.h"

using namespace GSCompiler;

namespace {

// Everything a test may look at after one compile. When no library came out, bytes stays empty, so
// listed stays false and listing stays empty; the tests of refused programs rely on that. A test
// that reads listing should check listed first, since it tells whether the disassembler accepted
// the whole image.
struct Compiled {
  uint32_t errors = 0;
  std::vector<std::string> messages;
  std::string bytes;
  std::string listing;
  bool listed = false;
};

std::string FixturePath(const std::string& name) {
  return std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/" + name;
}

// Gives an empty string when the fixture can't be opened and reports nothing itself, so a missing
// file shows up later as a failed compile or a mismatch in the calling test.
std::string ReadFixture(const std::string& name) {
  std::string text;
  // Binary mode keeps line ends and the bytes of the scrambled fixture exactly as they are on
  // disk; the golden results depend on it.
  if (FILE* f = std::fopen(FixturePath(name).c_str(), "rb")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Compiles files (name -> text; the first is the main source) in a fresh
// folder and reads the library back.
Compiled Compile(const std::vector<std::pair<std::string, std::string>>& files) {
  // Lives until the function returns, so the library has to be read into the result before then. A
  // folder of its own also keeps one compile from finding the sources or the library of another.
  ZunTest::ScopedTempFolder temp;
  for (const auto& [name, text] : files) EXPECT_TRUE(temp.WriteFile(name, text));
  Compiled result;
  CompilerMessageList messages;
  // Only the first file is named to the compiler; the others have to be found beside it in the
  // folder. The list must not be empty, as front() is taken without a check.
  result.errors = CompileScriptFile(temp.Join(files.front().first).c_str(), nullptr, nullptr, &messages);
  result.messages = Drain(messages);
  // The compile file list outlives a single call, so it is emptied after every compile; otherwise
  // entries for files in a folder that is gone would still be there when the next program is
  // compiled in this process.
  ClearCompileFileList(GetCompileFileList());
  std::string base = files.front().first;
  // Cuts at the last dot, so hello.gs and hello.gse both lead to hello.gsl.
  base = base.substr(0, base.rfind('.')) + ".gsl";
  result.bytes = temp.ReadFile(base);
  // A refused program has no image to disassemble, and listed keeps its initial false.
  if (!result.bytes.empty())
    result.listed = DisassembleLibrary(reinterpret_cast<const uint8_t*>(result.bytes.data()), result.bytes.size(),
                                       result.listing);
  return result;
}

// Compiles a single source under the name t.gs, which is why the expected messages further down
// start with "t.gs(".
Compiled Compile(const std::string& source) { return Compile({{"t.gs", source}}); }

// Prints bytes in groups of four, sixteen to a line, in the layout of the golden text. A group
// that doesn't end a line is followed by a space, even at the very end: 436 bytes make 27 full
// lines and one last group, "00000000 ", with its trailing space.
std::string Hex(const std::string& bytes) {
  std::string out;
  char cell[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast stops a negative char from being sign-extended: byte 0xb4 would otherwise print as
    // ffffffb4 and be cut to "ff" by the small buffer.
    std::snprintf(cell, sizeof cell, "%02x", static_cast<unsigned char>(bytes[i]));
    out += cell;
    // The end of a line is tested first because index 15 is also the end of a group (15 % 4 is 3)
    // and would otherwise get a space instead of the line break.
    if (i % 16 == 15) out += '\n';
    else if (i % 4 == 3) out += ' ';
  }
  return out;
}

// The instructions of one function of a listing, offsets left out, joined
// by "; ".
std::string CodeOf(const std::string& listing, const std::string& signature) {
  // The closing quote is part of the search text, so a signature can't match one that merely
  // begins with it. A function that isn't found gives a readable placeholder, which then fails the
  // caller's comparison with the name in view.
  const std::string header = "  function \"" + signature + "\"";
  size_t at = listing.find(header);
  if (at == std::string::npos) return "<no function " + signature + ">";
  at = listing.find('\n', at) + 1;
  std::string code;
  // The lines of a function's body are indented by four spaces, while the next function or slot
  // line has two, so the loop stops there without knowing what follows. Greet in the golden
  // listing gives "OP_PushString 0; OP_ReturnRef".
  while (at < listing.size() && listing.compare(at, 4, "    ") == 0) {
    const size_t end = listing.find('\n', at);
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    // Line tables and reference lines share the indent of the code but are not instructions.
    if (line.compare(4, 5, "lines") == 0 || line.compare(4, 9, "reference") == 0) continue;
    if (!code.empty()) code += "; ";
    // Drops the first ten characters: four of indent, four digits of offset and two spaces, as in
    // "    0003  OP_ReturnRef".
    code += line.substr(10);
  }
  return code;
}

// The function header line of a listing.
std::string HeaderOf(const std::string& listing, const std::string& signature) {
  const size_t at = listing.find("  function \"" + signature + "\"");
  if (at == std::string::npos) return "";
  return listing.substr(at, listing.find('\n', at) - at);
}

// The disassembler doesn't escape quotes inside a string, so string 0 shows the inner quotes of
// the source text bare. The size at the end of the first line, 436, is the length of the whole
// image and agrees with the first word of the hex text below.
const char* const kHelloListing =
    "library \"hello.gs\" id 2e7003116a655d70 version 3f828f5c size 436\n"
    "dependency 0: 2e7003116a655d70\n"
    "string 0: \"Hello, \"world\"\"\n"
    "string 1: \"Hello\"\n"
    "string 2: \"$string@Hello::Greet()\"\n"
    "string 3: \"::Hello()\"\n"
    "class-ref 0: dependency 0 \"Hello\"\n"
    "function-ref 0: class-ref 0 \"$string@Hello::Greet()\" slot 0\n"
    "class \"Hello\" flags 0x40 bases 0\n"
    "  function \"$string@Hello::Greet()\" type 4 class -1 flags 0x1 slot 0 advance 4 locals-at 0 frame 1 needs 5"
    " params 1 locals 0 temps 0\n"
    "    0000  OP_PushString 0\n"
    "    0003  OP_ReturnRef\n"
    "    lines 1: 0000@6\n"
    "  function \"::Hello()\" type 0 class -1 flags 0x20 slot -1 advance 4 locals-at 0 frame 1 needs 4"
    " params 1 locals 0 temps 0\n"
    "  slot 0: function-ref 0 offset 0\n"
    "  layout words 5\n"
    "    table [1] = 0\n";

// Words are stored low byte first: the opening b4010000 is 0x1b4, or 436, the image size. The
// third and fourth groups, 5c8f823f aside, hold the id of the listing in the same order, 705d656a
// 1103702e for 2e7003116a655d70. The text must keep the layout Hex writes, down to the trailing
// space.
const char* const kHelloHex =
    "b4010000 5d5762f7 5c8f823f 705d656a\n"
    "1103702e 09000000 68656c6c 6f2e6773\n"
    "00140000 00020000 00010000 00705d65\n"
    "6a110370 2e530000 00030000 00040000\n"
    "00000000 000f0000 00150000 002c0000\n"
    "0048656c 6c6f2c20 22776f72 6c642200\n"
    "48656c6c 6f002473 7472696e 67404865\n"
    "6c6c6f3a 3a477265 65742829 003a3a48\n"
    "656c6c6f 28290000 14000000 04000000\n"
    "01000000 00000000 01000000 18000000\n"
    "05000000 01000000 00000000 02000000\n"
    "00000000 00010000 06000000 01000000\n"
    "f4000000 07000000 01000000 40000000\n"
    "00000000 a0000000 08000000 02000000\n"
    "54000000 09000000 02000000 04000000\n"
    "ffffffff 01000000 00000000 04000000\n"
    "00000000 01000000 05000000 01000000\n"
    "00000000 00000000 00000000 04000000\n"
    "4900006f 6c676264 01000000 00000000\n"
    "06000000 40000000 09000000 03000000\n"
    "00000000 ffffffff 20000000 ffffffff\n"
    "04000000 00000000 01000000 04000000\n"
    "01000000 00000000 00000000 00000000\n"
    "00000000 0c000000 0a000000 00000000\n"
    "14000000 0b000000 01000000 00000000\n"
    "00000000 20000000 0c000000 05000000\n"
    "01000000 01000000 01000000 00000000\n"
    "00000000 ";

TEST(GSLibraryImageTest, OneClassLibraryHasGoldenBytesAndListing) {
  // The source and the scrambled twin give one library, byte for byte.
  for (const char* name : {"hello.gs", "hello.gse"}) {
    SCOPED_TRACE(name);
    // The fixture is written under its own extension, so the compiler sees a .gse path for the
    // scrambled one. Both must still store the name hello.gs, because the name is part of the
    // golden bytes.
    const Compiled c = Compile({{name, ReadFixture(name)}});
    ASSERT_EQ(c.errors, 0u) << (c.messages.empty() ? "" : c.messages[0]);
    EXPECT_EQ(Hex(c.bytes), kHelloHex);
    EXPECT_TRUE(c.listed);
    EXPECT_EQ(c.listing, kHelloListing);
  }
}

TEST(GSLibraryImageTest, CompilerCommandWritesTheLibraryBesideTheSource) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("Hello.gs", ReadFixture("hello.gs")));
  const std::string path = temp.Join("Hello.gs");
  std::vector<std::string> args = {"GSCompiler", "-s", path};
  // The command takes writable char pointers, so argv points into the strings held by args. Those
  // strings must stay alive and unchanged until the call returns.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  EXPECT_EQ(GSCompilerMain(static_cast<int>(argv.size()), argv.data()), 0);
  // This test calls the compiler directly rather than through Compile, so it has to empty the
  // shared file list itself.
  ClearCompileFileList(GetCompileFileList());
  // The file keeps the source's case; the name inside is lower-cased.
  EXPECT_EQ(Hex(temp.ReadFile("Hello.gsl")), kHelloHex);
}

// A disk that fills part way through the library fails the compile and
// leaves the previous library as it was.
TEST(GSLibraryImageTest, AWriteThatFailsPartWayLeavesThePreviousLibrary) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("hello.gs", ReadFixture("hello.gs")));
  ASSERT_TRUE(temp.WriteFile("hello.gsl", "previous library"));
  {
    ZunTest::ScopedFileFaults faults;
    // The whole library takes 436 bytes, so a limit of 100 lets the write begin and then stops it
    // part way, instead of failing at the start.
    faults.FailWritesAfter("hello.gsl", 100);
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(temp.Join("hello.gs").c_str(), nullptr, nullptr, &messages), 1u);
    EXPECT_EQ(Drain(messages), std::vector<std::string>{"Unable to write output file '" + temp.Join("hello.gsl") +
                                                        "': No space left on device."});
    // The list is emptied after a failed compile too; later tests in the process start from it.
    ClearCompileFileList(GetCompileFileList());
  }
  // Read after the fault scope has closed, so the injected fault can't influence the check.
  EXPECT_EQ(temp.ReadFile("hello.gsl"), "previous library");
  size_t files = 0;
  // Each regular file adds 1. The two expected are the source and the untouched library; an
  // unfinished save would make it three.
  for (const auto& entry : std::filesystem::directory_iterator(temp.Path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);  // no temporary left behind
}

// A compile killed while it wrote its library left its save beside it; the
// next write of that library clears it away, and leaves alone a save a
// running process may still be making.
TEST(GSLibraryImageTest, ASaveAKilledCompileLeftGoesAtTheNextWrite) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("hello.gs", ReadFixture("hello.gs")));
  // The first number in the name stands for the process that was saving. 2147483646 is far above
  // the ids a system normally hands out, so that save counts as abandoned, while the one naming
  // process 1 has a live owner and must survive.
  ASSERT_TRUE(temp.WriteFile("~hello.gsl.2147483646-1.save", "half a library"));
  ASSERT_TRUE(temp.WriteFile("~hello.gsl.1-1.save", "under way"));  // process 1 runs
  CompilerMessageList messages;
  EXPECT_EQ(CompileScriptFile(temp.Join("hello.gs").c_str(), nullptr, nullptr, &messages), 0u);
  ClearCompileFileList(GetCompileFileList());
  EXPECT_EQ(Hex(temp.ReadFile("hello.gsl")), kHelloHex);
  EXPECT_FALSE(std::filesystem::exists(temp.Join("~hello.gsl.2147483646-1.save")));
  EXPECT_TRUE(std::filesystem::exists(temp.Join("~hello.gsl.1-1.save")));
}

TEST(GSLibraryImageTest, EveryFixtureCompilesToTheSameBytesEveryTime) {
  // The main source comes first in every program, as Compile expects, followed by the file it
  // needs beside it.
  const std::vector<std::vector<std::pair<std::string, std::string>>> programs = {
      {{"depot.gs", ReadFixture("depot.gs")}, {"common.gs", ReadFixture("common.gs")}},
      {{"alpha.gs", ReadFixture("alpha.gs")}, {"common.gs", ReadFixture("common.gs")}},
      {{"common.gs", ReadFixture("common.gs")}},
  };
  for (const auto& files : programs) {
    SCOPED_TRACE(files.front().first);
    const Compiled first = Compile(files);
    ASSERT_EQ(first.errors, 0u) << (first.messages.empty() ? "" : first.messages[0]);
    EXPECT_TRUE(first.listed) << first.listing;
    // The second compile runs in another folder but in the same process, so equal bytes show that
    // neither the path nor anything left from the first run gets into the library.
    const Compiled second = Compile(files);
    EXPECT_EQ(first.bytes, second.bytes);
    // The total-size word is the file length.
    ASSERT_GE(first.bytes.size(), 4u);
    // Puts the word together low byte first: b4 01 00 00 gives 0xb4 + 0x01 * 256 = 436. The bytes
    // go through uint8_t because char may be signed, and the top one is widened to uint32_t before
    // the shift so that a value of 0x80 or more doesn't shift into the sign bit of an int.
    EXPECT_EQ(static_cast<uint8_t>(first.bytes[0]) | static_cast<uint8_t>(first.bytes[1]) << 8 |
                  static_cast<uint8_t>(first.bytes[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(first.bytes[3])) << 24,
              first.bytes.size());
  }
}

// The libraries' sizes and CRCs as the compiler has always written them: a
// change to how the compiler holds its tree or tables must not move a byte.
// Each program is compiled twice in one process, so the second compile runs
// on the memory the first one gave back; the large class fills many node
// pages, which a small fixture never does.
TEST(GSLibraryImageTest, FixturesAndALargeGeneratedClassKeepTheirBytes) {
  // One program with the size and checksum of its library. Comparing the size as well tells a
  // library that grew or shrank from one whose contents changed in place. The two hello rows share
  // their values because the scrambled source must give the same library.
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    size_t size;
    uint32_t crc;
  };
  const std::string common = ReadFixture("common.gs");
  const std::vector<Case> cases = {
      {{{"common.gs", common}}, 420, 3282844115u},
      {{{"alpha.gs", ReadFixture("alpha.gs")}, {"common.gs", common}}, 420, 551765545u},
      {{{"beta.gs", ReadFixture("beta.gs")}, {"common.gs", common}}, 416, 1814381173u},
      {{{"depot.gs", ReadFixture("depot.gs")}, {"common.gs", common}}, 3696, 920141079u},
      {{{"hello.gs", ReadFixture("hello.gs")}}, 436, 2173045181u},
      {{{"hello.gse", ReadFixture("hello.gse")}}, 436, 2173045181u},
      {{{"bench.gs", GeneratedGSClass(1)}}, 632, 3523963817u},
      {{{"bench.gs", GeneratedGSClass(4000)}}, 1179228, 1374590042u},
  };
  for (const Case& c : cases) {
    // The source length is part of the trace because two programs are both called bench.gs and the
    // name alone wouldn't tell which one failed.
    SCOPED_TRACE(c.files.front().first + " of " + std::to_string(c.files.front().second.size()) + " bytes");
    for (int round = 0; round < 2; ++round) {
      const Compiled compiled = Compile(c.files);
      ASSERT_EQ(compiled.errors, 0u) << (compiled.messages.empty() ? "" : compiled.messages[0]);
      EXPECT_EQ(compiled.bytes.size(), c.size);
      EXPECT_EQ(ComputeCRC32(compiled.bytes.data(), compiled.bytes.size()), c.crc);
    }
  }
}

// The core library the installation ships covers most of the language in
// real scripts: each compiled beside the others, as the build compiles them.
TEST(GSLibraryImageTest, CoreLibraryScriptsKeepTheirBytes) {
  // Only the main script is named here; the loop below gathers the text of all the scripts from
  // the folder for every case.
  struct Case {
    const char* name;
    size_t size;
    uint32_t crc;
  };
  const Case cases[] = {
      {"Constructors.gs", 884, 3543791639u},  {"HTMLBuffer.gs", 1408, 4022345439u},
      {"Image.gs", 3020, 3475064604u},        {"KUIDList.gs", 1468, 1718240971u},
      {"Korvex.gs", 4804, 1550964661u},       {"KorvexGameObject.gs", 3188, 2464215781u},
      {"Library.gs", 3264, 3540923891u},      {"LinkedList.gs", 928, 3827876154u},
      {"Menu.gs", 408, 3436147563u},          {"OnlineAccess.gs", 3492, 447133175u},
      {"OnlineGroup.gs", 3368, 754625619u},   {"SecurityToken.gs", 576, 758676769u},
      {"Soup.gs", 3500, 1435742849u},         {"StringTable.gs", 968, 723343822u},
      {"asset.gs", 3272, 2932044569u},        {"gs.gs", 5780, 358298205u},
      {"kuid.gs", 1028, 3375430890u},
  };
  const std::filesystem::path sources = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "data" / "scripts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> files;
    // Reserves the first place for the script under test before the folder is walked. Directory
    // order isn't fixed, and Compile takes whatever stands first as the main source.
    files.emplace_back(c.name, "");
    for (const auto& entry : std::filesystem::directory_iterator(sources)) {
      // Read as binary so that line ends reach the compiler unchanged on every platform.
      std::ifstream in(entry.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (entry.path().filename() == c.name)
        files.front().second = std::move(text);
      else
        files.emplace_back(entry.path().filename().string(), std::move(text));
    }
    // Still empty if the folder held no script of that name. Stopping here gives a clear failure
    // instead of a size mismatch from compiling an empty source.
    ASSERT_FALSE(files.front().second.empty());
    const Compiled compiled = Compile(files);
    ASSERT_EQ(compiled.errors, 0u) << (compiled.messages.empty() ? "" : compiled.messages[0]);
    EXPECT_EQ(compiled.bytes.size(), c.size);
    EXPECT_EQ(ComputeCRC32(compiled.bytes.data(), compiled.bytes.size()), c.crc);
  }
}

// Checks chosen lines rather than the whole listing. Dependency 0 is the library itself and
// dependency 1 is common.gs, where the base lives. The base part starts at word 2 of the layout,
// so the offset entry there is -2, the slot carries offset 2, and the derived class's own member
// comes later, in slot 4.
TEST(GSLibraryImageTest, BasesAndIncludesAreListedByTheirFiles) {
  const Compiled c = Compile({{"alpha.gs", ReadFixture("alpha.gs")}, {"common.gs", ReadFixture("common.gs")}});
  ASSERT_EQ(c.errors, 0u);
  for (const char* line : {"dependency 1: c5dffcd92ad69d3f\n", "class-ref 0: dependency 1 \"Common\"\n",
                           "class-ref 1: dependency 0 \"Alpha\"\n", "  base class-ref 0 offset 2 direct\n",
                           "  member \"a\" type 2 class -1 slot 4\n", "  slot 0: function-ref 0 offset 2\n",
                           "  layout words 8\n    offset [2] = -2\n    table [3] = 0\n    table [1] = 0\n"})
    EXPECT_NE(c.listing.find(line), std::string::npos) << line << c.listing;
}

TEST(GSLibraryImageTest, NameIsStoredLowerCasedAndEmptyTablesAreBareHeaders) {
  const Compiled c = Compile({{"ABC.gs", "class Abc\r\n{\r\n};\r\n"}});
  ASSERT_EQ(c.errors, 0u) << c.messages[0];
  EXPECT_TRUE(c.listed) << c.listing;
  // The stored length, 7, counts the terminating zero of abc.gs. Four bytes of length and seven of
  // text put the next section at 20 + 11 = 31. The explicit counts are needed because a string
  // built from a literal alone would end at its first zero byte.
  EXPECT_EQ(c.bytes.substr(20, 11), std::string("\x07\0\0\0abc.gs\0", 11));
  // Dependencies: the library's own id only.
  EXPECT_EQ(c.bytes.substr(31, 12), std::string("\x14\0\0\0\x02\0\0\0\x01\0\0\0", 12));
  // No functions: function references, members and function table are bare
  // 12-byte headers; the class initialiser is empty and has no line table.
  EXPECT_NE(c.bytes.find(std::string("\x0c\0\0\0\x05\0\0\0\0\0\0\0", 12)), std::string::npos);
  // A section starts with its size, its number and its entry count, so an empty one has size 12
  // and count 0. The dependency section above, with one entry of eight bytes, has size 20.
  EXPECT_NE(c.bytes.find(std::string("\x0c\0\0\0\x0a\0\0\0\0\0\0\0", 12)), std::string::npos);
  EXPECT_NE(c.bytes.find(std::string("\x0c\0\0\0\x0b\0\0\0\0\0\0\0", 12)), std::string::npos);
  // These four characters mark a line table; the golden bytes of hello.gs contain them once, for
  // the one function that has code.
  EXPECT_EQ(c.bytes.find(std::string("lgbd", 4)), std::string::npos);
}

// One small function and the instructions expected for it. The code text is what CodeOf returns,
// so it has no offsets, but jump targets are byte offsets within the function. An instruction that
// changes length therefore moves the targets after it.
struct ConstructCase {
  const char* name;
  const char* function;   // a member function of class T
  const char* signature;  // its signature name
  const char* code;       // its instructions
};

// class T's members: a (slot 2), arr (3), o (4), s (5).
std::string InClass(const std::string& function) {
  return "class T\r\n{\r\n  public int a;\r\n  public int[] arr;\r\n  public T o;\r\n  public string s;\r\n" + function +
         "\r\n};\r\n";
}

TEST(GSCodeGeneratorTest, ConstructsGenerateTheirInstructions) {
  // Targets can be checked by adding up lengths. In the empty for loop, OP_PushOne takes 1 byte
  // and each jump 5: the jumps sit at 1, 6 and 11, and OP_Return at 16, or 0x10. A switch takes 7
  // bytes plus 8 per case, so three cases after the 3-byte load put the first body at 3 + 31 = 34,
  // or 0x22. Declared parameters and locals start at slot 1, since the frame counts one parameter
  // even for a function that declares none.
  const ConstructCase cases[] = {
      {"postfix increment as a statement pops its value", "void f() { int x; x++; }", "$void@T::f()",
       "OP_LoadLocal 1; OP_Dup; OP_Inc; OP_StoreLocal 1; OP_Pop; OP_Return"},
      {"prefix increment as a statement stores and pops", "void f() { int x; ++x; }", "$void@T::f()",
       "OP_LoadLocal 1; OP_Inc; OP_StoreLocal 1; OP_Return"},
      {"member increment as a statement takes no temporary", "void f() { o.a++; }", "$void@T::f()",
       "OP_LoadMyMemberRef 4; OP_DupRef; OP_LoadMember 2; OP_Inc; OP_StoreMember 2; OP_Return"},
      {"member increment whose value is used parks it in a temporary", "int f() { int y = o.a++; return y; }",
       "$int@T::f()",
       "OP_LoadMyMemberRef 4; OP_DupRef; OP_LoadMember 2; OP_StoreLocalKeep 2; OP_Inc; OP_StoreMember 2; "
       "OP_LoadLocal 2; OP_StoreLocal 1; OP_LoadLocal 1; OP_ReturnValue"},
      {"element increment", "int f() { return arr[1]--; }", "$int@T::f()",
       "OP_LoadMyMemberRef 3; OP_PushOne; OP_Dup2Ref; OP_ArrayLoad; OP_StoreLocalKeep 1; OP_Dec; OP_ArrayStore; "
       "OP_LoadLocal 1; OP_ReturnValue"},
      {"for without a condition still tests", "void f() { for (;;) break; }", "$void@T::f()",
       "OP_PushOne; OP_JumpFalse 0x00000010; OP_Jump 0x00000010; OP_Jump 0x00000000; OP_Return"},
      {"for step leaves nothing on the stack", "void f() { int i; for (i = 0; i < 3; i++) a = i; }", "$void@T::f()",
       "OP_PushZero; OP_StoreLocal 1; OP_LoadLocal 1; OP_PushConst 0x00000003; OP_Cmp; OP_SetLT; "
       "OP_JumpFalse 0x00000027; OP_LoadLocal 1; OP_StoreMyMember 2; OP_LoadLocal 1; OP_Dup; OP_Inc; "
       "OP_StoreLocal 1; OP_Pop; OP_Jump 0x00000004; OP_Return"},
      {"while with continue", "void f() { while (a > 0) { a = a - 1; continue; } }", "$void@T::f()",
       "OP_LoadMyMember 2; OP_PushZero; OP_Cmp; OP_SetGT; OP_JumpFalse 0x0000001d; OP_LoadMyMember 2; OP_PushOne; "
       "OP_Sub; OP_StoreMyMember 2; OP_Jump 0x00000000; OP_Jump 0x00000000; OP_Return"},
      {"if and else", "int f(object x) { if (x) a = 1; else a = 2; return a; }", "$int@T::f(object)",
       "OP_LoadLocalRef 1; OP_RefBool; OP_JumpFalse 0x00000012; OP_PushOne; OP_StoreMyMember 2; OP_Jump 0x0000001a; "
       "OP_PushConst 0x00000002; OP_StoreMyMember 2; OP_LoadMyMember 2; OP_ReturnValue"},
      {"switch keys are sorted", "int f(int v) { switch (v) { case 9: return 1; case 1: case 5: return 2; default: "
       "break; } return 0; }",
       "$int@T::f(int)",
       "OP_LoadLocal 1; OP_Switch 3 1->0024 5->0024 9->0022 default->002a; OP_PushOne; OP_ReturnValue; "
       "OP_PushConst 0x00000002; OP_ReturnValue; OP_Jump 0x0000002f; OP_PushZero; OP_ReturnValue"},
      {"the largest int is a case beside the default",
       "int f(int v) { switch (v) { case 2147483647: return 1; default: return 2; } return 0; }", "$int@T::f(int)",
       "OP_LoadLocal 1; OP_Switch 1 2147483647->0012 default->0014; OP_PushOne; OP_ReturnValue; "
       "OP_PushConst 0x00000002; OP_ReturnValue; OP_PushZero; OP_ReturnValue"},
      {"and leaves a truth value", "bool f(int x, int y) { return x and y; }", "$bool@T::f(int,int)",
       "OP_LoadLocal 1; OP_Bool; OP_JumpFalseKeep 0x0000000e; OP_Pop; OP_LoadLocal 2; OP_Bool; OP_ReturnValue"},
      {"or of bools needs no conversion", "bool f(bool x, bool y) { return x or y; }", "$bool@T::f(bool,bool)",
       "OP_LoadLocal 1; OP_JumpTrueKeep 0x0000000c; OP_Pop; OP_LoadLocal 2; OP_ReturnValue"},
      {"string compare and concatenation", "bool f(int n) { return s + n == \"x1\"; }", "$bool@T::f(int)",
       "OP_LoadMyMemberRef 5; OP_LoadLocal 1; OP_IntToString; OP_StringConcat; OP_PushString 0; OP_StringCmp; "
       "OP_Not; OP_ReturnValue"},
      {"float arithmetic converts ints", "float f(int n, float g) { return n * g - 1; }", "$float@T::f(int,float)",
       "OP_LoadLocal 1; OP_IntToFloat; OP_LoadLocal 2; OP_FMul; OP_PushOne; OP_IntToFloat; OP_FSub; OP_ReturnValue"},
      {"string assignment from a variable copies", "void f() { string t = \"a\"; s = t; }", "$void@T::f()",
       "OP_PushString 0; OP_StoreLocalRef 1; OP_LoadLocalRef 1; OP_StringCopy; OP_StoreMyMemberRef 5; OP_Return"},
      {"slices and their stores; a string l-value is copied", "void f() { s[1, ] = s[, 2]; arr[0] = arr.size(); }", "$void@T::f()",
       "OP_LoadMyMemberRef 5; OP_PushConst 0xffffffff; OP_PushOne; OP_LoadMyMemberRef 5; OP_PushConst 0x00000002; "
       "OP_PushConst 0xffffffff; OP_StringSlice; OP_StringCopy; OP_StringSetSlice; OP_LoadMyMemberRef 3; OP_PushZero; "
       "OP_LoadMyMemberRef 3; OP_ArraySize; OP_ArrayStore; OP_Return"},
      {"objects, casts and calls", "T f(object x) { T t = cast<T> x; t.f(t); return new T(); }", "$T@T::f(object)",
       "OP_LoadLocalRef 1; OP_Cast 0; OP_StoreLocalRef 2; OP_LoadLocalRef 2; OP_LoadLocalRef 2; OP_Call -1 0; "
       "OP_PopRef; OP_New 0; OP_ReturnRef"},
      {"a wait's later handlers leave it first",
       "thread void f() { wait() { on \"A\", \"B\": break; on \"A\", \"C\": continue; } }", "$void@T::f()",
       "OP_Wait 2 (0,1)->0013 (0,2)->001e; OP_PopRef; OP_Jump 0x00000024; OP_Jump 0x00000024; OP_PopRef; "
       "OP_Jump 0x00000000; OP_Return"},
      {"an on of its own waits for its one message", "thread void f() { on \"A\", \"B\": return; }", "$void@T::f()",
       "OP_Wait 1 (0,1)->000b; OP_PopRef; OP_Return"},
  };
  for (const ConstructCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Compiled compiled = Compile(InClass(c.function));
    ASSERT_EQ(compiled.errors, 0u) << (compiled.messages.empty() ? "" : compiled.messages[0]);
    // Stops before the comparison, since CodeOf would search an incomplete listing and report a
    // missing function instead of the real fault.
    ASSERT_TRUE(compiled.listed) << compiled.listing;
    EXPECT_EQ(CodeOf(compiled.listing, c.signature), c.code);
  }
}

// A used value of o.a++ lives in a temporary slot that the frame counts:
// K = locals + temporaries covers it, so it is not the frame record's slot.
TEST(GSCodeGeneratorTest, FrameCountsEveryTemporarySlot) {
  const Compiled c = Compile(InClass("int f() { int y = o.a++; return y; }"));
  ASSERT_EQ(c.errors, 0u);
  // The frame is 3: one parameter, one local and one temporary. The advance is 3 more, 6, and the
  // need adds the deepest operand stack: two entries, while the object and the value of o.a are
  // both held, which makes 8. Leaving the temporary out would lower all three numbers.
  EXPECT_EQ(HeaderOf(c.listing, "$int@T::f()"),
            "  function \"$int@T::f()\" type 2 class -1 flags 0x0 slot 0 advance 6 locals-at 0 frame 3 needs 8 params 1"
            " locals 1 temps 1");
}

TEST(GSCodeGeneratorTest, FaultsAreReportedAndNoLibraryIsWritten) {
  const struct {
    const char* function;
    std::vector<std::string> messages;
  } cases[] = {
      {"int f(int v)\r\n{\r\n  switch (v)\r\n  {\r\n    case 3: return 1;\r\n    case 3: return 2;\r\n"
       "    default: return 0;\r\n  }\r\n  return 0;\r\n}",
       {"t.gs(11) : case has duplicate value, line 11", "Internal Code Generation Error..."}},
      {"void f()\r\n{\r\n  goto nowhere;\r\n}",
       {"t.gs(9) : no matching label, line 9", "Internal Code Generation Error..."}},
      {"void g();", {"t.gs(7) : Function g not implemented", "Internal Code Generation Error..."}},
      {"native void g() { }", {"t.gs(7) : Native function g has been implemented", "Internal Code Generation Error..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    const Compiled compiled = Compile(InClass(c.function));
    EXPECT_EQ(compiled.errors, 1u);
    EXPECT_EQ(compiled.messages, c.messages);
    EXPECT_TRUE(compiled.bytes.empty());
  }
}

// The switch instruction counts its cases in 16 bits: one more is refused
// on the switch's line rather than cut into a library no machine loads.
TEST(GSCodeGeneratorTest, ASwitchOfMoreCasesThanItsCountHoldsIsRefusedOnItsLine) {
  // Builds a switch with the keys 0 to count - 1, all different, so the duplicate check can't be
  // what refuses it. The default isn't part of the count.
  const auto withCases = [](int count) {
    std::string function = "int f(int v)\r\n{\r\n  switch (v)\r\n  {\r\n";
    for (int i = 0; i < count; ++i) function += "    case " + std::to_string(i) + ": return 1;\r\n";
    return InClass(function + "    default: return 0;\r\n  }\r\n  return 0;\r\n}");
  };
  // 65536 is one more than 16 bits can hold and would be stored as 0. 65535, tried next, is the
  // largest count that fits, so the pair pins down both sides of the limit.
  const Compiled refused = Compile(withCases(65536));
  EXPECT_EQ(refused.errors, 1u);
  EXPECT_EQ(refused.messages,
            (std::vector<std::string>{"t.gs(9) : too many cases in switch, line 9.", "Internal Code Generation Error..."}));
  EXPECT_TRUE(refused.bytes.empty());
  const Compiled fits = Compile(withCases(65535));
  EXPECT_EQ(fits.errors, 0u) << ::testing::PrintToString(fits.messages);
  EXPECT_TRUE(fits.listed);
  // The listing of this switch is very long, so a failure prints just its beginning.
  EXPECT_NE(fits.listing.find("OP_Switch 65535"), std::string::npos) << fits.listing.substr(0, 2000);

  // A wait's handlers are counted the same way.
  std::string handlers = "thread void w()\r\n{\r\n  wait()\r\n  {\r\n";
  for (int i = 0; i < 65536; ++i) handlers += "    on \"m\", \"" + std::to_string(i) + "\": continue;\r\n";
  const Compiled waits = Compile(InClass(handlers + "  }\r\n}"));
  EXPECT_EQ(waits.messages, (std::vector<std::string>{"t.gs(11) : too many handlers in wait, line 11.",
                                                       "Internal Code Generation Error..."}));
  EXPECT_TRUE(waits.bytes.empty());
}

TEST(GSInstructionSetTest, TableMatchesTheStackModelAndEndsAt115) {
  using namespace GSInstructionSet;
  // Opcodes are numbered from 0, so a count of 116 makes 115 the last one. The loop then tries the
  // remaining byte values up to 255, none of which may be found.
  EXPECT_EQ(static_cast<int>(kOpcodeCount), 116);
  for (int op = 116; op < 256; ++op) EXPECT_EQ(Find(static_cast<uint8_t>(op)), nullptr) << op;
  // The net change in stack depth, written out by hand apart from the table it checks. A new
  // opcode, or one with a different effect, has to be entered here as well.
  const std::vector<std::pair<int, std::vector<int>>> model = {
      {-1, {0, 1, 2, 3, 4, 9, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23, 28, 33, 35, 37, 38, 44, 45, 48, 49, 50, 51,
            60, 63, 79, 85, 86, 91, 100, 102, 105, 106, 110, 111, 113}},
      {1, {10, 11, 30, 31, 32, 39, 40, 72, 73, 88, 89, 103, 104}},
      {2, {41}},
      {-2, {62, 65, 66, 69, 81, 82, 99, 101}},
      {-3, {61, 64, 68, 71, 80, 84}},
      {-4, {67, 70, 83}},
  };
  // Opcodes that appear in none of the lists are expected to leave the depth unchanged.
  std::vector<int> expected(kOpcodeCount, 0);
  for (const auto& [delta, ops] : model)
    for (int op : ops) expected[op] = delta;
  for (int op = 0; op < kOpcodeCount; ++op) {
    EXPECT_EQ(kInstructions[op].stack, expected[op]) << kInstructions[op].mnemonic;
    // The four opcodes flagged as calls are in none of the lists above, so their table entry must
    // be 0 and the flag is what sets them apart.
    EXPECT_EQ(kInstructions[op].call, op == 94 || op == 95 || op == 96 || op == 114) << op;
  }
}

TEST(GSLibraryDisassemblerTest, NoOpcodeOutsideTheSetDecodes) {
  // Takes the first value past the set, one in the middle and the largest a byte can hold. A valid
  // instruction comes first, so the decoder has to get past it and stop at the second.
  for (const uint8_t bad : {uint8_t{116}, uint8_t{200}, uint8_t{255}}) {
    const uint8_t code[] = {GSInstructionSet::OP_PushOne, bad, GSInstructionSet::OP_Return};
    std::string text;
    EXPECT_FALSE(DisassembleCode(code, sizeof code, text)) << int(bad);
    EXPECT_NE(text.find("illegal opcode"), std::string::npos);
  }
  // Operands and tables that run past the code.
  const std::vector<std::vector<uint8_t>> truncated = {
      {GSInstructionSet::OP_PushConst, 1, 2, 3},
      {GSInstructionSet::OP_Call, 0, 0, 1},
      {GSInstructionSet::OP_Switch, 2, 0, 1, 0, 0, 0},
      {GSInstructionSet::OP_Wait, 1, 0, 0, 0, 0, 0, 0},
  };
  // OP_PushConst lacks one of its four operand bytes. The switch announces two cases, which with
  // the default need 20 bytes after the count, but 4 follow. The wait announces one handler of 8
  // bytes and has 5.
  for (const auto& code : truncated) {
    std::string text;
    EXPECT_FALSE(DisassembleCode(code.data(), static_cast<uint32_t>(code.size()), text)) << text;
  }
}

TEST(GSLibraryDisassemblerTest, DamagedImagesAreRefusedWithoutReadingPastThem) {
  // The depot library is the largest of the fixtures, so the damage below reaches more kinds of
  // content than the small ones would offer.
  const Compiled c = Compile({{"depot.gs", ReadFixture("depot.gs")}, {"common.gs", ReadFixture("common.gs")}});
  ASSERT_EQ(c.errors, 0u);
  const std::string& image = c.bytes;
  // Every shortened image fails (the total size no longer matches, or a
  // section does not fit once the size word is patched to the length).
  for (size_t length = 0; length < image.size(); length += 7) {
    std::string cut = image.substr(0, length);
    // The size word is rewritten so that the cut image agrees with its own length and the refusal
    // has to come from the sections. A length of 700, 0x2bc, becomes bc 02 00 00. With steps of 7,
    // length 0 is the one case too short to hold the word.
    if (cut.size() >= 4)
      for (int i = 0; i < 4; ++i) cut[i] = static_cast<char>(length >> (8 * i));
    std::string text;
    EXPECT_FALSE(DisassembleLibrary(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), text)) << length;
  }
  // Every single byte flipped: reading never runs past the image (ASan).
  for (size_t at = 0; at < image.size(); ++at) {
    std::string damaged = image;
    damaged[at] = static_cast<char>(damaged[at] ^ 0xFF);
    std::string text;
    // The result is left unchecked because some changes, such as one inside a string's text, can
    // still leave an image that reads well. What counts is that the call returns without touching
    // memory outside the string.
    DisassembleLibrary(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size(), text);
  }
}

}  // namespace
