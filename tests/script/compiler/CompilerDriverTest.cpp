/*
 * Drives the compiler's entry points (command line, CompileScriptFile, CompileScriptToFile)
 * against real files in a temporary folder and checks results, message texts and the libraries
 * left behind. The fixture's tests swap the compiler's stages for a scripted fake, which shows the
 * order of parsing, entering, checking and writing without the real language; the other two run
 * the built-in stages. The fake's records are read after a compile, and some of them pile up from
 * one compile to the next. The active stages and the compile file list are global, so the fixture
 * restores the first and empties the second after each test.
 */
#include "script/compiler/CompilerDriver.h"

#include <gtest/gtest.h>

#include "FrontEndTestSupport.h"

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/compression/CRC32.h"
#include "foundation/containers/GrowableBuffer.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/PathResolver.h"
#include "platform/zun/testkit/FileFaults.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSCompilerStages.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSScriptFile.h"
#include "script/compiler/LanguageDocument.h"

namespace {

using GSCompiler::CompilerMessageList;
using GSCompiler::GSCompileContext;
using GSCompiler::GSCompilerStages;
using GSCompiler::GSParseContext;

// Stands in for the front end, checker and generator. It understands a few
// line forms of a source:
//   include "name"   an include
//   @syntax          a syntax error reported at that line
//   @check-silent    the check fails without reporting
//   @check-report    the check reports an error
//   @generate-fails  code generation fails
class FakeStages : public GSCompilerStages {
 public:
  // Holds a copy of what the driver passed in, name included, because the file's context may be
  // gone by the time a test looks.
  struct Dependency {
    std::string name;
    uint32_t index;
    uint32_t sourceCrc;
    uint32_t nameCrc;
  };

  // Only the tables that belong to one compile are emptied. parsed, parsedTexts, checked and
  // dependencies keep growing, so a test that compiles twice sees both runs unless it clears them:
  // two compiles of a lone file leave two dependencies.
  bool BeginCompile(GSCompileContext&) override {
    // Parse contexts of an earlier compile may come back at the same addresses.
    declared.clear();
    includes.clear();
    flags.clear();
    return true;
  }
  // Counted so that a test can tell that a failed compile is closed as well.
  void EndCompile(GSCompileContext&) override { ++ended; }

  // Reads the text row by row, counting lines from 1, and files its includes and @ marks under the
  // context's address, where GetIncludes and CheckFile look them up. The first @syntax row ends
  // the parse with 1 and leaves later rows unread; reaching the end gives 0.
  uint32_t Parse(GSParseContext& file, const char* text, uint32_t length) override {
    parsed.emplace_back(file.fileName);
    const std::string source(text, length);
    parsedTexts.push_back(source);
    std::vector<std::string>& names = includes[&file];
    size_t start = 0;
    int line = 1;
    while (start < source.size()) {
      size_t end = source.find('\n', start);
      // A last row without a line break still counts: it ends at the size of the text, and start
      // then moves past that size and ends the loop.
      if (end == std::string::npos) end = source.size();
      const std::string row = source.substr(start, end - start);
      if (row.rfind("include \"", 0) == 0) {
        // The keyword, a space and the opening quote take 9 characters, so the name starts at 9.
        // For include "BETA.gs" the closing quote is at 16, which gives 16 - 9 = 7 characters.
        std::string name = row.substr(9, row.find('"', 9) - 9);
        // Lower case matches the names the driver gives its files. The cast to unsigned char is
        // needed because tolower is undefined for negative values other than EOF.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.push_back(name);
      }
      if (row.rfind("@syntax", 0) == 0) {
        GSCompiler::CompilerReport(file, true, false, line, "parse error, line %d", line);
        return 1;
      }
      // The marks of a file are joined into one string, and a row may still end in a carriage
      // return, so CheckFile searches this text instead of comparing it.
      flags[&file] += row.rfind("@", 0) == 0 ? row : "";
      start = end + 1;
      ++line;
    }
    return 0;
  }
  // The pointers lead into strings owned by the includes map and hold until BeginCompile clears
  // it.
  void GetIncludes(const GSParseContext& file, std::vector<const char*>& out) override {
    for (const std::string& name : includes[&file]) out.push_back(name.c_str());
  }
  bool IsNameDeclared(GSCompileContext&, const char* name) override { return declared.count(name) != 0; }
  // The first file of a name wins: insert tells whether the name was new, and a repeat gets
  // kNameTaken without a second record.
  DependencyResult EnterDependency(GSCompileContext&, const GSParseContext& file, uint32_t index) override {
    if (!declared.insert(file.fileName).second) return DependencyResult::kNameTaken;
    dependencies.push_back({file.fileName, index, file.sourceCrc, file.fileNameCrc});
    return DependencyResult::kEntered;
  }
  // Both failing marks return false, but only @check-report queues a message and raises the file's
  // error count. Its line is a fixed 4, whichever row holds the mark.
  bool CheckFile(GSCompileContext&, GSParseContext& file, bool isInclude) override {
    checked.push_back(std::string(file.fileName) + (isInclude ? " (include)" : ""));
    if (flags[&file].find("@check-report") != std::string::npos) {
      GSCompiler::CompilerReport(file, true, false, 4, "variable x not declared, line %d.", 4);
      return false;
    }
    // Set anew by each file that gets this far, so the last one decides. Includes are checked
    // before their includer, which leaves the main source's mark in force.
    generateFails = flags[&file].find("@generate-fails") != std::string::npos;
    return flags[&file].find("@check-silent") == std::string::npos;
  }
  bool Generate(GSCompileContext&) override {
    ++generated;
    return !generateFails;
  }
  // Builds the image from the first recorded dependency: a constant, the two checksums, then one
  // 32-bit word for each character of the name. For common.gs that is 3 + 9 = 12 words, or 48
  // bytes. The name is noted even when the call then fails because writeOk is off or nothing was
  // entered.
  bool WriteLibrary(GSCompileContext&, GrowableBuffer& out, const char* libraryName) override {
    writtenName = libraryName;
    if (!writeOk || dependencies.empty()) return false;
    GrowableBufferWriteU32(out, 0x4C534746);
    GrowableBufferWriteU32(out, dependencies[0].sourceCrc);
    GrowableBufferWriteU32(out, dependencies[0].nameCrc);
    for (const char* p = libraryName; *p; ++p) GrowableBufferWriteU32(out, static_cast<uint8_t>(*p));
    return true;
  }

