/*
 * Exercises the table that maps keys such as "$hello" to the interface texts of the chosen
 * language. Each test runs on a temporary installation root whose resolver is installed for the
 * length of the test. The table, the selected file and the resolver are shared by the whole
 * process, so the fixture resets them before and after. A test first writes its files and selects
 * a language, and only then touches the table, because the first use loads it. After that the
 * table answers from memory until it is marked unloaded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/InterfaceTextDB.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"

namespace {

using Zun::PString;

// An installation root in a temporary folder; its "data" folder holds what
// each test writes there.
class InterfaceTextDBTest : public ::testing::Test {
 protected:
  // m_resolver is built from the path of m_root, so m_root has to stay declared before it: members
  // are initialised in the order of their declaration.
  InterfaceTextDBTest() : m_resolver(Zun::FilePath(m_root.Path().c_str())) {
    ResetInterfaceTextDB();
    m_previous = SetLocationResolver(&m_resolver);
  }
  // The table goes first, so that no text loaded from the temporary folder is served once the
  // earlier resolver is back.
  ~InterfaceTextDBTest() override {
    ResetInterfaceTextDB();
    SetLocationResolver(m_previous);
  }
  void WriteText(const std::string& name, const std::string& text) {
    // A failed ASSERT leaves only this function, not the test that called it. That test goes on
    // and fails at its own checks.
    ASSERT_TRUE(m_root.WriteFile("data/" + name, text));
  }

  ZunTest::ScopedTempFolder m_root;
  InstallationLocationResolver m_resolver;
  LocationResolver* m_previous = nullptr;
};

TEST_F(InterfaceTextDBTest, LanguageCodeChoosesTheFile) {
  struct Step {
    const char* code;
    const char* file;
  } steps[] = {
      {"de", "InterfaceGerman.chump"}, {"US", "InterfaceText.chump"}, {"FR", "InterfaceFrench.chump"},
      {"SE", "InterfaceFrench.chump"}, {"CH", "InterfaceFrench.chump"}, {"xx", "InterfaceFrench.chump"},
      {"hu", "InterfaceHungarian.chump"}, {nullptr, "InterfaceText.chump"}, {"Kr", "InterfaceKorean.chump"},
      {"", "InterfaceText.chump"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.code ? s.code : "(none)");
    SelectInterfaceTextFile(s.code);
    EXPECT_STREQ(SelectedInterfaceTextFile().c_str(), s.file);
  }
}

TEST_F(InterfaceTextDBTest, TextFormIsReadWhenTheCompiledFileIsMissing) {
  WriteText("InterfaceText.txt", "$hello \"Hello there\"\r\nmirel_map_text\r\n{\r\n  $map \"Map\"\r\n}\r\n");
  ZunTest::ScopedLogCapture log;
  // The first call loads the table, so the log capture has to be in place before it.
  InterfaceTextDB& table = InterfaceTextDB::Instance();
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_EQ(log.Lines()[0].text, "InterfaceTextDB> failed to load compiled interfacetext file");
  EXPECT_STREQ(table.GetString(PString("$hello"), true).c_str(), "Hello there");
  EXPECT_STREQ(GetLocalisedText(PString("$hello")).c_str(), "Hello there");
  EXPECT_STREQ(LookupInterfaceText(table.MapTexts(), PString("$map")).c_str(), "Map");
  // The map texts are a table of their own: a key from the top level is not found in it.
  EXPECT_TRUE(LookupInterfaceText(table.MapTexts(), PString("$hello")).IsNull());
  EXPECT_TRUE(table.SpecTexts().IsNone());
  // Still only the line from loading: a miss in LookupInterfaceText logs nothing.
  EXPECT_EQ(log.Count(), 1u);
}

TEST_F(InterfaceTextDBTest, CompiledFileOfTheChosenLanguageWins) {
  TDBTagHandle german;
  german.SetString(PString("$hello"), PString("Guten Tag"));
  TDBTagHandle spec;
  spec.SetString(PString("$x"), PString("y"));
  german.SetContainer(PString("mirel_spec_text"), spec);
  // Both forms are present with different texts, so the answer shows which one was read.
  WriteText("InterfaceGerman.txt", "$hello \"not this one\"\r\n");
  ASSERT_TRUE(SaveSoupFile(german, PString("data"), Zun::FilePath("InterfaceGerman.chump")));
  SelectInterfaceTextFile("DE");
  ZunTest::ScopedLogCapture log;
  InterfaceTextDB& table = InterfaceTextDB::Instance();
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_STREQ(table.GetString(PString("$hello"), true).c_str(), "Guten Tag");
  EXPECT_STREQ(LookupInterfaceText(table.SpecTexts(), PString("$x")).c_str(), "y");

  // Unloaded, the table reads the (changed) file again on next use.
  german.SetString(PString("$hello"), PString("Hallo"));
  ASSERT_TRUE(SaveSoupFile(german, PString("data"), Zun::FilePath("InterfaceGerman.chump")));
  // The file on disk has already changed, but the loaded table still answers with the old text.
  EXPECT_STREQ(GetLocalisedText(PString("$hello")).c_str(), "Guten Tag");
  MarkInterfaceTextUnloaded();
  EXPECT_STREQ(GetLocalisedText(PString("$hello")).c_str(), "Hallo");
}

TEST_F(InterfaceTextDBTest, MissesAnswerWithTheKeyAndOnlyTheFirstTenAreLogged) {
  ZunTest::ScopedLogCapture log;
  InterfaceTextDB& table = InterfaceTextDB::Instance();
  // Neither form is there: both lines, and an empty table.
  ASSERT_EQ(log.Count(), 2u);
  EXPECT_EQ(log.Lines()[1].text, "InterfaceTextDB> Unable to read interface file 'InterfaceText.chump'");
  log.Clear();

  // Empty keys come back as they are and count as no miss.
  EXPECT_TRUE(table.GetString(PString(), true).IsNull());
  EXPECT_STREQ(table.GetString(PString(""), true).c_str(), "");
  // Without logMissing a miss is the null text and is not counted either.
  EXPECT_TRUE(table.GetString(PString("$quiet"), false).IsNull());
  EXPECT_EQ(log.Count(), 0u);

  // Eleven different keys are missed. Those numbered 0 to 9 are logged, while the last is answered
  // with its key like the others but leaves no line.
  for (int i = 0; i < 11; ++i) {
    const PString key(("$missing_" + std::to_string(i)).c_str());
    EXPECT_EQ(table.GetString(key, true), key);
  }
  ASSERT_EQ(log.Count(), 10u);
  EXPECT_EQ(log.Lines()[0].text, "InterfaceTextDB::GetString> Tag '$missing_0' not found in 'InterfaceText.chump'");
  EXPECT_FALSE(log.Contains("$missing_10"));
}

// Readers on several threads while the table is unloaded and loaded again.
TEST_F(InterfaceTextDBTest, ConcurrentReadersAndReloadsAgree) {
  WriteText("InterfaceText.txt", "$a \"A\"\r\n$b \"B\"\r\n");
  ZunTest::ScopedLogCapture log;
  std::atomic<bool> wrong{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. Through i
    // + t, neighbouring threads start with different keys.
    readers.emplace_back([&wrong, t] {
      for (int i = 0; i < 300; ++i) {
        if (std::string(GetLocalisedText(PString((i + t) % 2 ? "$a" : "$b")).c_str()) != ((i + t) % 2 ? "A" : "B"))
          wrong = true;
        GetLocalisedText(PString("$never"));
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    MarkInterfaceTextUnloaded();
    std::this_thread::yield();
  }
  // The flag and the log are examined only after all the readers have ended.
  for (auto& r : readers) r.join();
  EXPECT_FALSE(wrong);
  size_t missLines = 0;
  for (const auto& line : log.Lines()) missLines += line.text.find("Tag '$never'") != std::string::npos;
  // 1200 lookups missed this key, yet there are ten lines: the limit is shared by all the threads,
  // and marking the table unloaded does not start the count again.
  EXPECT_EQ(missLines, 10u);
}

// The texts the installation root ships read in both forms and agree.
TEST_F(InterfaceTextDBTest, ShippedTextsLoadInBothForms) {
  TDBTagHandle text, compiled;
  ASSERT_TRUE(LoadSoupFile(text, PString(), Zun::FilePath(KORVEX_TEST_SOURCE_DIR "/data/InterfaceText.txt")));
  ASSERT_TRUE(LoadSoupFile(compiled, PString(), Zun::FilePath(KORVEX_TEST_ROOT_DIR "/data/InterfaceText.chump")));
  ASSERT_FALSE(text.IsNull());
  ASSERT_FALSE(compiled.IsNull());
  // Equal counts, together with the lookup of every key below, mean that neither form has a key
  // the other lacks.
  ASSERT_EQ(compiled.CountTags(), text.CountTags());
  for (uint32_t i = 0; i < text.CountTags(); ++i) {
    const PString key = text.GetTagName(static_cast<int32_t>(i));
    SCOPED_TRACE(key.c_str());
    EXPECT_EQ(key.c_str()[0], '$');
    EXPECT_FALSE(text.GetString(key).IsEmpty());
    EXPECT_EQ(compiled.GetString(key), text.GetString(key));
  }
  for (const char* key : {"$kad_installed", "$kad_unreadable_cdp", "$dav_eh_error", "$main_language"})
    EXPECT_FALSE(text.GetString(PString(key)).IsEmpty()) << key;

  // The laid-out root serves the table from its compiled file.
  InstallationLocationResolver shipped(Zun::FilePath(KORVEX_TEST_ROOT_DIR));
  // The table has not been used in this test so far, so the lookup below loads it through this
  // resolver.
  SetLocationResolver(&shipped);
  ZunTest::ScopedLogCapture log;
  EXPECT_STREQ(GetLocalisedText(PString("$kad_installed")).c_str(), "Installed.");
  EXPECT_EQ(log.Count(), 0u);
  // The resolver shipped is a local and ends with this function. The table loaded through it is
  // dropped and the fixture's resolver put back before that happens.
  ResetInterfaceTextDB();
  SetLocationResolver(&m_resolver);
}

}  // namespace
