// Packages: createcdp packing installed assets, and what installcdp and
// vrqparse read from a package. Packing leaves out, with a warning, what a
// package cannot carry, holds little of a large asset in memory, and fails
// with the reason when the package cannot be written; a package comes from
// a stranger, so whatever its bytes say, installing it reads and writes
// nothing outside the installation, and a package refused says why and
// leaves no asset behind.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "foundation/compression/LZSSBlock.h"
#include "soup/ACSRawDataCore.h"
#include "soup/BinarySoup.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"
#include "tests/e2e/AssetFolders.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/InterruptedRuns.h"
#include "tests/e2e/OneFilePackage.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;
using Zun::PString;

using e2e::CopyFixture;
using e2e::Error;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::Interrupted;
using e2e::kOK;
using e2e::Kuid;
using e2e::NamesStartingWith;
using e2e::Row;
using e2e::RunAndSignal;
using e2e::RunRows;
using e2e::Scenery;
using e2e::WriteAssets;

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

// The bytes of a compiled configuration ("config.chump") of kuid, made by
// someone other than the package's entry: its own name, and a mesh in
// another asset.
std::string ForeignChump(const KUID& kuid) {
  TDBTagHandle soup;
  soup.SetKUID(PString("kuid"), kuid);
  soup.SetString(PString("kind"), PString("scenery"));
  soup.SetString(PString("username"), PString("Not the entry's"));
  soup.SetString(PString("mesh"), PString("../kuid 1000 1/bridge.im"));
  TBuffer bytes;
  EXPECT_TRUE(WriteBinarySoup(bytes, soup));
  const Zun::DynamicBuffer* buffer = bytes.GetBuffer();
  return std::string(reinterpret_cast<const char*>(buffer->Data()), buffer->DataLength());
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

// A package of one asset with a good file and a member of the given name.
void SavePackageWithMember(const std::string& path, const KUID& kuid, const std::string& member) {
  TDBTagHandle files;
  files.EnsureContainer();
  for (const std::string& name : {std::string("good.txt"), member}) {
    const std::string bytes = "bytes of " + name;
    TDBTagHandle file;
    CreateInMemoryTag(file, kSoupTypeBinary,
                      ACSRawDataCore::NewRawDataFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size())));
    files->AddChild(Zun::PString(name.c_str()), file);
  }
  TDBTagHandle entry, package;
  entry.SetKUID(Zun::PString("kuid"), kuid);
  entry.SetString(Zun::PString("kind"), Zun::PString("scenery"));
  entry.SetString(Zun::PString("username"), Zun::PString("Member"));
  entry.SetContainer(Zun::PString("files"), files);
  ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
}

// The most memory the process has held, in kB; 0 when unknown.
long PeakMemoryKB(unsigned pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Installs package in root with the daemon's peak counted from just
// before: it stays within a few tens of MB of idle whatever the members'
// sizes.
void ExpectInstallHoldsLittle(InstallationRoot& root, const std::string& package, const std::string& out) {
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"installcdp", package}, 0, out}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before installing";
}

// Bytes no coder shrinks; quiet, the last four of every sixteen are zeros,
// so that they shrink a little.
std::string Noise(size_t size, bool quiet = false) {
  std::string out = TestNoise::Bytes(size, 1);
  if (quiet)
    for (size_t i = 12; i < size; i += 16) out.replace(i, std::min<size_t>(4, size - i), 4, '\0');
  return out;
}