  std::vector<std::string> parsed;
  std::vector<std::string> parsedTexts;
  std::vector<std::string> checked;
  std::vector<Dependency> dependencies;
  std::set<std::string> declared;
  std::map<const GSParseContext*, std::vector<std::string>> includes;
  std::map<const GSParseContext*, std::string> flags;
  std::string writtenName;
  bool writeOk = true;
  bool generateFails = false;
  int generated = 0;
  int ended = 0;
};

// Gives the fixture's bytes unchanged, so that checksums computed from them can be compared with
// the driver's. A file that cannot be opened gives an empty text, and a short read shrinks the
// result to the bytes that arrived.
std::string FixtureText(const char* name) {
  Zun::File file;
  const std::string path = std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/scripts/" + name;
  if (!file.Open(Zun::FilePath(path.c_str()), Zun::File::kRead)) return {};
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  bytes.resize(file.Read(bytes.data(), bytes.size()));
  return bytes;
}

class CompilerDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = GSCompiler::SetCompilerStages(&stages); }
  void TearDown() override {
    GSCompiler::SetCompilerStages(previous);
    // Tests append entries to this list; one left behind would change where the next test's
    // sources are looked for.
    ClearCompileFileList(GetCompileFileList());
  }

  std::string At(const std::string& relative) const { return temp.Join(relative); }
  // A failed ASSERT returns from this helper only, so the test itself runs on after it.
  void CopyFixture(const char* name, const std::string& to) { ASSERT_TRUE(temp.WriteFile(to, FixtureText(name))) << name; }

  struct Run {
    int result;
    std::string out;
  };
  // The compile command as the tool hands it over: argv[1] is the empty text.
  Run Main(const std::vector<std::string>& args) {
    std::vector<std::string> words = {"/opt/korvex/bin/KorvexUtil", ""};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of words, so that vector has to be complete first: a
    // later insert could move the strings and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    const int result = GSCompilerMain(static_cast<int>(argv.size()), argv.data());
    // The capture has to end before the next call of Main, since gtest allows only one capture of
    // standard output at a time.
    return {result, testing::internal::GetCapturedStdout()};
  }

  FakeStages stages;
  GSCompilerStages* previous = nullptr;
  ZunTest::ScopedTempFolder temp;
};

