// Packages come from strangers: whatever their bytes say, installing one
// reads and writes nothing outside the installation's own folders, and a
// package refused for it says why and leaves no asset behind.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/OneFilePackage.h"

namespace {

namespace fs = std::filesystem;
using Zun::PString;

// The stored bytes of a "filepath" member naming (location, path) as the
// file to copy.
std::string CopyRecord(const std::string& location, const std::string& path) {
  TBuffer record;
  record.WritePString(PString(location.c_str()));
  record.WriteString(Zun::String(path.c_str()));
  const Zun::DynamicBuffer* bytes = record.GetBuffer();
  return std::string(reinterpret_cast<const char*>(bytes->Data()), bytes->DataLength());
}

// A one-asset package whose only file is a "filepath" member naming
// (location, path) as the file to copy.
void SaveCopyingPackage(const std::string& target, const KUID& kuid, const std::string& location,
                        const std::string& path) {
  const std::string record = CopyRecord(location, path);
  ASSERT_TRUE(e2e::SaveOneFilePackage(target, kuid, "Copier", "copied.txt",
                                      std::vector<uint8_t>(record.begin(), record.end()), kCDPCompressionFilePath))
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

// A member that names a file to copy is refused by name, whatever it
// names: a location word that climbs out of the installation, a link inside
// a location's folder that leads out of it, or a file below a location word
// (another asset's, which a package would lift into one that is shared).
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
  // Through a link inside a location's folder that leads out of it, such
  // as one put into an installed asset by hand (an install leaves links
  // out).
  ASSERT_TRUE(root.WriteFile("work/linked/config.txt", "kuid <kuid:523:980>\nusername \"Linked\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/linked")}).exitCode, 0);
  fs::create_symlink(outside / "secret.txt", root.Join("UserData/local/kuid 523 980/secret.txt"));
  ASSERT_TRUE(root.WriteFile("scripts/notes/shared.txt", "shared words"));

  const struct {
    const char* what;
    std::string location, path;
  } copies[] = {
      {"a word that climbs", "..", name + "/secret.txt"},
      {"a word that climbs after a real one", "scripts/../..", name + "/secret.txt"},
      {"a word from the root", outside.string(), "secret.txt"},
      {"a link that leads out", "local", "kuid 523 980/secret.txt"},
      {"a file below a location word", "scripts", "notes/shared.txt"},
  };
  int n = 0;
  for (const auto& c : copies) {
    SCOPED_TRACE(c.what);
    const KUID kuid(523, 950 + n++);
    const std::string package = root.Join("work/copier" + std::to_string(n) + ".cdp");
    SaveCopyingPackage(package, kuid, c.location, c.path);
    const std::string asset = "<kuid:523:" + std::to_string(kuid.content) + ">";
    const std::string refused = "In '" + package +
                                "': The package member 'copied.txt' names a file to copy from elsewhere; a package "
                                "must hold the bytes of its files.";
    e2e::RunRows(root, {
                           {{"installcdp", package}, 255, e2e::Error(refused, asset)},
                           {{"vrqparse", package}, 255, e2e::Error(refused, asset)},
                           {{"status", asset}, 255, e2e::Error("Unknown AssetID.", asset)},
                       });
  }
  fs::remove(root.Join("UserData/local/kuid 523 980/secret.txt"));
  EXPECT_FALSE(AnyFileHolds(root.Join("UserData"), secret));
  EXPECT_FALSE(AnyFileHolds(root.Join("UserData"), "shared words"));
  fs::remove_all(outside);
}