// A package carries only files of the kinds and names it can hold; each
// file it leaves out gets one warning naming it and why, and the rest of the
// asset still goes in.
TEST(PackagesTest, EachFileLeftOutOfAPackageIsWarned) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  const struct {
    const char* file;
    const char* why;
  } files[] = {
      {"caf\xC3\xA9.tga", "a package cannot hold its name."},
      {"my file!.txt", "a package cannot hold its name."},
      {"readme.doc", "packages hold no files of its kind."},
      {"stone.png", "packages hold no files of its kind."},
      {"tex/odd name!/a.tga", "a package cannot hold its name."},
  };
  std::string warnings;
  for (const auto& f : files) {
    ASSERT_TRUE(root.WriteFile(std::string("work/bridge/") + f.file, "bytes"));
    warnings += std::string("! <kuid:523:500> : ") + f.file + " is not carried by packages: " + f.why + "\n";
  }
  ASSERT_TRUE(root.WriteFile("work/bridge/tex/kept.tga", "bytes"));
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  RunRows(root, {{{"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"}, 0,
                   warnings + "OK (0 Errors, 5 Warnings)\n"}});
  TDBTagHandle package;
  ASSERT_TRUE(OpenCDPFile(package, Zun::PString(), Zun::FilePath(root.Join("work/Out.cdp").c_str())).IsNull());
  ASSERT_EQ(GetCDPAssetsTable(package), 1u);
  const TDBTagHandle stored = GetCDPFilesTable(GetCDPAssetEntry(package, 0));
  EXPECT_TRUE(stored.HasTag(Zun::PString("stone.tga")));
  EXPECT_TRUE(stored.GetContainer(Zun::PString("tex")).HasTag(Zun::PString("kept.tga")));
}

// A fifo in an asset is left out of its package with a warning, as a link is.
TEST(PackagesTest, APipeInAnAssetIsWarnedOfWhenPacked) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", Scenery("<kuid:523:500>", "Bridge")));
  ASSERT_TRUE(root.WriteFile("work/bridge/stone.tga", "bytes"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  ASSERT_EQ(::mkfifo(root.Join("UserData/local/kuid 523 500/pipe.tga").c_str(), 0600), 0);
  ProcessOptions soon;
  soon.timeoutMs = 60000;
  const ProcessResult r = root.Run({"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"}, soon);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "! <kuid:523:500> : pipe.tga is not carried by packages: it is not a regular file.\n"
                   "OK (0 Errors, 1 Warnings)\n");
}

