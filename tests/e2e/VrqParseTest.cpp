// `vrqparse` run as a user runs it, against the real daemon: a package made
// for the download service comes in, and beside it appear one package and
// one thumbnail per asset, with the asset's summary in the results log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "soup/ACSRawDataCore.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/InterruptedRuns.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Noise.h"
#include "tests/validation/SampleAssets.h"

namespace {

namespace fs = std::filesystem;

using e2e::EditCopies;
using e2e::Interrupted;
using e2e::kOK;
using e2e::Kuid;
using e2e::OpenForEdit;
using e2e::RunAndSignal;
using e2e::WritePackage;

const fs::path kAssets = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets";
const std::string kWagonThumbnail = "\xFF\xD8\xFF\xE0 wagon picture";
const std::string kPackageThumbnail = "\xFF\xD8\xFF\xE0 package picture";

void AddBinary(TDBTagHandle& container, const char* name, const std::string& bytes) {
  TDBTagHandle tag;
  CreateInMemoryTag(tag, kSoupTypeBinary,
                    ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
  container.EnsureContainer();
  container->AddChild(Zun::PString(name), tag);
}

// Replaces the first from in text by to.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Asset folders copied into the root, so a test can add files to them. The
// fixtures are bare: the copies are made into assets the validator passes,
// recent enough for the upload check, with their categories, their bogey
// in a bogey table, a shown mesh and a shadow, and the mesh and image files
// their configurations name.
std::string CopyAsset(const InstallationRoot& root, const std::string& name) {
  const std::string folder = root.Join("work/assets/" + name);
  fs::create_directories(folder);
  fs::copy(kAssets / name, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string config = "work/assets/" + name + "/config.txt";
  std::string text = root.ReadFile(config) + "korvex-build 3.4\ncategory-region \"00\"\ncategory-era \"2000s\"\n";
  const std::string mesh = "mesh                                \"" + name + ".im\"\n";
  if (name == "wagon") {
    Replace(text, "\"XW\"", "\"XF\"");
    Replace(text, mesh, mesh + "    auto-create 1\n  }\n  shadow\n  {\n    " + mesh);
    Replace(text, "bogey                                   <kuid:523:701>\n", "bogeys\n{\n  0\n  {\n    bogey <kuid:523:701>\n  }\n}\n");
  } else {
    text += "category-class \"ZB\"\nmesh-table\n{\n  default\n  {\n    " + mesh + "    auto-create 1\n  }\n}\n";
  }
  root.WriteFile(config, text);
  root.WriteFile("work/assets/" + name + "/" + name + ".im", validationsamples::PlainMeshFile());
  root.WriteFile("work/assets/" + name + "/" + name + ".tga", validationsamples::TgaImage(64, 64));
  // An upload carries the compiled texture the game loads beside its
  // description (the validator asks only that it is there).
  root.WriteFile("work/assets/" + name + "/" + name + ".texture", "compiled");
  return folder;
}

bool AddFolder(TDBTagHandle& package, const std::string& folder) {
  return AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(folder.c_str()), true).IsNull();
}

bool Save(const TDBTagHandle& package, const std::string& path) {
  return SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull();
}

std::string Note(const std::string& kuid, const std::string& text) { return "; " + kuid + " : " + text + "\n"; }

// The summary of one asset, as the log prints it around the two files.
std::string Summary(const std::string& kuid, const std::vector<std::string>& first,
                    const std::vector<std::string>& second) {
  std::string text;
  for (const std::string& line : first) text += Note(kuid, line);
  for (const std::string& line : second) text += Note(kuid, line);
  return text;
}

// Two assets, the one depending on the other; the wagon has a picture of
// its own, the bogey gets the package's.
TEST(VrqParseTest, PackageOfTwoAssetsGivesAPackageAndAThumbnailEach) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string wagon = CopyAsset(root, "wagon");
  ASSERT_TRUE(root.WriteFile("work/assets/wagon/thumbnail.jpg", kWagonThumbnail));
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, wagon));
  ASSERT_TRUE(AddFolder(package, CopyAsset(root, "bogey")));
  AddBinary(package, "thumbnail", kPackageThumbnail);
  fs::create_directories(root.Join("work/out"));
  ASSERT_TRUE(Save(package, root.Join("work/out/Upload.cdp")));

  const ProcessResult r = root.Run({"VrqParse", root.Join("work/out/Upload.cdp")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string expected =
      // The status lines go straight out; the log follows at the end.
      "+ <kuid:523:700> : eIadlmf : XF : Blue wagon\n+ <kuid:523:701> : eIadlmf : ZB : Plain bogey\n"
      "+ <kuid:523:700> : Installed.\n+ <kuid:523:701> : Installed.\n" +
      Summary("<kuid:523:700>",
              {"Name: Blue wagon", "Description: ", "Korvex-build: 3.4", "Dependencies: <kuid:523:701>", "Obsoletes: "},
              {"kind: traincar", "alias-kuid: <NULL>", "category-region: 00", "category-era: 2000s", "category-class: XF"}) +
      Summary("<kuid:523:701>",
              {"Name: Plain bogey", "Description: ", "Korvex-build: 3.4", "Dependencies: ", "Obsoletes: "},
              {"kind: bogey", "alias-kuid: <NULL>", "category-region: 00", "category-era: 2000s", "category-class: ZB"}) +
      "OK (0 Errors, 0 Warnings)\n";
  EXPECT_EQ(r.out, expected);

  // Committed, and whole: the unpacked files are the originals.
  EXPECT_EQ(root.Run({"status", "<kuid:523:700>"}).out,
            "+ <kuid:523:700> : eIadlmf : XF : Blue wagon\nOK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(root.ReadFile("UserData/local/kuid 523 700/wagon.texture.txt"),
            root.ReadFile("work/assets/wagon/wagon.texture.txt"));

  for (const KUID& kuid : {KUID(523, 700, 0), KUID(523, 701, 0)}) {
    const std::string name = "work/out/kuid 523 " + std::to_string(kuid.content) + ".cdp";
    SCOPED_TRACE(name);
    TDBTagHandle single;
    ASSERT_TRUE(OpenCDPFile(single, Zun::PString(), Zun::FilePath(root.Join(name).c_str())).IsNull());
    ASSERT_EQ(GetCDPAssetsTable(single), 1u);
    const TDBTagHandle entry = GetCDPAssetEntry(single, 0);
    EXPECT_EQ(entry.GetKUID(Zun::PString("kuid"), kNullKUID), kuid);
    EXPECT_TRUE(CDPEntryMatchesDSID(entry));
  }
  // Byte for byte the package createcdp makes of the installed asset, its
  // download id stored afresh (so last in the entry).
  ASSERT_EQ(root.Run({"createcdp", root.Join("work/Wagon.cdp"), "<kuid:523:700>"}).exitCode, 0);
  TDBTagHandle made;
  ASSERT_TRUE(OpenCDPFile(made, Zun::PString(), Zun::FilePath(root.Join("work/Wagon.cdp").c_str())).IsNull());
  TDBTagHandle entry;
  entry.CopySoupFrom(GetCDPAssetEntry(made, 0));
  SetCDPEntryDSID(entry);
  TDBTagHandle expectedPackage;
  InitCDPFileEntryLZSS(expectedPackage);
  ASSERT_TRUE(AddAssetToCDP(expectedPackage, entry).IsNull());
  ASSERT_TRUE(Save(expectedPackage, root.Join("work/Expected.cdp")));
  EXPECT_EQ(root.ReadFile("work/out/kuid 523 700.cdp"), root.ReadFile("work/Expected.cdp"));
  EXPECT_EQ(root.ReadFile("work/out/kuid 523 700.jpg"), kWagonThumbnail);
  EXPECT_EQ(root.ReadFile("work/out/kuid 523 701.jpg"), kPackageThumbnail);
}

// The same asset twice: installed once, summed up once; with no picture
// anywhere no thumbnail is written.
TEST(VrqParseTest, AssetTwiceInThePackageIsPreparedOnceAndWithoutAPicture) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, CopyAsset(root, "bogey")));
  TDBTagHandle again;
  again.CopySoupFrom(GetCDPAssetEntry(package, 0));
  TDBTagHandle assets = package.GetContainer(Zun::PString("assets"));
  assets.SetContainer(Zun::PString("again"), again);
  TDBTagHandle contents = package.GetContainer(Zun::PString("contents-table"));
  contents.SetKUID(Zun::PString("1"), KUID(523, 701, 0));
  ASSERT_TRUE(Save(package, root.Join("work/Twice.cdp")));

  const ProcessResult r = root.Run({"vrqparse", root.Join("work/Twice.cdp")});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  size_t names = 0;
  for (size_t at = r.out.find("Name: Plain bogey"); at != std::string::npos; at = r.out.find("Name: Plain bogey", at + 1))
    ++names;
  EXPECT_EQ(names, 1u) << r.out;
  EXPECT_TRUE(fs::exists(root.Join("work/kuid 523 701.cdp")));
  EXPECT_FALSE(fs::exists(root.Join("work/kuid 523 701.jpg")));
}

