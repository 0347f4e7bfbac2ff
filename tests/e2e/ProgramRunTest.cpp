// The whole run of the tool in a fresh installation root: start-up with the
// daemon (already running, started on demand, or missing), one command, a
// command that fails inside the guard, standard output that cannot be
// written, and what a run loads and reads that it does not need.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Fixture.h"

namespace {

using e2e::At;
using e2e::Describe;
using e2e::FullDisk;
using e2e::InstallSamples;
using e2e::kInvalidLog;
using e2e::kVersionLog;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Runs the tool with its standard output sent to target.
ProcessResult RunInto(const InstallationRoot& root, const std::vector<std::string>& args, const std::string& target) {
  std::string line = "exec " + Quoted(root.Join("bin/KorvexUtil"));
  for (const std::string& a : args) line += " " + Quoted(a);
  line += " > " + Quoted(target);
  ProcessOptions options;
  options.workingDir = root.Join("bin");
  return RunProcess("/bin/sh", {"-c", line}, options);
}

const std::string kNoSpace = "KorvexUtil: write error: No space left on device\n";

TEST(ProgramRunTest, HelpInAnyCaseNeedsNoStartUp) {
  InstallationRoot root;
  ProcessResult r = root.Run({"HeLp"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, ReadFixture("help.txt"));
  r = root.Run({});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, ReadFixture("help.txt"));
  // Nothing was started or made.
  EXPECT_EQ(root.DaemonProcess(), 0u);
  EXPECT_FALSE(std::filesystem::exists(root.Join("UserData")));
}

TEST(ProgramRunTest, CommandAgainstARunningDaemon) {
  InstallationRoot root;
  const unsigned daemon = root.StartDaemon();
  ASSERT_NE(daemon, 0u);
  ProcessResult r = root.Run({"VERSION"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kVersionLog);
  EXPECT_EQ(r.err, "");
  // Found at the first attempt: no second daemon was started (it would have
  // found this one serving and said so in the log).
  EXPECT_EQ(root.ReadFile("UserData/KadDaemon.log").find("already running"), std::string::npos);
  EXPECT_EQ(root.DaemonProcess(), daemon);

  r = root.Run({"echo", "a", "b"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "a b \nOK (0 Errors, 0 Warnings)\n");
  r = root.Run({"nosuchcommand"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kInvalidLog);
}

TEST(ProgramRunTest, OldLayoutDatabaseMovesIntoUserDataBeforeTheDaemonOpensIt) {
  InstallationRoot root;
  // An empty file is an empty database to the daemon. Start-up moves it
  // before it opens the database, so the daemon starts on the moved file.
  ASSERT_TRUE(root.WriteFile("assets.tdx", ""));
  ProcessResult r = root.Run({"version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(root.Join("assets.tdx")));
  EXPECT_TRUE(std::filesystem::exists(root.Join("UserData/assets.tdx")));
  EXPECT_NE(root.DaemonProcess(), 0u);
}

TEST(ProgramRunTest, NoDaemonMeansNoStartUp) {
  InstallationRoot root(/*withDaemon=*/false);
  std::filesystem::create_directories(root.Join("bin/DAVData"));
  const auto started = std::chrono::steady_clock::now();
  ProcessResult r = root.Run({"version"});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "- Init failed\n");
  // The daemon was given time to appear: ten pauses of a second between
  // eleven attempts (their number is checked on a fake clock, where a busy
  // machine cannot blur it).
  EXPECT_GE(elapsed, std::chrono::seconds(9));
  // Shut-down ran after the failed start-up: the personal details made at
  // start-up were written back.
  EXPECT_NE(root.ReadFile("bin/DAVData/personalDetails.txt"), "");
}

TEST(ProgramRunTest, FaultInACommandEndsTheProcessWithoutItsLog) {
  InstallationRoot root(/*withDaemon=*/true, KORVEX_FAULTY_UTIL);
  for (const char* word : {"crash", "throw"}) {
    ProcessResult r = root.Run({word});
    EXPECT_EQ(r.exitCode, 156) << word;
    EXPECT_EQ(r.out.find("OK ("), std::string::npos) << word;
  }
  // In a batch, the lines before the fault have printed their logs.
  ASSERT_TRUE(root.WriteFile("b.txt", "version\ncrash\nversion\n"));
  ProcessResult r = root.Run({At(root.Join("b.txt"))});
  EXPECT_EQ(r.exitCode, 156);
  EXPECT_EQ(r.out, kVersionLog + "\n");
}

TEST(ProgramRunTest, OutputThatCannotBeWrittenFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("bin/batch.txt", "status <kuid:1000:1>\nhelp\n"));
  const std::vector<std::vector<std::string>> commands = {
      {"printconfig", "<kuid:1000:1>"}, {"status", "<kuid:1000:1>"}, {"generatekuid"}, {"help"}, {"HELP"},
      {},  // no command word: the help, and a failure already
      {"@batch.txt"},
  };
  for (const std::vector<std::string>& args : commands) {
    const ProcessResult r = RunInto(root, args, "/dev/full");
    EXPECT_EQ(r.exitCode, 255) << Describe(args);
    EXPECT_EQ(r.err, kNoSpace) << Describe(args);
  }
  // Output that can be written is as it was.
  const ProcessResult written = RunInto(root, {"status", "<kuid:1000:1>"}, root.Join("status.txt"));
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(root.ReadFile("status.txt").rfind("+ <kuid:1000:1> : ", 0), 0u) << root.ReadFile("status.txt");
}

TEST(ProgramRunTest, OutputToAFullDiskFailsTheCommandWithTheReason) {
  InstallationRoot root;
  InstallSamples(root);
  FullDisk disk(root.Join("full"), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no small file system can be mounted here";
  disk.Fill();
  const ProcessResult r = RunInto(root, {"printconfig", "<kuid:1000:1>"}, root.Join("full/cfg.txt"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.err, kNoSpace);
}

// Reading the system's certificates takes longer than most commands do, so
// only a connection pays for it. Here the certificate file is a pipe nobody
// writes: a command that opened it would wait there until the guard ends it.
TEST(ProgramRunTest, CommandsThatMakeNoConnectionNeverReadTheSystemsCertificates) {
  InstallationRoot root;
  ASSERT_EQ(mkfifo(root.Join("certificates.pem").c_str(), 0600), 0);
  std::filesystem::create_directories(root.Join("no-certificates"));
  ASSERT_TRUE(root.WriteFile("work/one.gs", "class One\n{\n  public int F(int a) { return a + 1; }\n};\n"));
  ProcessOptions options;
  options.env = {"SSL_CERT_FILE=" + root.Join("certificates.pem"), "SSL_CERT_DIR=" + root.Join("no-certificates")};
  options.timeoutMs = 30000;  // a hang guard only
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"version"}, {"compile", root.Join("work/one.gs")}}) {
    ProcessResult r = root.Run(command, options);
    EXPECT_FALSE(r.timedOut) << command[0];
    EXPECT_EQ(r.exitCode, 0) << command[0] << ": " << r.out << r.err;
  }
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/one.gsl")));
}

// Loading and binding a library costs every start whether the command
// calls it or not: the TLS library, the texture library, the font
// libraries, the native interface of script plug-ins and the shared C++
// runtime cost a small command several times its own work. The loader's
// own account (LD_DEBUG=files) names each library a command loaded.
TEST(ProgramRunTest, ASmallCommandLoadsNoLibraryItDoesNotCall) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/one.gs", "class One\n{\n  public int F(int a) { return a + 1; }\n};\n"));
  ASSERT_EQ(root.Run({"status", "<kuid:-1:1>"}).exitCode, 255);  // the daemon runs from here on
  ProcessOptions options;
  options.env = {"LD_DEBUG=files"};
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"compile", root.Join("work/one.gs")}, {"status", "<kuid:-1:1>"}}) {
    ProcessResult r = root.Run(command, options);
    EXPECT_NE(r.err.find("file=libc.so"), std::string::npos) << "the loader's account is missing: " << r.err;
    for (const char* library :
         {"libssl", "libcrypto", "libnvtt", "libstdc++", "libfreetype", "libfontconfig", "libkorvexnativeinterface"})
      EXPECT_EQ(r.err.find(std::string("file=") + library), std::string::npos) << command[0] << " loaded " << library;
  }
}