// Options alone do not make a compile, and even -s does not hold the usage back. The third line
// adds -c, -x and a bare dash, none of which is taken for an input file.
TEST_F(CompilerDriverTest, NoInputPrintsTheUsageAndFails) {
  const std::string usage =
      "MIREL RivoVireza Compiler V1.02\n\n"
      "KorvexUtil returns number of compile errors\n"
      "KorvexUtil <option> <option>..\nwhere <option> is one of the following\n\n"
      "<-d> print documentation, u might wanna pipe it to a text document =)\n"
      "<-s> silent\n"
      "<-bfilename> dump the build info (compile log) to file\n"
      "<-ppathname> output path\n"
      "<-ofilename> output library filename\n"
      "<filename> input source file\n"
      "<-ipathname> additional include path\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-s"}, {"-oout.gsl", "-c", "-x", "-"}}) {
    const Run run = Main(args);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, usage);
  }
  EXPECT_TRUE(stages.parsed.empty());
  // The failed run's 1 becomes -1 for the tool, while a result of 0 stays 0, as the next test
  // shows.
  EXPECT_EQ(CompileCommandResult(1), -1);
}

// The -d option wins over an input file and a log name on the same line: the manual is printed
// with result 0, and neither a library nor a log appears.
TEST_F(CompilerDriverTest, DocumentOptionPrintsTheManualAndCompilesNothing) {
  CopyFixture("common.gs", "common.gs");
  const Run run = Main({At("common.gs"), "-d", "-b" + At("log.txt")});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, std::string(GetLanguageDocument()) + "\n");
  EXPECT_TRUE(stages.parsed.empty());
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("log.txt").c_str())));
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("common.gsl").c_str())));
  EXPECT_EQ(CompileCommandResult(run.result), 0);
  const std::string document = GetLanguageDocument();
  for (const char* section : {"1.0 Introduction", "2.10 Grammar", "3.1 Compiler switches", "9.0 Using the language"})
    EXPECT_NE(document.find(section), std::string::npos) << section;
}

// The lines of the document after the one that `lead` ends up to the next
// line at the left margin, without their two-space indent.
std::string DocumentExample(const std::string& document, const std::string& lead) {
  // A lead that is not found, or that has no line after it, gives an empty text, which the caller
  // has to check for.
  size_t at = document.find(lead);
  if (at == std::string::npos) return {};
  // The search starts behind the whole lead because a lead may contain a line break itself, as the
  // one ending in "functions:" does.
  at = document.find('\n', at + lead.size());
  if (at == std::string::npos) return {};
  ++at;
  std::string example;
  while (at < document.size()) {
    const size_t end = document.find('\n', at);
    const std::string line = document.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Only text at the margin ends the example; an empty line belongs to it. Of the lines kept, "
    // int a;" becomes "int a;", and one of two characters or fewer becomes empty.
    if (!line.empty() && line[0] != ' ') break;
    example += (line.size() > 2 ? line.substr(2) : "") + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return example;
}

// Runs on the built-in stages, so the manual's samples are held to the real grammar and checks. A
// sample that is a bare list of members gets a class around it from before and after.
TEST(CompilerBuiltInStagesTest, EveryExampleOfTheDocumentCompiles) {
  const std::string document = GetLanguageDocument();
  struct Example {
    const char* lead;    // the line before it
    const char* before;  // what makes a program of it
    const char* after;
  };
  const Example examples[] = {
      {"Members are variables and\nfunctions:", "class Example\n{\n", "};\n"},
      {"A small game object class:", "", ""},
  };
  ZunTest::ScopedTempFolder temp;
  Utils::DoubleLinkList includes;
  const std::string scripts = std::string(KORVEX_TEST_SOURCE_DIR) + "/data/scripts";
  // Lets the includes of an example be found in the project's own script folder.
  AppendCompileFileEntry(includes, MakeCompileFileEntry(Zun::FilePath(scripts.c_str()), Zun::PString()));
  for (const Example& e : examples) {
    SCOPED_TRACE(e.lead);
    const std::string example = DocumentExample(document, e.lead);
    // Catches a lead that no longer matches the document. DocumentExample then returns an empty
    // text, and the wrapping class alone could compile and pass without testing any sample.
    ASSERT_NE(example.find(';'), std::string::npos) << example;
    ASSERT_TRUE(temp.WriteFile("example.gs", e.before + example + e.after));
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(temp.Join("example.gs").c_str(), temp.Path().c_str(), &includes, &messages), 0u)
        << example << ::testing::PrintToString(Drain(messages));
  }
  ClearCompileFileList(includes);
  ClearCompileFileList(GetCompileFileList());
}

