// The whole run of the tool in a fresh installation root: start-up with the
// daemon (already running, started on demand, or missing), one command, a
// batch file, and a command that fails inside the guard.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/e2e/InstallationRoot.h"
#include "tests/support/Fixture.h"

namespace {

const std::string kVersionLog = "Build 45607\nOK (0 Errors, 0 Warnings)\n";
// "@" and the batch file's path: the argument that runs it.
std::string At(const std::string& path) { return std::string("@").append(path); }

const std::string kInvalidArgument =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n";
const std::string kOneError = "OK (1 Errors, 0 Warnings)\n";
const std::string kInvalidLog = kInvalidArgument + kOneError;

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

TEST(ProgramRunTest, BatchRunsEveryLineWithItsOwnLogAndFailsWhenOneFails) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/batch.txt", "version\r\n\"bogus\" \"x y\"\n"));
  // Started from the folder that holds the batch file: a relative name not
  // found beside the program is taken from there.
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  ProcessResult r = root.Run({"@batch.txt"}, inWork);
  EXPECT_EQ(r.exitCode, 255) << r.err;
  EXPECT_EQ(r.out, kVersionLog + "\n" + kInvalidArgument + "; <NULL> : Line 2 of the batch file 'batch.txt'.\n" +
                       kOneError + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_NE(root.DaemonProcess(), 0u);  // started on demand

  ASSERT_TRUE(root.WriteFile("work/good.txt", "echo one\n \n\recho  two"));
  r = root.Run({At(root.Join("work/good.txt"))});
  EXPECT_EQ(r.exitCode, 255);  // the line of one blank runs with an empty word
  ASSERT_TRUE(root.WriteFile("work/good.txt", "echo one\n\necho \"two  words\""));
  r = root.Run({At(root.Join("work/good.txt"))});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "one \nOK (0 Errors, 0 Warnings)\n\n" "two  words \nOK (0 Errors, 0 Warnings)\n\n");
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

TEST(ProgramRunTest, OverlongBatchLineIsReportedAndNotRunInPieces) {
  InstallationRoot root;
  const std::string longLine = std::string("echo ").append(600, 'x');
  ASSERT_TRUE(root.WriteFile("long.txt", longLine + "\nversion\n"));
  ProcessResult r = root.Run({At(root.Join("long.txt"))});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <NULL> : Batch line 1 of '" + root.Join("long.txt") +
                       "' is longer than 511 characters; it was not run.\n" + kOneError + "\n" + kVersionLog + "\n");
  // A line that just fits runs whole.
  const std::string fits = std::string("echo ").append(506, 'y');
  ASSERT_TRUE(root.WriteFile("fits.txt", fits + "\r\n"));
  r = root.Run({At(root.Join("fits.txt"))});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(506, 'y') + " \nOK (0 Errors, 0 Warnings)\n\n");
}

// A stray NUL byte ends the text of its own line; the line after it is
// still a line of its own.
TEST(ProgramRunTest, NulByteInABatchLineDoesNotSwallowTheNextLine) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("nul.txt", std::string("echo a\0b c\nversion\n", 19)));
  const ProcessResult r = root.Run({At(root.Join("nul.txt"))});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, "a \nOK (0 Errors, 0 Warnings)\n\n" + kVersionLog + "\n");
}

// A batch file that is a pipe has no length to tell its end by: it ends
// when its last line has been read, and that is no failure.
TEST(ProgramRunTest, BatchReadFromAPipeEndsAfterItsLastLine) {
  InstallationRoot root;
  for (const std::string input : {"version\necho x\n", "version\necho x"}) {
    ProcessOptions piped;
    piped.input = input;
    const ProcessResult r = root.Run({"@/dev/stdin"}, piped);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kVersionLog + "\nx \nOK (0 Errors, 0 Warnings)\n\n");
  }
  // Nothing at all runs as the one empty line an empty file runs.
  ProcessOptions empty;
  const ProcessResult r = root.Run({"@/dev/stdin"}, empty);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, kInvalidArgument + "; <NULL> : The batch file '/dev/stdin' is empty.\n" + kOneError + "\n");
  EXPECT_EQ(r.err, "");
}

// A line too long to run costs no more memory than one that fits, however
// long it is (a file given by mistake may hold no line end at all).
TEST(ProgramRunTest, OverlongBatchLineIsReadInBoundedMemory) {
  InstallationRoot root;
  constexpr size_t kLine = size_t{192} << 20;
  {
    std::ofstream out(root.Join("huge.txt"), std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (size_t written = 0; written < kLine; written += block.size()) out << block;
    out << "\nversion\n";
    ASSERT_TRUE(out.flush());
  }
  const ProcessResult r = root.Run({At(root.Join("huge.txt"))});
  std::filesystem::remove(root.Join("huge.txt"));
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "- <NULL> : Batch line 1 of '" + root.Join("huge.txt") +
                       "' is longer than 511 characters; it was not run.\n" + kOneError + "\n" + kVersionLog + "\n");
  // The tool's own peak, whatever other tests of this process started before.
  EXPECT_LT(static_cast<size_t>(r.peakKilobytes) * 1024, kLine / 2) << "kilobytes: " << r.peakKilobytes;
}

TEST(ProgramRunTest, MissingBatchFileIsNamedOnTheErrorStream) {
  InstallationRoot root;
  ProcessResult r = root.Run({"@nothere.txt"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "-The file \"nothere.txt\" does not exist, please specify a valid filename\n");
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
// libraries and the shared C++ runtime cost a small command several times
// its own work. The loader's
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
    for (const char* library : {"libssl", "libcrypto", "libnvtt", "libstdc++", "libfreetype", "libfontconfig"})
      EXPECT_EQ(r.err.find(std::string("file=") + library), std::string::npos) << command[0] << " loaded " << library;
  }
}

}  // namespace
