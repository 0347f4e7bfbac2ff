// Packages come from strangers: whatever their bytes say, installing one
// reads and writes nothing outside the installation's own folders, and a
// package refused for it says why and leaves no asset behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/CDPContents.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"

namespace {

namespace fs = std::filesystem;
using Zun::PString;

// A one-asset package whose only file is a "filepath" member naming
// (location, path) as the file to copy.
void SaveCopyingPackage(const std::string& target, const KUID& kuid, const std::string& location,
                        const std::string& path) {
  TBuffer record;
  record.WritePString(PString(location.c_str()));
  record.WriteString(Zun::String(path.c_str()));
  const Zun::DynamicBuffer* bytes = record.GetBuffer();
  ASSERT_TRUE(e2e::SaveOneFilePackage(target, kuid, "Copier", "copied.txt",
                                      std::vector<uint8_t>(bytes->Data(), bytes->Data() + bytes->DataLength()),
                                      kCDPCompressionFilePath))
      << target;
}

// Whether any file below the folder holds the text.
bool AnyFileHolds(const fs::path& folder, const std::string& text) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

// A member that names its source through a location word which climbs out
// of the installation is refused, by the daemon's install and by the tool's
// own; a source below a location word is still copied.
TEST(StrangePackageTest, CopiedMembersNeverReachOutsideTheInstallation) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string secret = "the user's private words";
  // Beside the installation, where no location word leads.
  const fs::path outside = fs::path(root.Path()).parent_path() / (fs::path(root.Path()).filename().string() + "-private");
  fs::create_directories(outside);
  { std::ofstream(outside / "secret.txt") << secret; }
  const std::string name = outside.filename().string();
  fs::create_directories(root.Join("work"));

  const struct {
    const char* what;
    std::string location, path;
  } climbs[] = {
      {"a word that climbs", "..", name + "/secret.txt"},
      {"a word that climbs after a real one", "scripts/../..", name + "/secret.txt"},
      {"a word from the root", outside.string(), "secret.txt"},
  };
  int n = 0;
  for (const auto& c : climbs) {
    SCOPED_TRACE(c.what);
    const KUID kuid(523, 950 + n++);
    const std::string package = root.Join("work/copier" + std::to_string(n) + ".cdp");
    SaveCopyingPackage(package, kuid, c.location, c.path);
    const std::string asset = "<kuid:523:" + std::to_string(kuid.content) + ">";
    e2e::RunRows(root, {
                           {{"installcdp", package}, 255, e2e::Error("Failed to copy local file.")},
                           {{"vrqparse", package}, 255,
                            "- " + asset +
                                " : The package's files could not be unpacked; the asset was not installed.\n"
                                "- <NULL> : Aborted processing\nOK (2 Errors, 0 Warnings)\n"},
                           {{"status", asset}, 255, e2e::Error("Unknown AssetID.", asset)},
                       });
  }
  // Nor through a link inside a location's folder that leads out of it,
  // such as one an asset folder brought along.
  ASSERT_TRUE(root.WriteFile("work/linked/config.txt", "kuid <kuid:523:980>\nusername \"Linked\"\nkind scenery\n"));
  fs::create_symlink(outside / "secret.txt", root.Join("work/linked/secret.txt"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/linked")}).exitCode, 0);
  ASSERT_TRUE(fs::is_symlink(root.Join("UserData/local/kuid 523 980/secret.txt")));
  SaveCopyingPackage(root.Join("work/through-link.cdp"), KUID(523, 981), "local", "kuid 523 980/secret.txt");
  e2e::RunRows(root, {{{"installcdp", root.Join("work/through-link.cdp")}, 255, e2e::Error("Failed to copy local file.")}});
  fs::remove(root.Join("UserData/local/kuid 523 980/secret.txt"));
  EXPECT_FALSE(AnyFileHolds(root.Join("UserData"), secret));

  // The same member naming a file below a location word is copied.
  ASSERT_TRUE(root.WriteFile("scripts/notes/shared.txt", "shared words"));
  SaveCopyingPackage(root.Join("work/fair.cdp"), KUID(523, 960), "scripts", "notes/shared.txt");
  e2e::RunRows(root, {{{"installcdp", root.Join("work/fair.cdp")}, 0, "+ <kuid:523:960> : Installed.\n" + e2e::kOK}});
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 960/copied.txt"), "shared words");
  fs::remove_all(outside);
}

// A package or configuration that is a named pipe rather than a file is
// refused at once, as unreadable: nobody will ever write into it, and an
// install waiting for that would hold every other change of the daemon.
TEST(StrangePackageTest, APipeIsNoPackageNorConfiguration) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_EQ(root.Run({"installfrompath", (fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets/bridge").string()})
                .exitCode,
            0);
  fs::create_directories(root.Join("work/piped"));
  const std::string pipe = root.Join("work/Piped.cdp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(root.Join("work/piped/config.txt").c_str(), 0600), 0);
  ProcessOptions soon;
  soon.timeoutMs = 20000;
  const std::vector<e2e::Row> rows = {
      {{"installcdp", pipe}, 255, e2e::Error("Content could not be read, as the file is not a valid CDP")},
      {{"vrqparse", pipe}, 255, e2e::Error("The package '" + pipe + "' cannot be read.")},
      {{"installfrompath", root.Join("work/piped")}, 255,
       e2e::Error("In '" + root.Join("work/piped") +
                  "': Missing or unreadable config.txt: config.txt is not a regular file.")},
      // The daemon still makes changes.
      {{"edit", "<kuid:523:500>"}, 0, "+ <kuid:523:500> : " + root.Join("UserData/editing/kuid 523 500") + "\n" + e2e::kOK},
  };
  for (const e2e::Row& row : rows) {
    const ProcessResult r = root.Run(row.args, soon);
    EXPECT_FALSE(r.timedOut) << e2e::Describe(row.args);
    EXPECT_EQ(r.exitCode, row.exitCode) << e2e::Describe(row.args);
    EXPECT_EQ(r.out, row.out) << e2e::Describe(row.args);
  }
}

}  // namespace