// A package of one asset whose members are (path in the asset, stored
// bytes), in order; a path with "/" puts the member in sub-folders.
void SaveMembersPackage(const std::string& target, const KUID& kuid,
                        const std::vector<std::pair<std::string, std::string>>& members,
                        const char* compression = "") {
  TDBTagHandle files;
  files.EnsureContainer();
  for (const auto& [path, bytes] : members) {
    TDBTagHandle folder = files;
    std::string rest = path;
    for (size_t slash = rest.find('/'); slash != std::string::npos; slash = rest.find('/')) {
      const PString name(rest.substr(0, slash).c_str());
      TDBTagHandle sub = folder.GetContainer(name);
      if (sub.IsNull()) {
        sub.EnsureContainer();
        folder->AddChild(name, sub);
      }
      folder = sub;
      rest = rest.substr(slash + 1);
    }
    TDBTagHandle member;
    CreateInMemoryTag(member, kSoupTypeBinary,
                      ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
    folder->AddChild(PString(rest.c_str()), member);
  }
  TDBTagHandle entry, package;
  entry.SetKUID(PString("kuid"), kuid);
  entry.SetString(PString("kind"), PString("scenery"));
  entry.SetString(PString("username"), PString("Members"));
  entry.SetContainer(PString("files"), files);
  if (*compression) entry.SetString(PString("compression"), PString(compression));
  ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(target.c_str())).IsNull()) << target;
}

// What a package may hold is decided by its members' names before anything
// is written, the same by installcdp and vrqparse: a member that names a
// file to copy instead of holding its bytes, or two members that would land
// on one file (also a file where a folder must go), refuse the package,
// naming the members; a member the install rules leave out is warned of by
// name, and the rest is installed.
TEST(StrangePackageTest, WhatAMemberMayBeIsDecidedBeforeAnythingIsWritten) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  fs::create_directories(root.Join("work"));
  const std::string good = "the good file";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    const char* compression;
    std::string refused;  // empty: installed
    std::string leftOut;  // with the warning naming this member
  } cases[] = {
      {"a file of another asset to copy",
       {{"a.txt", CopyRecord("local", "kuid 1000 1/stone.tga")}},
       kCDPCompressionFilePath,
       "The package member 'a.txt' names a file to copy from elsewhere; a package must hold the bytes of its files.",
       ""},
      {"one name twice",
       {{"good.txt", good}, {"a.txt", "first"}, {"a.txt", "second"}},
       "",
       "The package members 'a.txt' and 'a.txt' would be written as one file.",
       ""},
      {"names equal ignoring case",
       {{"good.txt", good}, {"a.txt", "first"}, {"A.TXT", "second"}},
       "",
       "The package members 'a.txt' and 'A.TXT' would be written as one file.",
       ""},
      {"a file where a folder must go",
       {{"good.txt", good}, {"sub", "file"}, {"sub/x.txt", "inside"}},
       "",
       "The package member 'sub' is a file where 'sub/x.txt' needs a folder.",
       ""},
      {"a folder where a file must go",
       {{"good.txt", good}, {"Sub/x.txt", "inside"}, {"sub", "file"}},
       "",
       "The package member 'sub' is a file where 'Sub/x.txt' needs a folder.",
       ""},
      {"a configuration among the files", {{"good.txt", good}, {"config.txt", "kuid <kuid:1000:1>\n"}}, "", "",
       "The package member 'config.txt' was left out: the asset's configuration is its entry in the package."},
      {"a program", {{"good.txt", good}, {"evil.exe", "MZ"}}, "", "",
       "The package member 'evil.exe' was left out: packages hold no files of its kind."},
      {"no extension", {{"good.txt", good}, {"sub/noext", "plain"}}, "", "",
       "The package member 'sub/noext' was left out: packages hold no files of its kind."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const KUID kuid(1000, 77 + n);
    const std::string asset = "<kuid:1000:" + std::to_string(kuid.content) + ">";
    const std::string package = root.Join("work/members" + std::to_string(n++) + ".cdp");
    SaveMembersPackage(package, kuid, c.members, c.compression);
    const std::string folder = "UserData/local/kuid 1000 " + std::to_string(kuid.content);
    if (!c.refused.empty()) {
      const std::string line = "- " + asset + " : In '" + package + "': " + c.refused + "\nOK (1 Errors, 0 Warnings)\n";
      e2e::RunRows(root, {
                             {{"installcdp", package}, 255, line},
                             {{"vrqparse", package}, 255, line},
                             {{"status", asset}, 255, e2e::Error("Unknown AssetID.", asset)},
                         });
      EXPECT_FALSE(fs::exists(root.Join(folder)));
      continue;
    }
    const std::string warning = "! " + asset + " : " + c.leftOut + "\n";
    e2e::RunRows(root, {{{"installcdp", package}, 0,
                         warning + "+ " + asset + " : Installed.\nOK (0 Errors, 1 Warnings)\n"}});
    EXPECT_EQ(root.ReadFile(folder + "/good.txt"), good);
    EXPECT_EQ(root.ReadFile(folder + "/config.txt").find("<kuid:1000:1>"), std::string::npos);
    const ProcessResult r = root.Run({"vrqparse", package});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(e2e::Count(r.out, warning), 1u) << r.out;
  }
  EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid 1000 77/a.txt")));
}