// Each input on the line replaces the one before it, so two.gs is the only file parsed. Its
// library goes beside it under the source's name, whatever -o says.
TEST_F(CompilerDriverTest, LastInputWinsAndOutputOptionIsIgnored) {
  CopyFixture("common.gs", "first/one.gs");
  CopyFixture("common.gs", "second/two.gs");
  const Run run = Main({At("first/one.gs"), "-o" + At("elsewhere.gsl"), At("second/two.gs")});
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(stages.parsed, std::vector<std::string>{"two.gs"});
  EXPECT_TRUE(Zun::File::Exists(Zun::FilePath(At("second/two.gsl").c_str())));
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("elsewhere.gsl").c_str())));
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("first/one.gsl").c_str())));
}

// Every run fails with 1 and logs the same two lines. -s silences standard output but not the log,
// and the log is extended instead of rewritten, so three runs leave the text three times.
TEST_F(CompilerDriverTest, SilentRunsAppendTheirMessagesToTheLog) {
  const std::string missing = At("missing.gs");
  for (int i = 0; i < 2; ++i) {
    const Run run = Main({"-s", "-b" + At("log.txt"), missing});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, "");
  }
  // The separated form of -b names the log too.
  const Run loud = Main({"-b", At("log.txt"), missing});
  const std::string once = "Could not read file '" + missing + "'.\n.. while compiling 'missing.gs'\n";
  EXPECT_EQ(loud.out, once);
  EXPECT_EQ(temp.ReadFile("log.txt"), once + once + once);
}

// A source that exists is never an option's separated value: the line is
// refused before anything is compiled, and no file is written or changed.
TEST_F(CompilerDriverTest, ExistingSourceIsNeverAnOptionsValue) {
  CopyFixture("common.gs", "common.gs");
  const std::string source = temp.ReadFile("common.gs");
  for (const char* option : {"-b", "-p", "-i"}) {
    SCOPED_TRACE(option);
    const Run run = Main({option, At("common.gs")});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, std::string("The option ") + option + " needs its value attached (" + option +
                           "<value>): a script source is not taken as its value.\n");
    // The source is compared after each option because -b would otherwise have opened it as the
    // log and written messages into it.
    EXPECT_EQ(temp.ReadFile("common.gs"), source);
    EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("common.gsl").c_str())));
  }
  // A separated value that is no source is taken.
  EXPECT_EQ(Main({"-b", At("build.log"), At("common.gs")}).result, 0);
  EXPECT_TRUE(Zun::File::Exists(Zun::FilePath(At("build.log").c_str())));
}

TEST_F(CompilerDriverTest, IncludesAreCompiledOnceEachAfterTheirIncluder) {
  for (const char* name : {"main.gs", "alpha.gs", "common.gs"}) CopyFixture(name, std::string("src/") + name);
  CopyFixture("beta.gs", "lib/BETA.gs");  // found through -i, in any case
  // The folder for -p has to exist beforehand, since a compile reports a missing output folder as
  // an error and does not create it.
  ASSERT_TRUE(Zun::File::Md(Zun::FilePath(At("out").c_str())));
  const Run run = Main({At("src/main.gs"), "-i" + At("lib"), "-p" + At("out")});
  EXPECT_EQ(run.result, 0) << run.out;
  EXPECT_EQ(stages.parsed, (std::vector<std::string>{"main.gs", "alpha.gs", "common.gs", "beta.gs"}));
  EXPECT_EQ(stages.checked, (std::vector<std::string>{"common.gs (include)", "alpha.gs (include)",
                                                      "beta.gs (include)", "main.gs"}));
  ASSERT_EQ(stages.dependencies.size(), 4u);
  // The index follows the order in which files are entered, with the main source at 0.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(stages.dependencies[i].index, i);
  // The id is made of two checksums, one over the source's bytes and one over its bare name
  // without the folder, here the 7 characters of main.gs.
  const std::string mainText = FixtureText("main.gs");
  EXPECT_EQ(stages.dependencies[0].sourceCrc, ComputeCRC32(mainText.data(), mainText.size()));
  EXPECT_EQ(stages.dependencies[0].nameCrc, ComputeCRC32("main.gs", 7));
  EXPECT_EQ(stages.generated, 1);
  EXPECT_EQ(stages.writtenName, "main.gs");
  EXPECT_FALSE(temp.ReadFile("out/main.gsl").empty());
}