// An entry that cannot be unpacked: what the package installed before it
// is reverted, and nothing is prepared.
TEST(VrqParseTest, FailedInstallRevertsThePackage) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, CopyAsset(root, "bogey")));
  TDBTagHandle broken;
  broken.SetKUID(Zun::PString("kuid"), KUID(523, 702, 0));
  broken.SetString(Zun::PString("username"), Zun::PString("Broken"));
  TDBTagHandle files;
  AddBinary(files, "broken.texture.txt", "\x10\x00\x00\x00 not a block");
  broken.SetContainer(Zun::PString("files"), files);
  ASSERT_TRUE(AddAssetToCDP(package, broken).IsNull());
  ASSERT_TRUE(Save(package, root.Join("work/Broken.cdp")));

  const ProcessResult r = root.Run({"vrqparse", root.Join("work/Broken.cdp")});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_NE(r.out.find("+ <kuid:523:701> : Installed.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("- <NULL> : Aborted processing\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Name: "), std::string::npos) << r.out;
  EXPECT_EQ(root.Run({"status", "<kuid:523:701>"}).exitCode, 255);
  EXPECT_FALSE(fs::exists(root.Join("work/kuid 523 701.cdp")));
}

// A dependency the package does not hold comes from the download service,
// with its own dependency, before the package's asset is committed.
TEST(VrqParseTest, MissingDependenciesComeFromTheDownloadService) {
  InstallationRoot root;
  const fs::path service = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/velstrade";
  ASSERT_NE(root.StartDaemon("--service-root \"" + service.string() + "\""), 0u);
  ASSERT_TRUE(root.WriteFile("work/set/config.txt",
                             "kuid <kuid:523:710>\nusername \"Wagon set\"\nkind scenery\nkorvex-build 3.4\n"
                             "category-class \"BH\"\ncategory-region \"00\"\ncategory-era \"2000s\"\n"
                             "mesh-table\n{\n  default\n  {\n    mesh \"set.im\"\n    auto-create 1\n  }\n}\n"
                             "kuid-table\n{\n  0 <kuid:523:700>\n}\n"));
  ASSERT_TRUE(root.WriteFile("work/set/set.im", validationsamples::PlainMeshFile()));
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, root.Join("work/set")));
  ASSERT_TRUE(Save(package, root.Join("work/Set.cdp")));

  const ProcessResult r = root.Run({"vrqparse", root.Join("work/Set.cdp")});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("+ <kuid:523:710> : Installed.\n+ <kuid:523:701> : Installed.\n+ <kuid:523:700> : Installed.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; <kuid:523:710> : Dependencies: <kuid:523:700>\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OK (0 Errors, 0 Warnings)\n"), std::string::npos) << r.out;
  EXPECT_EQ(root.Run({"status", "<kuid:523:710>"}).out,
            "+ <kuid:523:710> : eIadlmf : BH : Wagon set\nOK (0 Errors, 0 Warnings)\n");
}

