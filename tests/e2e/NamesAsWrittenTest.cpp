// Names and texts reach the user as they were written: a configuration made
// on this system (UTF-8, with or without a byte-order mark) or on the old one
// (Windows-1252, without a mark) reads as the same characters, and every
// command prints them in UTF-8.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

using e2e::Count;

const std::string kBom = "\xEF\xBB\xBF";
// "Café Zoë" as this system writes it.
const std::string kCafeZoe = "Caf\xC3\xA9 Zo\xC3\xAB";

TEST(NamesAsWrittenTest, AConfigurationReadsAsWrittenWithOrWithoutAByteOrderMark) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const struct {
    const char* name;
    const char* user;
    std::string head;  // what comes before the first entry
    std::string text;  // "Café Zoë" in the file's encoding
  } cases[] = {
      {"UTF-8 without a mark", "1001", "", kCafeZoe},
      {"Windows-1252 without a mark", "1002", "", "Caf\xE9 Zo\xEB"},
      {"UTF-8 with a mark", "1003", kBom, kCafeZoe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kuid = std::string("<kuid:") + c.user + ":1>";
    const std::string folder = std::string("work/") + c.user;
    ASSERT_TRUE(root.WriteFile(folder + "/config.txt", c.head + "kuid " + kuid + "\nusername \"" + c.text +
                                                           "\"\nkind scenery\ncategory-class \"BS\"\nauthor \"" +
                                                           c.text + "\"\n"));
    ProcessResult r = root.Run({"installfrompath", root.Join(folder)});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    r = root.Run({"status", kuid});
    EXPECT_EQ(r.out, "+ " + kuid + " : eIadlmf : BS : " + kCafeZoe + "\nOK (0 Errors, 0 Warnings)\n");
    r = root.Run({"printconfig", kuid});
    EXPECT_EQ(Count(r.out, "\"" + kCafeZoe + "\"\r\n"), 2u) << r.out;
  }
  const ProcessResult authors = root.Run({"authors"});
  EXPECT_EQ(authors.exitCode, 0);
  // One name for the three, lower-cased as the look-up gives it.
  EXPECT_EQ(authors.out, "caf\xC3\xA9 zo\xC3\xAB\n" + e2e::kOK);
}

}  // namespace