// The loader's figure for a line of its statistics (LD_DEBUG=statistics), -1
// when the line is missing.
long LoaderFigure(const std::string& account, const std::string& label) {
  const size_t at = account.find(label + ":");
  if (at == std::string::npos) return -1;
  return std::strtol(account.c_str() + at + label.size() + 1, nullptr, 10);
}

// The loader's work at every start stays small:
// - the program's own ~9,600 pointers to itself are relocated from a packed
//   table, so the loader's count of relative relocations is the few hundred
//   of the system's libraries, not one entry of 24 bytes per pointer read;
// - the programs carry no run path (the root's modules are opened by their
//   full path), so the loader looks for the system's libraries where the
//   system keeps them, not first in the program's folder.
TEST(ProgramRunTest, TheLoaderDoesLittleWorkToStartThePrograms) {
  InstallationRoot root;
  ProcessOptions options;
  options.env = {"LD_DEBUG=libs,statistics"};
  // Words that start nothing: the loader's work is all there is.
  for (const auto& [program, word] : {std::pair<const char*, const char*>{"bin/KorvexUtil", "help"},
                                      {"bin/KadDaemon", "--help"}}) {
    ProcessResult r = RunProcess(root.Join(program), {word}, options);
    const long relative = LoaderFigure(r.err, "number of relative relocations");
    ASSERT_GE(relative, 0) << "the loader's account is missing: " << r.err;
    EXPECT_LT(relative, 2000) << program;
    ASSERT_NE(r.err.find("find library=libc.so"), std::string::npos) << "the loader's account is missing: " << r.err;
    EXPECT_EQ(r.err.find("RUNPATH"), std::string::npos) << program << ": " << r.err;
    EXPECT_EQ(r.err.find("RPATH"), std::string::npos) << program << ": " << r.err;
  }
}