// A package of the bogey and the wagon, under work/.
std::string TwoAssetPackage(const InstallationRoot& root, const std::string& name) {
  TDBTagHandle package;
  EXPECT_TRUE(AddFolder(package, CopyAsset(root, "bogey")));
  EXPECT_TRUE(AddFolder(package, CopyAsset(root, "wagon")));
  const std::string path = root.Join("work/" + name);
  EXPECT_TRUE(Save(package, path));
  return path;
}

// Whether the daemon holds the asset at all (status finds it).
bool Held(const InstallationRoot& root, const std::string& kuid) { return root.Run({"status", kuid}).exitCode == 0; }

// Assets that cannot be committed (a read-only `local`): the command fails,
// and none of them stays open for edit, through the failure, a repair or
// a restart of the daemon; with the folder writable again the same package
// goes in.
TEST(VrqParseTest, CommitsThatFailLeaveNoAssetOpenAndFailTheCommand) {
  InstallationRoot root;
  const std::string package = TwoAssetPackage(root, "Two.cdp");
  fs::create_directories(root.Join("UserData/local"));
  {
    const e2e::ReadOnlyFolder local(root.Join("UserData/local"));
    if (!local.Mounted()) GTEST_SKIP() << "no read-only folder can be mounted here";
    const ProcessResult r = root.Run({"vrqparse", package});
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_EQ(r.out.find("Name: "), std::string::npos) << r.out;
    EXPECT_FALSE(Held(root, "<kuid:523:701>"));
    EXPECT_FALSE(Held(root, "<kuid:523:700>"));
  }
  const ProcessResult again = root.Run({"vrqparse", package});
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_TRUE(fs::exists(root.Join("work/kuid 523 701.cdp")));
}