// An entry's dsid is the package's own record of its files: a package
// whose files do not match it is damaged, and installs nothing, whether the
// record or the files are wrong. An entry without one is taken as it is.
TEST(StrangePackageTest, FilesThatDoNotMatchTheirDsidInstallNothing) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  fs::create_directories(root.Join("work"));
  ASSERT_EQ(root.Run({"createcdp", root.Join("work/bridge.cdp"), "<kuid:1000:1>"}).exitCode, 0);
  // A byte of the mesh's stored data, well past its record's head (the
  // files come after the configuration, which names the mesh too).
  std::string bytes = root.ReadFile("work/bridge.cdp");
  const size_t at = bytes.rfind(std::string("bridge.im", 10));
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(at + 100, bytes.size());
  bytes[at + 100] = static_cast<char>(bytes[at + 100] ^ 0x01);
  ASSERT_TRUE(root.WriteFile("work/flipped.cdp", bytes));
  TDBTagHandle flipped;
  ASSERT_TRUE(OpenCDPFile(flipped, PString(), Zun::FilePath(root.Join("work/flipped.cdp").c_str())).IsNull());
  ASSERT_FALSE(CDPEntryMatchesDSID(GetCDPAssetEntry(flipped, 0)));

  // The test's own writer: a record that cannot be right, and none at all.
  const auto saveWithDsid = [&](const std::string& path, const KUID& kuid, const char* dsid) {
    TDBTagHandle files, member, entry, package;
    const std::string text = "text of the asset";
    CreateInMemoryTag(member, kSoupTypeBinary,
                      ACSRawDataCore::NewRawDataFromBytes(text.data(), static_cast<uint32_t>(text.size())));
    files.EnsureContainer();
    files->AddChild(PString("a.txt"), member);
    entry.SetKUID(PString("kuid"), kuid);
    entry.SetString(PString("kind"), PString("scenery"));
    entry.SetString(PString("username"), PString("Recorded"));
    entry.SetContainer(PString("files"), files);
    if (dsid) entry.SetString(PString("dsid"), PString(dsid));
    ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
    ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  };
  saveWithDsid(root.Join("work/lying.cdp"), KUID(1000, 90), "123:456");
  saveWithDsid(root.Join("work/unrecorded.cdp"), KUID(1000, 91), nullptr);

  const auto damaged = [&](const std::string& package, const std::string& asset) {
    return "- " + asset + " : The package '" + root.Join(package) + "' cannot be read: The files of " + asset +
           " do not match their dsid.\nOK (1 Errors, 0 Warnings)\n";
  };
  // The bridge stays as the samples installed it.
  const std::string before = root.ReadFile("UserData/local/kuid 1000 1/stone.tga");
  for (const char* word : {"installcdp", "vrqparse"}) {
    SCOPED_TRACE(word);
    e2e::RunRows(root, {
                           {{word, root.Join("work/flipped.cdp")}, 255, damaged("work/flipped.cdp", "<kuid:1000:1>")},
                           {{word, root.Join("work/lying.cdp")}, 255, damaged("work/lying.cdp", "<kuid:1000:90>")},
                           {{"status", "<kuid:1000:90>"}, 255, e2e::Error("Unknown AssetID.", "<kuid:1000:90>")},
                       });
    EXPECT_EQ(root.ReadFile("UserData/local/kuid 1000 1/stone.tga"), before);
  }
  e2e::RunRows(root, {
                         {{"installcdp", root.Join("work/bridge.cdp")}, 0, "+ <kuid:1000:1> : Installed.\n" + e2e::kOK},
                         {{"installcdp", root.Join("work/unrecorded.cdp")}, 0,
                          "+ <kuid:1000:91> : Installed.\n" + e2e::kOK},
                     });
}