// Two files whose names differ only by case are two files here, but one on
// a system that folds case, and every install refuses a package holding
// both: createcdp names them and makes no package at all.
TEST(PackagesTest, MembersNoInstallWouldTakeAreNamedAndNoPackageIsMade) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/bridge/config.txt", Scenery("<kuid:523:500>", "Bridge")));
  ASSERT_TRUE(root.WriteFile("work/bridge/stone.tga", "lower"));
  ASSERT_TRUE(root.WriteFile("work/bridge/Stone.tga", "upper"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/bridge")}).exitCode, 0);
  const ProcessResult r = root.Run({"createcdp", root.Join("work/Out.cdp"), "<kuid:523:500>"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <kuid:523:500> : The package members 'Stone.tga' and 'stone.tga' would be written as one file.\n"
                   "OK (1 Errors, 0 Warnings)\n");
  EXPECT_FALSE(fs::exists(root.Join("work/Out.cdp")));
}

// The reader takes no package member of 1 GiB or more, so the maker makes
// none, and says so to the user rather than only in the daemon's log.
TEST(PackagesTest, AFileTooLargeForAPackageIsNamedWithTheLimit) {
  InstallationRoot root;
  InstallSamples(root);
  // Sparse: it takes no room on the disk.
  fs::resize_file(root.Join("UserData/local/kuid 1000 1/stone.tga"), std::uintmax_t{1} << 30);
  RunRows(root, {{{"createcdp", "../p.cdp", "<kuid:1000:2>", "<kuid:1000:1>"}, 255,
                  Error("The file 'stone.tga' is too large for a package: each file of a package must be smaller "
                        "than 1 GiB.",
                        "<kuid:1000:1>")}});
  EXPECT_FALSE(fs::exists(root.Join("p.cdp")));
}

// A package whose spool fills the disk says so once: the daemon answered,
// and is not blamed for what the disk refused.
TEST(PackagesTest, APackageOntoAFullDiskIsOneErrorLine) {
  InstallationRoot root;
  InstallSamples(root);
  FullDisk disk(root.Join("full"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  ASSERT_TRUE(root.WriteFile("full/old.cdp", "old package"));
  // More than the spool's buffer holds: the disk refuses while the reply comes.
  const std::string noise = TestNoise::Bytes(256 * 1024);
  ASSERT_TRUE(root.WriteFile("UserData/local/kuid 1000 1/noise.tga", noise));
  disk.Fill();
  const std::string old = root.Join("full/old.cdp");
  RunRows(root, {{{"createcdp", old, "<kuid:1000:1>", "<kuid:1000:2>"}, 255,
                  Error("Unable to write the package '" + old + "': No space left on device.")}});
  EXPECT_EQ(root.ReadFile("full/old.cdp"), "old package");
}

// A package made while an install replaces one of its assets either holds
// the asset whole or says that it changed while it was packed; it never
// takes the half-replaced folder for an asset without a KUID.
TEST(PackagesTest, APackageRacingAnInstallOfItsAssetIsWholeOrSaysWhy) {
  InstallationRoot root;
  InstallSamples(root);
  // Enough files that packing takes a while.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(root.WriteFile("samples/content/bridge/part" + std::to_string(i) + ".tga", std::string(2048, 'p')));
  ASSERT_EQ(root.Run({"installfrompath", "../samples/content/bridge"}).exitCode, 0);
  std::atomic<bool> done{false};
  std::thread installs([&] {
    while (!done) root.Run({"installfrompath", "../samples/content/bridge"});
  });
  const std::string changed =
      Error("The asset changed while it was packed; run createcdp again.", "<kuid:1000:1>");
  for (int i = 0; i < 30; ++i) {
    const ProcessResult r = root.Run({"createcdp", "../p.cdp", "<kuid:1000:1>"});
    EXPECT_TRUE(r.out == kOK || r.out == changed) << r.out;
  }
  done = true;
  installs.join();
}

// A package is written into a temporary beside it as its assets arrive. A
// signal the tool can catch removes it as it ends; a kill -9 cannot be
// caught, and the next run that writes a package of that name removes what
// the killed one left, but never a temporary of a process that still runs.
TEST(PackagesTest, APackageInterruptedLeavesNoSpoolBehindOnceWrittenAgain) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr int kAssets = 24;
  WriteAssets(root, "assets", kAssets, size_t{1} << 20);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/assets")}, patient).exitCode, 0);
  std::vector<std::string> args = {"createcdp", root.Join("work/out.cdp")};
  for (int i = 1; i <= kAssets; ++i) args.push_back(Kuid(i));
  const std::string work = root.Join("work");
  const auto spools = [&] { return NamesStartingWith(work, "~out.cdp."); };
  // Two assets in: the package is well under way.
  const auto underWay = [&] {
    std::error_code error;
    for (const std::string& name : spools())
      if (fs::file_size(work + "/" + name, error) >= (size_t{2} << 20) && !error) return true;
    return false;
  };
  for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    const Interrupted run = RunAndSignal(root, args, underWay, signalNumber);
    ASSERT_TRUE(run.seen) << run.result.out << run.result.err;
    EXPECT_EQ(run.result.signal, signalNumber) << run.result.out << run.result.err;
    EXPECT_EQ(spools(), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(root.Join("work/out.cdp")));
  }
  const Interrupted killed = RunAndSignal(root, args, underWay, SIGKILL);
  ASSERT_TRUE(killed.seen);
  EXPECT_EQ(killed.result.signal, SIGKILL);
  EXPECT_FALSE(spools().empty());
  // The temporary of a package another run is writing right now.
  ASSERT_TRUE(root.WriteFile("work/~out.cdp.1-3.save", "under way"));
  // Of another package.
  ASSERT_TRUE(root.WriteFile("work/~other.cdp." + std::to_string(killed.pid) + "-1.save", "another's"));
  const ProcessResult again = root.Run(args, patient);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_EQ(again.out, kOK);
  EXPECT_EQ(spools(), std::vector<std::string>{"~out.cdp.1-3.save"});
  EXPECT_TRUE(fs::exists(root.Join("work/~other.cdp." + std::to_string(killed.pid) + "-1.save")));
  EXPECT_TRUE(fs::exists(root.Join("work/out.cdp")));
}

// Packing an asset holds only a small part of it in the tool's memory at a
// time: a package of an asset with 64 MB that do not compress is written
// while the tool stays far below that, and it unpacks byte for byte.
TEST(PackagesTest, PackingALargeAssetKeepsTheToolSmall) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::string bridge = CopyFixture(root, "bridge", "work/bridge");
  std::string noise = TestNoise::Bytes(size_t{64} << 20);
  ASSERT_TRUE(root.WriteFile("work/bridge/noise.dat", noise));
  // The peak a child reports includes what it shared with this process
  // before it started the program.
  std::string().swap(noise);
  ASSERT_EQ(root.Run({"installfrompath", bridge}).exitCode, 0);
  ProcessOptions patient;
  patient.timeoutMs = 600000;
  const ProcessResult packed = root.Run({"createcdp", root.Join("work/Big.cdp"), "<kuid:523:500>"}, patient);
  ASSERT_EQ(packed.exitCode, 0) << packed.out;
  EXPECT_EQ(packed.out, kOK);
  EXPECT_LT(packed.peakKilobytes, 40L << 10);
  // Nothing but the package is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root.Join("work")), fs::directory_iterator()), 2);

  CDPPackageFile package;
  ASSERT_TRUE(package.Open(Zun::PString(), Zun::FilePath(root.Join("work/Big.cdp").c_str())).IsNull());
  ASSERT_TRUE(package.Unpack(Zun::PString(), Zun::FilePath(root.Join("work/out").c_str())).IsNull());
  EXPECT_TRUE(root.ReadFile("work/out/kuid 523 500/noise.dat") == root.ReadFile("work/bridge/noise.dat"));
  EXPECT_EQ(root.ReadFile("work/out/kuid 523 500/stone.tga"), root.ReadFile("work/bridge/stone.tga"));
}

// Packing is the other way round: a file that does not shrink goes from the
// asset's folder to the package a part at a time, so packing a large asset
// costs the daemon little memory, and the package, installed elsewhere,
// gives back the very bytes.
TEST(PackagesTest, PackingALargeAssetDoesNotHoldItInTheDaemonsMemory) {
  constexpr size_t kBytes = size_t{96} << 20;
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  const std::string noise = Noise(kBytes);
  ASSERT_TRUE(root.WriteFile("work/big/config.txt", "kuid <kuid:523:971>\nusername \"Big\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/big/noise.wav", noise));
  ASSERT_TRUE(root.WriteFile("work/big/sub/notes.txt", std::string(300000, 'n')));
  RunRows(root, {{{"installfrompath", root.Join("work/big")}, 0, "+ <kuid:523:971> : Installed.\n" + kOK}});
  // The peak is counted from here on.
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"createcdp", root.Join("work/Big.cdp"), "<kuid:523:971>"}, 0, kOK}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before packing";

  // Installing it decodes each member as it is read: the daemon holds
  // neither the stored bytes nor the file.
  InstallationRoot other;
  ExpectInstallHoldsLittle(other, root.Join("work/Big.cdp"), "+ <kuid:523:971> : Installed.\n" + kOK);
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 971/noise.wav") == noise);
  EXPECT_EQ(other.ReadFile("UserData/local/kuid 523 971/sub/notes.txt"), std::string(300000, 'n'));
}