// Each failed read counts one error and is followed by a trail of "while compiling" lines from the
// failed file upwards. With common.gs unreadable, it fails once under alpha.gs and once under
// beta.gs, which makes 2 errors, and main.gs closes the trail once at the end.
TEST_F(CompilerDriverTest, ReadFailuresGiveTheirMessagesAndFail) {
  CopyFixture("main.gs", "main.gs");
  CopyFixture("alpha.gs", "alpha.gs");
  CopyFixture("common.gs", "common.gs");
  CopyFixture("beta.gs", "beta.gs");
  CopyFixture("bom.gs", "bom.gs");
  // An older library stands where the failing compile would write, so finding it unchanged shows
  // that an error leaves the output alone.
  ASSERT_TRUE(temp.WriteFile("old/bom.gsl", "previous library"));
  struct Case {
    const char* name;
    std::string input;
    const char* unreadable;  // a file that exists but cannot be opened
    uint32_t errors;
    std::vector<std::string> messages;
  };
  // A folder with no location word is the user's: the source compiled is
  // named by its path, an include by the name its include line gives, and
  // for a file that is there, the reason it could not be read.
  const std::string unreadable = "Could not read file 'common.gs': Permission denied.";
  const Case cases[] = {
      {"missing file", At("nothing.gs"), nullptr, 1,
       {"Could not read file '" + At("nothing.gs") + "'.", ".. while compiling 'nothing.gs'"}},
      {"byte-order mark", At("bom.gs"), nullptr, 1,
       {"'bom.gs' appears to be UTF-8 encoded, please resave as ANSI.", ".. while compiling 'bom.gs'"}},
      // Both includers try the file that failed: it never became a dependency.
      {"unreadable include", At("main.gs"), "common.gs", 2,
       {unreadable, ".. while compiling 'common.gs'", ".. while compiling 'alpha.gs'", unreadable,
        ".. while compiling 'common.gs'", ".. while compiling 'beta.gs'",
        ".. while compiling 'main.gs'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the faults of one case are lifted before the next begins.
    ZunTest::ScopedFileFaults faults;
    if (c.unreadable) faults.FailOpen(c.unreadable);
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(c.input.c_str(), At("old").c_str(), nullptr, &messages), c.errors);
    EXPECT_EQ(Drain(messages), c.messages);
  }
  EXPECT_EQ(temp.ReadFile("old/bom.gsl"), "previous library");
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(At("old/main.gsl").c_str())));
  EXPECT_EQ(stages.generated, 0);
}