// A package refused for what it holds names the package, whichever command
// met it, so that in a batch of installs the user can tell which one it was;
// the reason follows as the package code gives it.
TEST(StrangePackageTest, EveryRefusalOfAPackageNamesIt) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  fs::create_directories(root.Join("work"));
  ASSERT_TRUE(root.WriteFile("work/text.cdp", "not a package"));
  // A member that states 40 bytes and holds a stored block of 30.
  std::vector<uint8_t> cut = {40, 0, 0, 0, 0};
  cut.insert(cut.end(), 30, 'x');
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/cut.cdp"), KUID(523, 930), "Cut", "readme.txt", cut,
                                      kCDPCompressionLZSS));
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/zip.cdp"), KUID(523, 931), "Zipped", "readme.txt", cut, "zip"));
  // A package whose tables disagree, one of a newer version, one whose
  // files hold a number.
  const auto saveChanged = [&](const std::string& path, const KUID& kuid, const std::function<void(TDBTagHandle&)>& change) {
    TDBTagHandle files, entry, package;
    files.SetInt(PString("number.txt"), 5);
    entry.SetKUID(PString("kuid"), kuid);
    entry.SetString(PString("username"), PString("Changed"));
    entry.SetContainer(PString("files"), files);
    ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
    change(package);
    ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  };
  saveChanged(root.Join("work/tables.cdp"), KUID(523, 932), [](TDBTagHandle& p) {
    TDBTagHandle table = p.GetContainer(PString("contents-table"));
    table.SetKUID(PString("1"), KUID(523, 999));
    p.SetContainer(PString("contents-table"), table);
  });
  saveChanged(root.Join("work/newer.cdp"), KUID(523, 933), [](TDBTagHandle& p) { p.SetInt(PString("package-version"), 2); });
  saveChanged(root.Join("work/number.cdp"), KUID(523, 934), [](TDBTagHandle&) {});

  const auto unread = [&](const std::string& package, const std::string& text, const std::string& asset = "<NULL>") {
    return e2e::Error("The package '" + root.Join(package) + "' cannot be read: " + text, asset);
  };
  e2e::RunRows(root, {
      {{"installcdp", root.Join("work/text.cdp")}, 255,
       unread("work/text.cdp", "Content could not be read, as the file is not a valid CDP")},
      {{"installcdp", root.Join("work/tables.cdp")}, 255,
       unread("work/tables.cdp", "Content could not be read, as the CDP file is damaged")},
      {{"installcdp", root.Join("work/newer.cdp")}, 255,
       unread("work/newer.cdp", "This content requires a newer Korvex version")},
      {{"installcdp", root.Join("work/cut.cdp")}, 255,
       unread("work/cut.cdp", "Failed to decompress data. Content package may be damaged", "<kuid:523:930>")},
      {{"installcdp", root.Join("work/zip.cdp")}, 255,
       unread("work/zip.cdp", "Unknown compression format.", "<kuid:523:931>")},
      {{"installcdp", root.Join("work/number.cdp")}, 255,
       unread("work/number.cdp", "Unknown data type encountered. Content package may be damaged", "<kuid:523:934>")},
      {{"vrqparse", root.Join("work/text.cdp")}, 255,
       e2e::Error("The package '" + root.Join("work/text.cdp") + "' cannot be read.")},
  });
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
      {{"installcdp", pipe}, 255,
       e2e::Error("The package '" + pipe + "' cannot be read: Content could not be read, as the file is not a valid CDP")},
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