// A package is unpacked from its file: installing a large one costs the
// daemon little memory, whether or not it may ask before it replaces.
TEST(PackagesTest, ALargePackageIsNotReadIntoTheDaemonsMemory) {
  constexpr size_t kBytes = size_t{64} << 20;
  for (const std::string& parameters : {std::string(), std::string("--ask-before-replace")}) {
    SCOPED_TRACE(parameters);
    InstallationRoot root;
    const unsigned daemon = root.StartDaemon(parameters);
    ASSERT_NE(daemon, 0u);
    {
      std::vector<uint8_t> bytes(kBytes);
      uint64_t state = TestNoise::StateOf(0);
      TestNoise::Fill(bytes.data(), bytes.size(), state);
      ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/Large.cdp"), KUID(523, 970), "Large", "large.tga", bytes));
    }
    const long before = PeakMemoryKB(daemon);
    RunRows(root, {{{"installcdp", root.Join("work/Large.cdp")}, 0, "+ <kuid:523:970> : Installed.\n" + kOK}});
    EXPECT_EQ(fs::file_size(root.Join("UserData/local/kuid 523 970/large.tga")), kBytes);
    EXPECT_LT(PeakMemoryKB(daemon) - before, static_cast<long>(kBytes / 1024 / 4));
  }
}

