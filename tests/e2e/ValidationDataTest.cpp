// What a run of the tool does with the validation library's definition
// folder (bin/DAVData/): the content creator's personal details are read at
// start-up and written back at shut-down when the file does not already hold
// them, and definition files that cannot be read do not stop a run, as they
// are only loaded when an asset is validated.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/InstallationRoot.h"
#include "soup/SoupFiles.h"
#include "soup/TDBTagHandle.h"
#include "tests/support/Fixture.h"

namespace {

const char* const kDetails = "bin/DAVData/personalDetails.txt";

// The details as the file on disk holds them, one "key=value" per entry in
// the order written; "" when the file cannot be read as a soup.
std::string Details(const InstallationRoot& root) {
  TDBTagHandle soup;
  if (!LoadSoupFile(soup, Zun::PString(), Zun::FilePath(root.Join(kDetails).c_str())) || soup.IsNull()) return "";
  std::string text;
  for (uint32_t i = 0; i < soup.CountTags(); ++i) {
    const Zun::PString name = soup.GetTagName(static_cast<int32_t>(i));
    text.append(name.c_str()).append("=");
    if (std::string(name.c_str()) == "isinputboxon")
      text.append(std::to_string(soup.GetInt(name, -1)));
    else
      text.append(soup.GetString(name).c_str());
    text.append(";");
  }
  return text;
}

std::string DetailsText(const std::string& author, const std::string& organisation, const std::string& email,
                        const std::string& website, const std::string& license, int isinputboxon) {
  std::string text;
  text.append("author=").append(author).append(";organisation=").append(organisation);
  text.append(";email=").append(email).append(";website=").append(website);
  text.append(";license=").append(license).append(";isinputboxon=").append(std::to_string(isinputboxon));
  return text.append(";");
}

TEST(ValidationDataTest, PersonalDetailsAreReadAtStartUpAndWrittenBackAtShutDown) {
  InstallationRoot root;
  std::filesystem::create_directories(root.Join("bin/DAVData"));
  // None yet: the defaults are written, with the input box on.
  ProcessResult r = root.Run({"version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Details(root), DetailsText("", "", "", "", "", 1));

  // The creator's own file, without the input-box entry: every value is
  // kept, and the missing entry comes back as off.
  ASSERT_TRUE(root.WriteFile(kDetails, ReadFixture("validation/personal/personalDetails.txt")));
  r = root.Run({"echo", "x"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Details(root),
            DetailsText("Ann Example", "Example Works", "ann@example.org", "https://example.org/ann", "CC-BY 4.0", 0));

  // A batch file is one start-up and one shut-down; a failing command does
  // not keep the details from being written.
  ASSERT_TRUE(root.WriteFile(kDetails, "author \"Bo\"\nisinputboxon 1\n"));
  ASSERT_TRUE(root.WriteFile("b.txt", "version\nnosuchcommand\n"));
  r = root.Run({std::string("@").append(root.Join("b.txt"))});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(Details(root), DetailsText("Bo", "", "", "", "", 1));
}

// The details a run leaves as it found them are not written again: the
// file is the very one (same inode), not a copy moved over it.
TEST(ValidationDataTest, DetailsARunDidNotChangeAreNotWrittenAgain) {
  InstallationRoot root;
  std::filesystem::create_directories(root.Join("bin/DAVData"));
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  const auto inode = [&root] {
    struct stat st{};
    return ::stat(root.Join(kDetails).c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});
  const std::string before = root.ReadFile(kDetails);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"version"}, {"echo", "x"}}) {
    SCOPED_TRACE(command[0]);
    const ProcessResult r = root.Run(command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inode(), written);
    EXPECT_EQ(root.ReadFile(kDetails), before);
  }
}

// A run killed while it wrote the details back left its save beside them;
// the next run that writes them removes it, and leaves alone the save of a
// run still going.
TEST(ValidationDataTest, TheSaveOfTheDetailsThatAKilledRunLeftGoesWithTheNextRun) {
  InstallationRoot root;
  std::filesystem::create_directories(root.Join("bin/DAVData"));
  int ended = 0;
  ProcessOptions watched;
  watched.started = [&ended](int pid) { ended = pid; };
  ASSERT_EQ(root.Run({"version"}, watched).exitCode, 0);
  ASSERT_NE(ended, 0);
  const std::string left = "bin/DAVData/~personalDetails.txt." + std::to_string(ended) + "-1.save";
  const std::string underWay = "bin/DAVData/~personalDetails.txt.1-1.save";
  ASSERT_TRUE(root.WriteFile(left, "author \"half"));
  ASSERT_TRUE(root.WriteFile(underWay, "author \"other"));
  const ProcessResult r = root.Run({"version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root.Join(left)));
  EXPECT_TRUE(std::filesystem::exists(root.Join(underWay)));
  EXPECT_EQ(Details(root), DetailsText("", "", "", "", "", 1));
}

TEST(ValidationDataTest, DefinitionFolderMissingOrUnreadableDoesNotStopARun) {
  InstallationRoot root;
  std::filesystem::remove_all(root.Join("bin/DAVData"));
  // No definition folder: the run goes on, and none is made.
  ProcessResult r = root.Run({"version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(std::filesystem::exists(root.Join("bin/DAVData")));

  // Definition files that do not parse are not read at start-up.
  for (const char* name : {"inheritance.txt", "kind.txt", "container.txt"})
    ASSERT_TRUE(root.WriteFile(std::string("bin/DAVData/") + name, ReadFixture(std::string("validation/malformed/") + name)));
  r = root.Run({"version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Details(root), DetailsText("", "", "", "", "", 1));
}

}  // namespace