// A package of one asset that cannot be written beside the package (a full
// disk, a folder in its way) fails the command, naming the package and the
// reason; the other asset's package is written all the same. A picture
// that cannot be written fails it the same way.
TEST(VrqParseTest, AnAssetsPackageThatCannotBeWrittenFailsTheCommand) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string package = TwoAssetPackage(root, "Two.cdp");
  const std::string bogeyPackage = root.Join("work/kuid 523 701.cdp");
  const struct {
    const char* what;
    std::string fault;
    std::string reason;
  } cases[] = {
      {"a full disk", "fsync:kuid 523 701.cdp:1:ENOSPC", "No space left on device"},
      {"a folder in its way", "", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bogeyPackage);
    fs::remove(root.Join("work/kuid 523 700.cdp"));
    if (c.fault.empty()) fs::create_directories(bogeyPackage + "/in-the-way");
    ProcessOptions options;
    if (!c.fault.empty()) options.env = {"KORVEX_FAULT=" + c.fault};
    const ProcessResult r = root.Run({"vrqparse", package}, options);
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_NE(r.out.find("- <kuid:523:701> : Unable to write the package '" + bogeyPackage + "': " + c.reason + ".\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("OK (1 Errors, 0 Warnings)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(root.Join("work/kuid 523 700.cdp")));
    EXPECT_FALSE(fs::is_regular_file(bogeyPackage));
  }
  // So does a picture.
  fs::remove_all(bogeyPackage);
  TDBTagHandle pictured;
  ASSERT_TRUE(AddFolder(pictured, CopyAsset(root, "bogey")));
  AddBinary(pictured, "thumbnail", kPackageThumbnail);
  ASSERT_TRUE(Save(pictured, root.Join("work/Pictured.cdp")));
  fs::create_directories(root.Join("work/kuid 523 701.jpg/in-the-way"));
  const ProcessResult r = root.Run({"vrqparse", root.Join("work/Pictured.cdp")});
  EXPECT_EQ(r.exitCode, 255) << r.out;
  EXPECT_NE(r.out.find("- <kuid:523:701> : Unable to write the picture '" + root.Join("work/kuid 523 701.jpg") +
                       "': Is a directory.\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(fs::is_regular_file(bogeyPackage));
}

// A package larger than the room left: what was installed before the disk
// filled is given back, so the same package goes in once there is room, and
// an install of another package of the same assets is not refused.
TEST(VrqParseTest, APackageThatFillsTheDiskLeavesNoAssetOpen) {
  InstallationRoot root;
  const std::string bogey = CopyAsset(root, "bogey");
  const std::string wagon = CopyAsset(root, "wagon");
  // Incompressible, so the package is as large as what it unpacks to.
  const std::string noise = TestNoise::Bytes(size_t{600} << 10);
  ASSERT_TRUE(root.WriteFile("work/assets/bogey/noise.tga", noise));
  ASSERT_TRUE(root.WriteFile("work/assets/wagon/noise.tga", noise));
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, bogey));
  ASSERT_TRUE(AddFolder(package, wagon));
  ASSERT_TRUE(Save(package, root.Join("work/Large.cdp")));
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  e2e::FullDisk disk(root.Join("UserData"), "4m", &root);
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_EQ(root.Run({"version"}).exitCode, 0);
  disk.Fill();
  const std::string fill = root.Join("UserData/fill");
  // Room for one asset's files, not both.
  fs::resize_file(fill, fs::file_size(fill) - (size_t{900} << 10));
  const ProcessResult r = root.Run({"vrqparse", root.Join("work/Large.cdp")});
  EXPECT_EQ(r.exitCode, 255) << r.out;
  EXPECT_NE(r.out.find("- <NULL> : Aborted processing\n"), std::string::npos) << r.out;
  fs::remove(fill);
  EXPECT_FALSE(Held(root, "<kuid:523:701>"));
  EXPECT_FALSE(Held(root, "<kuid:523:700>"));
  const ProcessResult again = root.Run({"installcdp", root.Join("work/Large.cdp")});
  EXPECT_EQ(again.exitCode, 0) << again.out;
}