// Every case counts one error and leaves the old library in place. Only the generator failure gets
// as far as Generate, and its message is the one without a "while compiling" line.
TEST_F(CompilerDriverTest, ErrorsOfLaterStagesStopTheOutput) {
  ASSERT_TRUE(temp.WriteFile("out/x.gsl", "previous library"));
  struct Case {
    const char* name;
    std::string source;
    uint32_t errors;
    std::vector<std::string> messages;
  };
  // The line numbers have different sources: the syntax error's is the row of its mark, 2 here,
  // while the checker's is the fake's fixed 4, although that text has a single row.
  const Case cases[] = {
      {"syntax error", "class X\r\n@syntax\r\n", 1, {"x.gs(2) : parse error, line 2", ".. while compiling 'x.gs'"}},
      {"checker report", "@check-report\r\n", 1, {"x.gs(4) : variable x not declared, line 4.", ".. while compiling 'x.gs'"}},
      // A check that fails without a report still counts, and nothing is generated.
      {"silent checker failure", "@check-silent\r\n", 1, {"Internal Compiler Error.", ".. while compiling 'x.gs'"}},
      {"generator failure", "@generate-fails\r\n", 1, {"Internal Code Generation Error..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(temp.WriteFile("x.gs", c.source));
    // Reset because each case looks at its own calls. The ended counter is left to add up to 4,
    // one for each compile however early it failed.
    stages.generated = 0;
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(At("x.gs").c_str(), At("out").c_str(), nullptr, &messages), c.errors);
    EXPECT_EQ(Drain(messages), c.messages);
    EXPECT_EQ(stages.generated, std::string(c.name) == "generator failure" ? 1 : 0);
    EXPECT_EQ(temp.ReadFile("out/x.gsl"), "previous library");
  }
  EXPECT_EQ(stages.ended, 4);
}

// Covers three failures at the end of a compile: the disk fills during the write, the output
// folder is missing, and the image cannot be built. Each counts as one error, and the library from
// before stays as it was throughout.
TEST_F(CompilerDriverTest, OutputFailuresAreCountedAndLeaveNoPartialFile) {
  CopyFixture("common.gs", "common.gs");
  const std::string input = At("common.gs");
  ASSERT_TRUE(temp.WriteFile("out/common.gsl", "previous library"));
  {
    // The inner block lifts the fault before the folder is examined and before the later compiles
    // run.
    ZunTest::ScopedFileFaults faults;
    faults.FailWritesAfter("common.gsl", 6);
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(input.c_str(), At("out").c_str(), nullptr, &messages), 1u);
    EXPECT_EQ(Drain(messages), std::vector<std::string>{"Unable to write output file '" + At("out/common.gsl") +
                                                        "': No space left on device."});
  }
  EXPECT_EQ(temp.ReadFile("out/common.gsl"), "previous library");
  temp.WriteFile("out/listing", "");
  // With all names of the folder joined into one text, a temporary file left by the broken save
  // would show up as an extra name.
  std::string leftovers;
  Zun::File::Find find;
  ASSERT_TRUE(find.Open(Zun::FilePath(At("out/*").c_str())));
  while (find.Next()) leftovers += std::string(find.Name()) + " ";
  EXPECT_EQ(leftovers, "common.gsl listing ");

  CompilerMessageList messages;
  EXPECT_EQ(CompileScriptFile(input.c_str(), At("no/such/folder").c_str(), nullptr, &messages), 1u);
  EXPECT_EQ(Drain(messages), std::vector<std::string>{"Unable to open output file '" +
                                                      At("no/such/folder/common.gsl") +
                                                      "': No such file or directory."});
  // With no image there is nothing to save, so the message is a general one that names no path,
  // unlike the two before it.
  stages.writeOk = false;
  EXPECT_EQ(CompileScriptFile(input.c_str(), At("out").c_str(), nullptr, &messages), 1u);
  EXPECT_EQ(Drain(messages), std::vector<std::string>{"Internal Compiler Error."});
  EXPECT_EQ(temp.ReadFile("out/common.gsl"), "previous library");
}

// A library whose file is there in another case replaces that file; the
// output's folder is listed once for it (to find that name), not again for
// the save's own temporary name or the move over the target.
TEST_F(CompilerDriverTest, ALibraryReplacesItsFileInAnotherCaseAndListsTheFolderOnce) {
  CopyFixture("common.gs", "common.gs");
  const std::string input = At("common.gs");
  ASSERT_TRUE(temp.WriteFile("out/COMMON.GSL", "previous library"));
  for (const char* folder : {"out", "fresh"}) {
    SCOPED_TRACE(folder);
    // The folder out exists already, through the file written into it, and fresh does not; Md has
    // to succeed for both.
    ASSERT_TRUE(Zun::File::Md(Zun::FilePath(At(folder).c_str())));
    // The counter keeps running, so only its difference around the one compile says anything.
    const uint64_t before = Zun::FolderListingsMade();
    CompilerMessageList messages;
    EXPECT_EQ(CompileScriptFile(input.c_str(), At(folder).c_str(), nullptr, &messages), 0u);
    EXPECT_EQ(Zun::FolderListingsMade() - before, 1u);
  }
  EXPECT_NE(temp.ReadFile("out/COMMON.GSL"), "previous library");
  EXPECT_FALSE(temp.ReadFile("fresh/common.gsl").empty());
  // A single name in the folder shows that the library took the place of COMMON.GSL and did not
  // appear beside it as common.gsl.
  std::string names;
  Zun::File::Find find;
  ASSERT_TRUE(find.Open(Zun::FilePath(At("out/*").c_str())));
  while (find.Next()) names += std::string(find.Name()) + " ";
  EXPECT_EQ(names, "COMMON.GSL ");
}