// The defined functions of one symbol table of a program file (SHT_DYNSYM:
// what it exports; SHT_SYMTAB: all it has), each with the name of the
// section it lies in; empty when the file is no 64-bit ELF file.
std::vector<std::pair<std::string, std::string>> DefinedFunctions(const std::string& path, uint32_t tableType) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> functions;
  Elf64_Ehdr header;
  if (bytes.size() < sizeof header) return functions;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shoff + uint64_t{header.e_shnum} * sizeof(Elf64_Shdr) > bytes.size() || header.e_shstrndx >= header.e_shnum)
    return functions;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& sectionNames = sections[header.e_shstrndx];
  if (sectionNames.sh_offset + sectionNames.sh_size > bytes.size()) return functions;
  auto sectionName = [&](uint16_t index) {
    if (index >= sections.size() || sections[index].sh_name >= sectionNames.sh_size) return std::string();
    return std::string(bytes.c_str() + sectionNames.sh_offset + sections[index].sh_name);
  };
  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != tableType || table.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (table.sh_offset + table.sh_size > bytes.size() || strings.sh_offset + strings.sh_size > bytes.size()) break;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + table.sh_offset + at, sizeof symbol);
      if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC && symbol.st_shndx != SHN_UNDEF && symbol.st_name < strings.sh_size)
        functions.emplace_back(bytes.c_str() + strings.sh_offset + symbol.st_name, sectionName(symbol.st_shndx));
    }
  }
  return functions;
}

std::vector<std::string> ExportedFunctions(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& [name, section] : DefinedFunctions(path, SHT_DYNSYM)) names.push_back(name);
  return names;
}

// The programs export only the function the render kernel looks itself up
// by: a table of every function's name kept ~800 KB of unused code in the
// tool and gave the loader thousands of names at every start. Stack walks
// still name the program's functions (from its file's symbol table).
TEST(ProgramRunTest, TheProgramsExportOnlyWhatIsLookedUpByName) {
  InstallationRoot root;
  EXPECT_EQ(ExportedFunctions(root.Join("bin/KorvexUtil")), std::vector<std::string>{"ZunGetPlugins"});
  EXPECT_EQ(ExportedFunctions(root.Join("bin/KadDaemon")), std::vector<std::string>{});
}

// The functions a small command runs lie side by side at the start of the
// program's code (tool/StartupOrder.ld): a start then maps a few dozen pages
// of code, not two hundred spread over the whole program. The list comes
// from a profile; as the code moves on its names go stale and a start
// spreads out again, so nearly all of them must still name functions here,
// placed where the list puts them.
TEST(ProgramRunTest, TheFunctionsASmallCommandRunsLieTogether) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer tree keeps the plain order";
#endif
  InstallationRoot root;
  std::map<std::string, std::string> sectionOf;
  for (const auto& [name, section] : DefinedFunctions(root.Join("bin/KorvexUtil"), SHT_SYMTAB))
    sectionOf.emplace(name, section);
  ASSERT_FALSE(sectionOf.empty()) << "the program has no symbol table";

  std::ifstream list(std::string(KORVEX_TEST_SOURCE_DIR) + "/tool/StartupOrder.ld");
  ASSERT_TRUE(list) << "tool/StartupOrder.ld is missing";
  // A few functions of the system's static archives have no section of
  // their own to be placed by, and stay where they are.
  size_t listed = 0, placed = 0;
  std::string elsewhere;
  const std::string mark = "    *(.text.";
  for (std::string line; std::getline(list, line);) {
    if (line.compare(0, mark.size(), mark) != 0) continue;
    const std::string name = line.substr(mark.size(), line.find(' ', mark.size()) - mark.size());
    ++listed;
    const auto found = sectionOf.find(name);
    if (found != sectionOf.end() && found->second == ".text.startup.first")
      ++placed;
    else if (elsewhere.size() < 2000)
      elsewhere += " " + name + (found == sectionOf.end() ? " (gone)" : " (in " + found->second + ")");
  }
  ASSERT_GT(listed, 100u);
  EXPECT_GE(placed * 10, listed * 9) << placed << " of the " << listed
                                     << " functions listed are in place; run tool/startup-order.sh again. Not in "
                                        "place:"
                                     << elsewhere;
}

}  // namespace