// The system failing the read of the package, or the writes of its files:
// the line says the system's reason, and nothing stays open or installed.
TEST(VrqParseTest, ASystemFailureIsToldWithItsReason) {
  InstallationRoot root;
  const std::string bogey = CopyAsset(root, "bogey");
  TDBTagHandle package;
  ASSERT_TRUE(AddFolder(package, bogey));
  ASSERT_TRUE(Save(package, root.Join("work/Small.cdp")));
  const std::string path = root.Join("work/Small.cdp");
  struct Case {
    const char* rule;
    std::string line;
  };
  for (const Case& c : {Case{"open:Small.cdp:1:EIO", "The package '" + path + "' cannot be read: Input/output error."},
                        Case{"write:UserData/editing/:1:ENOSPC",
                             "The package's files could not be unpacked: No space left on device; the asset was not "
                             "installed."}}) {
    ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
    ProcessOptions faulted;
    faulted.env = {std::string("KORVEX_FAULT=") + c.rule};
    const ProcessResult r = root.Run({"vrqparse", path}, faulted);
    EXPECT_EQ(r.exitCode, 255) << c.rule;
    EXPECT_NE(r.out.find(" : " + c.line + "\n"), std::string::npos) << c.rule << ": " << r.out;
    EXPECT_FALSE(Held(root, "<kuid:523:701>")) << c.rule;
  }
}

TEST(VrqParseTest, UnreadablePackageInstallsNothing) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bad.cdp", "not a package"));
  const std::string bad = root.Join("work/bad.cdp"), missing = root.Join("work/missing.cdp");
  for (const auto& [path, line] : {std::pair{bad, "The package '" + bad + "' cannot be read."},
                                   std::pair{missing, "The file '" + missing + "' does not exist."}}) {
    const ProcessResult r = root.Run({"vrqparse", path});
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "- <NULL> : " + line + "\nOK (1 Errors, 0 Warnings)\n");
  }
}

// vrqparse installs every asset of the package open for edit and commits
// them at its end. Killed midway, its command or its daemon, it leaves some
// open, which were its own work, not the user's: the next parse takes them
// back and installs the package whole, and a daemon restart takes them
// back too. An asset the user opened for edit stays open throughout.
TEST(VrqParseTest, AParseKilledMidwayLeavesNothingOpenThatTheNextParseRefuses) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr int kAssets = 50;
  const std::string package = WritePackage(root, "pk", kAssets, size_t{64} << 10);
  // The user's own work: an asset installed and opened for edit.
  ASSERT_TRUE(root.WriteFile("work/mine/config.txt", "kuid <kuid:611:1>\nusername \"Mine\"\nkind scenery\n"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/mine")}).exitCode, 0);
  ASSERT_EQ(root.Run({"edit", "<kuid:611:1>"}).exitCode, 0);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const struct {
    const char* what;
    int signal;
    bool daemon;
  } rounds[] = {{"the tool killed", SIGKILL, false}, {"the tool interrupted", SIGINT, false},
                {"the daemon killed", SIGKILL, true}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.what);
    const Interrupted run = RunAndSignal(root, {"vrqparse", package}, [&] { return EditCopies(root) >= 6; },
                                         round.signal, round.daemon ? root.DaemonProcess() : 0);
    ASSERT_TRUE(run.seen) << run.result.out;
    if (round.signal == SIGINT) {
      EXPECT_EQ(run.result.out, "Interrupted: no asset of the package was installed.\n");
    }
    const ProcessResult again = root.Run({"vrqparse", package}, patient);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(e2e::Count(again.out, "The asset is open for edit"), 0u) << again.out;
    EXPECT_EQ(e2e::Count(again.out, " : Installed.\n"), static_cast<size_t>(kAssets)) << again.out;
    EXPECT_EQ(OpenForEdit(root, kAssets), "");
    // Uninstalled again for the next round.
    for (int i = 1; i <= kAssets; ++i) ASSERT_EQ(root.Run({"delete", Kuid(i)}).exitCode, 0);
  }
  EXPECT_EQ(root.Run({"status", "<kuid:611:1>"}).out, "+ <kuid:611:1> : EIadlmf : SY;SCEN : Mine\n" + kOK);
}

}  // namespace