// A scrambled source is entered under the plain extension and with the checksum of its plain text,
// so Hello.gse and hello.gs count as the same script. With no output folder given, each library
// lands beside its source.
TEST_F(CompilerDriverTest, ScrambledSourceGetsTheIdOfItsPlainTwin) {
  CopyFixture("hello.gse", "scrambled/Hello.gse");
  CopyFixture("hello.gs", "plain/hello.gs");
  CompilerMessageList messages;
  ASSERT_EQ(CompileScriptFile(At("scrambled/Hello.gse").c_str(), nullptr, nullptr, &messages), 0u) << Drain(messages)[0];
  ASSERT_EQ(CompileScriptFile(At("plain/hello.gs").c_str(), nullptr, nullptr, &messages), 0u);
  // The fake keeps dependencies across compiles, so entry 0 belongs to the scrambled source and
  // entry 1 to the plain one.
  ASSERT_EQ(stages.dependencies.size(), 2u);
  EXPECT_EQ(stages.dependencies[0].name, "hello.gs");
  EXPECT_EQ(stages.dependencies[0].sourceCrc, stages.dependencies[1].sourceCrc);
  EXPECT_EQ(stages.dependencies[0].nameCrc, stages.dependencies[1].nameCrc);
  EXPECT_EQ(temp.ReadFile("scrambled/Hello.gsl"), temp.ReadFile("plain/hello.gsl"));
  EXPECT_FALSE(temp.ReadFile("plain/hello.gsl").empty());
}

// The output path has no part in the id: Engine.GS is entered as engine.gs, 9 characters without
// its folder, and the library gets that name too, although its file is called something else.
TEST_F(CompilerDriverTest, CompileToFileTakesIdsFromTheBareName) {
  CopyFixture("common.gs", "asset/Scripts/Engine.GS");
  ASSERT_TRUE(Zun::File::Md(Zun::FilePath(At("cache").c_str())));
  CompilerMessageList messages;
  // The caller's include list is used as it is: here, empty.
  const std::string source = At("asset/Scripts/Engine.GS");
  const std::string output = At("cache/0123abcd0123abcd.gsl");
  EXPECT_EQ(CompileScriptToFile(source.c_str(), output.c_str(), &messages), 0);
  // Looked at before the compiles further down add more entries to the same list.
  ASSERT_EQ(stages.dependencies.size(), 1u);
  EXPECT_EQ(stages.dependencies[0].name, "engine.gs");
  EXPECT_EQ(stages.dependencies[0].nameCrc, ComputeCRC32("engine.gs", 9));
  EXPECT_EQ(stages.writtenName, "engine.gs");
  EXPECT_FALSE(temp.ReadFile("cache/0123abcd0123abcd.gsl").empty());

  // Without an output path the image is built and nothing is written.
  EXPECT_EQ(CompileScriptToFile(source.c_str(), nullptr, &messages), 0);
  // A null source counts as nothing to do: the result is 0 and no message is queued.
  EXPECT_EQ(CompileScriptToFile(nullptr, output.c_str(), &messages), 0);
  const std::string elsewhere = At("missing/out.gsl");
  EXPECT_EQ(CompileScriptToFile(source.c_str(), elsewhere.c_str(), &messages), 1);
  stages.writeOk = false;
  EXPECT_EQ(CompileScriptToFile(source.c_str(), output.c_str(), &messages), 1);
  // Two messages after five calls show that the three successful ones queued nothing. The wording
  // differs from CompileScriptFile's: a colon follows "output file", and the internal error names
  // the source.
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"Unable to open output file: '" + elsewhere +
                                                           "': No such file or directory.",
                                                       "Internal Compiler Error on '" + source + "'."}));

  // Through an include-list entry with a location word.
  ASSERT_TRUE(Zun::File::Subst("gs-driver-assets", Zun::FilePath(At("asset").c_str())));
  // The location word stands for the asset folder, so the entry leads to asset/Scripts although it
  // is written in lower case, and engine.gs finds Engine.GS in the same way.
  AppendCompileFileEntry(GetCompileFileList(),
                         MakeCompileFileEntry(Zun::FilePath("scripts"), Zun::PString("gs-driver-assets")));
  stages.writeOk = true;
  EXPECT_EQ(CompileScriptToFile("engine.gs", nullptr, &messages), 0);
  EXPECT_EQ(CompileScriptToFile("absent.gs", nullptr, &messages), 1);
  // For a source sought through a location word, the message gives that word and the name asked
  // for, not the real path.
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"Could not read file gs-driver-assets : absent.gs.",
                                                       ".. while compiling 'absent.gs'"}));
  // The fixture's TearDown does not undo substitutions, so the test has to remove its own.
  Zun::File::Unsubst("gs-driver-assets");
}