// A file that shrinks is coded as it is read, and its code, when long, waits
// for the client in a file: packing a large file of zeros, or one whose code
// is nearly as long as it is, costs the daemon little memory too, leaves
// nothing in its staging folder, and the package gives back the very bytes.
TEST(PackagesTest, PackingLargeFilesThatShrinkDoesNotHoldThemInTheDaemonsMemory) {
  constexpr size_t kZeros = size_t{64} << 20;
  constexpr size_t kNearly = size_t{48} << 20;
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  const std::string nearly = Noise(kNearly, true);
  ASSERT_TRUE(root.WriteFile("work/big/config.txt", "kuid <kuid:523:972>\nusername \"Big\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/big/zeros.tga", std::string(kZeros, '\0')));
  ASSERT_TRUE(root.WriteFile("work/big/nearly.wav", nearly));
  RunRows(root, {{{"installfrompath", root.Join("work/big")}, 0, "+ <kuid:523:972> : Installed.\n" + kOK}});
  std::ofstream("/proc/" + std::to_string(daemon) + "/clear_refs") << "5";
  const long before = PeakMemoryKB(daemon);
  RunRows(root, {{{"createcdp", root.Join("work/Big.cdp"), "<kuid:523:972>"}, 0, kOK}});
  EXPECT_LT(PeakMemoryKB(daemon) - before, 32l << 10) << "KiB over the daemon's peak before packing";
  // Coded, not stored: the package is far smaller than the files.
  EXPECT_LT(fs::file_size(root.Join("work/Big.cdp")), kNearly);
  EXPECT_TRUE(fs::is_empty(root.Join("UserData/cache/kad-staging")));

  InstallationRoot other;
  ExpectInstallHoldsLittle(other, root.Join("work/Big.cdp"), "+ <kuid:523:972> : Installed.\n" + kOK);
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 972/zeros.tga") == std::string(kZeros, '\0'));
  EXPECT_TRUE(other.ReadFile("UserData/local/kuid 523 972/nearly.wav") == nearly);
}

// A package is the same bytes for the same asset, whichever build made it:
// the members that are stored, those coded (one a run of zeros many windows
// long, one of runs and short periods between noise, one of text) and the
// package around them are the bytes earlier builds wrote, down to the size
// and a 64-bit FNV-1a of the whole file.
TEST(PackagesTest, APackageOfAnAssetIsTheBytesEveryBuildMakesOfIt) {
  InstallationRoot root;
  std::string runs;
  for (int k = 0; k < 40; ++k) {
    runs += TestNoise::Bytes(300, static_cast<uint64_t>(k));
    for (int i = 0; i < 5000 + k * 997; ++i) runs.push_back("rail"[i % 4]);
    runs.append(static_cast<size_t>(20000 + k * 13), static_cast<char>(k));
  }
  std::string notes;
  for (int i = 0; i < 500; ++i) notes += "station track signal kuid config mesh texture ";
  ASSERT_TRUE(root.WriteFile("work/same/config.txt", "kuid <kuid:523:973>\nusername \"Same bytes\"\nkind scenery\n"));
  ASSERT_TRUE(root.WriteFile("work/same/noise.wav", TestNoise::Bytes(size_t{1536} << 10, 973)));
  ASSERT_TRUE(root.WriteFile("work/same/zeros.tga", std::string(size_t{3} << 20, '\0')));
  ASSERT_TRUE(root.WriteFile("work/same/sub/runs.dat", runs));
  ASSERT_TRUE(root.WriteFile("work/same/sub/notes.txt", notes));
  RunRows(root, {{{"installfrompath", root.Join("work/same")}, 0, "+ <kuid:523:973> : Installed.\n" + kOK},
                 {{"createcdp", root.Join("work/Same.cdp"), "<kuid:523:973>"}, 0, kOK}});
  const std::string package = root.ReadFile("work/Same.cdp");
  uint64_t fingerprint = 0xcbf29ce484222325u;
  for (const char byte : package) fingerprint = (fingerprint ^ static_cast<uint8_t>(byte)) * 0x100000001b3u;
  EXPECT_EQ(package.size(), 1645804u);
  EXPECT_EQ(fingerprint, 0xc632e1ea81cab1c0u);
}