// The script cache puts a prefix in front of the next source it loads: the
// parser sees it, the library id does not, and the next source goes without.
TEST_F(CompilerDriverTest, PendingPrefixIsParsedButLeftOutOfTheSourceChecksum) {
  CopyFixture("common.gs", "common.gs");
  CopyFixture("hello.gse", "hello.gse");
  const std::string common = FixtureText("common.gs");
  const std::string hello = FixtureText("hello.gs");
  // An include makes the prefix visible in the results: if the parser sees it, a second file is
  // parsed.
  const std::string prefix = "include \"prefixed.gs\"\r\n";
  ASSERT_TRUE(temp.WriteFile("prefixed.gs", "// nothing\r\n"));
  // CompileScriptToFile uses the global list as it stands, so the temporary folder is added for
  // prefixed.gs to be found.
  AppendCompileFileEntry(GetCompileFileList(), MakeCompileFileEntry(Zun::FilePath(At("").c_str()), Zun::PString()));
  CompilerMessageList messages;
  for (const char* name : {"common.gs", "hello.gse"}) {
    SCOPED_TRACE(name);
    // Both lists would otherwise carry over from the round before, and the indexes below count
    // from the first file of this one.
    stages.parsedTexts.clear();
    stages.dependencies.clear();
    GSScriptFile::SetPendingPrefix(Zun::PString(prefix.c_str()));
    ASSERT_EQ(CompileScriptToFile(At(name).c_str(), nullptr, &messages), 0) << Drain(messages)[0];
    // The scrambled file is measured against its plain twin: the prefix goes in front of the
    // unscrambled text, and the checksum covers that text alone.
    const std::string& text = std::string(name) == "common.gs" ? common : hello;
    ASSERT_EQ(stages.parsedTexts.size(), 2u);  // the source, then the file its prefix includes
    EXPECT_EQ(stages.parsedTexts[0], prefix + text);
    // The included file is the next source loaded and comes without the prefix, because loading
    // the first one used it up.
    EXPECT_EQ(stages.parsedTexts[1], "// nothing\r\n");
    ASSERT_EQ(stages.dependencies.size(), 2u);
    EXPECT_EQ(stages.dependencies[0].sourceCrc, ComputeCRC32(text.data(), text.size()));
    EXPECT_TRUE(GSScriptFile::GetPendingPrefix().IsNull());
  }
}

// Takes the built-in stages from source to library. lamp.gs passes, dark.gs fails in the checker
// because x is not declared, and broken.gs fails in the parser.
TEST(CompilerBuiltInStagesTest, CleanSourceBecomesALibraryAndAFaultySourceWritesNone) {
  ZunTest::ScopedTempFolder temp;
  ASSERT_TRUE(temp.WriteFile("lamp.gs", "class Lamp {};\r\n"));
  ASSERT_TRUE(temp.WriteFile("dark.gs", "class Dark\r\n{\r\n  void f() { x = 1; }\r\n};\r\n"));
  ASSERT_TRUE(temp.WriteFile("broken.gs", "class Lamp {}\r\n"));
  CompilerMessageList messages;
  EXPECT_EQ(CompileScriptFile(temp.Join("lamp.gs").c_str(), nullptr, nullptr, &messages), 0u);
  EXPECT_TRUE(Drain(messages).empty());
  EXPECT_TRUE(Zun::File::Exists(Zun::FilePath(temp.Join("lamp.gsl").c_str())));
  EXPECT_EQ(CompileScriptFile(temp.Join("dark.gs").c_str(), nullptr, nullptr, &messages), 1u);
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"dark.gs(3) : variable x not declared, line 3.",
                                                       ".. while compiling 'dark.gs'"}));
  EXPECT_FALSE(Zun::File::Exists(Zun::FilePath(temp.Join("dark.gsl").c_str())));
  EXPECT_EQ(CompileScriptFile(temp.Join("broken.gs").c_str(), nullptr, nullptr, &messages), 1u);
  EXPECT_EQ(Drain(messages), (std::vector<std::string>{"broken.gs(2) : parse error, line 2",
                                                       ".. while compiling 'broken.gs'"}));
  ClearCompileFileList(GetCompileFileList());
}

}  // namespace