// A member that names a file to copy is refused by name, whatever it
// names: a location word that climbs out of the installation, a link inside
// a location's folder that leads out of it, or a file below a location word
// (another asset's, which a package would lift into one that is shared).
TEST(PackagesTest, CopiedMembersNeverReachOutsideTheInstallation) {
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

// What a package may hold is decided by its members' names before anything
// is written, the same by installcdp and vrqparse: a member that names a
// file to copy instead of holding its bytes, or two members that would land
// on one file (also a file where a folder must go), refuse the package,
// naming the members; a member the install rules leave out is warned of by
// name, and the rest is installed.
TEST(PackagesTest, WhatAMemberMayBeIsDecidedBeforeAnythingIsWritten) {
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
      {"a compiled configuration among the files", {{"good.txt", good}, {"Config.Chump", ForeignChump(KUID(1000, 77 + 6))}},
       "", "",
       "The package member 'Config.Chump' was left out: the asset's configuration is its entry in the package."},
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
    for (const char* name : {"config.chump", "Config.Chump"}) EXPECT_FALSE(fs::exists(root.Join(folder + "/" + name)));
    // The entry is the configuration everyone reads.
    for (const char* word : {"printconfig", "validate"}) {
      const ProcessResult said = root.Run({word, asset});
      EXPECT_EQ(said.out.find("Not the entry's"), std::string::npos) << word << "\n" << said.out;
      EXPECT_EQ(said.out.find("bridge.im"), std::string::npos) << word << "\n" << said.out;
    }
    EXPECT_NE(root.Run({"printconfig", asset}).out.find("\"Members\""), std::string::npos);
    const ProcessResult r = root.Run({"vrqparse", package});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(e2e::Count(r.out, warning), 1u) << r.out;
  }
  EXPECT_FALSE(fs::exists(root.Join("UserData/local/kuid 1000 77/a.txt")));
}

// A member whose name would put it outside its asset, or nowhere a file of
// an asset may be, is an error naming it, and the asset is not installed
// without it.
TEST(PackagesTest, AMemberThatCannotBeWrittenWhereItBelongsIsNamed) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  fs::create_directories(root.Join("work"));
  int n = 0;
  for (const std::string member : {"../aa.txt", "/a/b.im", "..\\aa.txt", "a/../../b", "tex/../../../x.tga"}) {
    SCOPED_TRACE(member);
    const std::string package = root.Join("work/member" + std::to_string(n) + ".cdp");
    const std::string asset = "<kuid:523:" + std::to_string(800 + n) + ">";
    SavePackageWithMember(package, KUID(523, 800 + n++), member);
    const std::string refused =
        "In '" + package + "': The package member '" + member + "' cannot be written in its asset under that name.";
    RunRows(root, {
                      {{"installcdp", package}, 255, Error(refused, asset)},
                      {{"vrqparse", package}, 255, Error(refused, asset)},
                      {{"status", asset}, 255, Error("Unknown AssetID.", asset)},
                  });
  }
  EXPECT_FALSE(fs::exists(root.Join("aa.txt")));
  EXPECT_FALSE(fs::exists(root.Join("UserData/aa.txt")));
}

// An entry's dsid is the package's own record of its files: a package
// whose files do not match it is damaged, and installs nothing, whether the
// record or the files are wrong. An entry without one is taken as it is.
TEST(PackagesTest, FilesThatDoNotMatchTheirDsidInstallNothing) {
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
TEST(PackagesTest, EveryRefusalOfAPackageNamesIt) {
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
  // One that states 100 bytes and decodes to 50,000,000: no more than it
  // states is ever taken.
  std::vector<uint8_t> grown = {100, 0, 0, 0};
  {
    std::vector<uint8_t> block;
    LZSSCompressToVector(std::vector<uint8_t>(50'000'000, 'y'), 1, block);
    grown.insert(grown.end(), block.begin(), block.end());
  }
  ASSERT_TRUE(e2e::SaveOneFilePackage(root.Join("work/grown.cdp"), KUID(523, 935), "Grown", "readme.txt", grown,
                                      kCDPCompressionLZSS));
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
      {{"installcdp", root.Join("work/grown.cdp")}, 255,
       unread("work/grown.cdp", "Failed to decompress data. Content package may be damaged", "<kuid:523:935>")},
      {{"status", "<kuid:523:935>"}, 255, e2e::Error("Unknown AssetID.", "<kuid:523:935>")},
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
TEST(PackagesTest, APipeIsNoPackageNorConfiguration) {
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
