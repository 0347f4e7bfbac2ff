// Each case that arms the handlers runs in a forked child (death tests), so
// the handlers, the flags and the once-per-process report stay out of the
// test process itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/crash/CrashHandlers.h"
#include "foundation/files/LogFileWriter.h"
#include "foundation/crash/StackWalk.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/testkit/LogCapture.h"
#include "platform/zun/testkit/TempFolder.h"

extern "C" __attribute__((noinline)) void KorvexCrashTestFaultingFunction() {
  raise(SIGSEGV);
  // Keeps this frame on the stack: no tail call into raise.
  asm volatile("" ::: "memory");
}

extern "C" __attribute__((noinline)) void KorvexStackTestCaller() {
  LogCallStack();
  asm volatile("" ::: "memory");
}

namespace {

constexpr const char* kReportName = "Korvex-45607.dmp";

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// In the child: no core file, and the temporary folder as working folder.
void PrepareChild(const std::string& folder) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  if (chdir(folder.c_str()) != 0) _exit(99);
}

// Sends standard output, where the log output goes, into a pipe while it
// lives, so the test can read the lines.
class StdoutPipe {
 public:
  StdoutPipe() {
    std::fflush(stdout);
    if (pipe2(m_ends, O_CLOEXEC) != 0) return;
    fcntl(m_ends[0], F_SETFL, O_NONBLOCK);
    m_saved = dup(1);
    dup2(m_ends[1], 1);
  }
  ~StdoutPipe() {
    std::fflush(stdout);
    if (m_saved >= 0) dup2(m_saved, 1);
    for (int fd : {m_saved, m_ends[0], m_ends[1]})
      if (fd >= 0) close(fd);
  }

  // Reads until the text has arrived (for at most about 5 s); true when it did.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 500 && Text().find(text) == std::string::npos; ++i) {
      pollfd wait{m_ends[0], POLLIN, 0};
      poll(&wait, 1, 10);
    }
    return m_text.find(text) != std::string::npos;
  }
  // Everything that arrived so far.
  const std::string& Text() {
    std::fflush(stdout);
    char buffer[4096];
    ssize_t n;
    while ((n = read(m_ends[0], buffer, sizeof(buffer))) > 0) m_text.append(buffer, static_cast<size_t>(n));
    return m_text;
  }

 private:
  int m_ends[2] = {-1, -1};
  int m_saved = -1;
  std::string m_text;
};

// Waits until the log has taken a line holding the text (the console guard
// logs from its own thread); true when it did.
bool WaitForLogLine(const ZunTest::ScopedLogCapture& log, const std::string& text) {
  for (int i = 0; i < 3000 && !log.Contains(text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return log.Contains(text);
}

// Passes each log line on to the error stream, which a death test reads.
class LogToStderr : public Zun::LogSink {
 public:
  LogToStderr() : m_previous(Zun::Log::SetSink(this)) {}
  ~LogToStderr() override { Zun::Log::SetSink(m_previous); }
  void Write(const char*, int, const char* text) override { std::fprintf(stderr, "%s\n", text); }

 private:
  Zun::LogSink* m_previous;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class CrashHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }

  ZunTest::ScopedTempFolder m_folder;
};

TEST_F(CrashHandlersTest, FatalSignalWritesAReportNamingTheFaultingFunction) {
  EXPECT_EXIT(
      {
        PrepareChild(m_folder.Path());
        InstallCrashAndConsoleHandlers(false);
        KorvexCrashTestFaultingFunction();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  ASSERT_EQ(FilesIn(m_folder.Path()), std::vector<std::string>{kReportName});
  std::string report = m_folder.ReadFile(kReportName);
  EXPECT_NE(report.find("SIGSEGV"), std::string::npos) << report;
  EXPECT_NE(report.find("KorvexCrashTestFaultingFunction"), std::string::npos) << report;
}

TEST_F(CrashHandlersTest, AnExistingReportIsKeptAndTheNextNameIsUsed) {
  ASSERT_TRUE(m_folder.WriteFile(kReportName, "earlier"));
  EXPECT_EXIT(
      {
        PrepareChild(m_folder.Path());
        InstallCrashAndConsoleHandlers(false);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(FilesIn(m_folder.Path()), (std::vector<std::string>{kReportName, "Korvex-45607_2.dmp"}));
  EXPECT_EQ(m_folder.ReadFile(kReportName), "earlier");
  EXPECT_NE(m_folder.ReadFile("Korvex-45607_2.dmp").find("SIGABRT"), std::string::npos);
}

TEST_F(CrashHandlersTest, OnlyTheFirstReportOfAProcessIsWritten) {
  EXPECT_EXIT(
      {
        PrepareChild(m_folder.Path());
        int first = WriteCrashDump(SIGSEGV, nullptr);
        int second = WriteCrashDump(SIGBUS, nullptr);
        std::fprintf(stderr, "%d %d", first, second);
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "1 1");
  ASSERT_EQ(FilesIn(m_folder.Path()), std::vector<std::string>{kReportName});
  EXPECT_NE(m_folder.ReadFile(kReportName).find("SIGSEGV"), std::string::npos);
}

TEST_F(CrashHandlersTest, ExitWhileArmedIsReportedAndKeepsItsCode) {
  struct Case {
    const char* why;
    bool disarm;
    bool quickExit;  // ends without exit-time functions, as the program's normal end does
    bool reported;
  };
  const Case cases[] = {
      {"armed exit", false, false, true},
      {"disarmed first", true, false, false},
      {"ended without exit-time functions", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ZunTest::ScopedTempFolder folder;
    EXPECT_EXIT(
        {
          PrepareChild(folder.Path());
          InstallCrashAndConsoleHandlers(false);
          if (c.disarm) DisarmCrashHandlers();
          if (c.quickExit) _exit(3);
          std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
    std::vector<std::string> files = FilesIn(folder.Path());
    EXPECT_EQ(files.size(), c.reported ? 1u : 0u);
    if (c.reported && !files.empty()) {
      EXPECT_NE(folder.ReadFile(files[0]).find("exited while the crash handlers were armed"), std::string::npos);
    }
  }
}

TEST_F(CrashHandlersTest, InterruptAndBreakAreSwallowedAndRequestTheClose) {
  struct Case {
    int signalNumber;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, "Console Window event handler called for CtrlType=0"},
      {SIGQUIT, "Console Window event handler called for CtrlType=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EXIT(
        {
          StdoutPipe out;
          ZunTest::ScopedLogCapture log;
          InstallCrashAndConsoleHandlers(false);
          bool before = WasConsoleCloseRequested();
          raise(c.signalNumber);
          bool logged = WaitForLogLine(log, c.line);
          // The note is the log's alone: standard output carries only what the host prints.
          const bool printed = out.Text().find("CtrlType") != std::string::npos;
          std::fprintf(stderr, "before=%d after=%d armed=%d logged=%d printed=%d", before, WasConsoleCloseRequested(),
                       AreCrashHandlersArmed(), logged, printed);
          std::fflush(stderr);
          DisarmCrashHandlers();
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "before=0 after=1 armed=1 logged=1 printed=0");
  }
}

// A close only asks the host to stop: the host still shuts down and ends
// as it always does, its summary written.
TEST_F(CrashHandlersTest, CloseSignalsOnlyAskTheHostToStop) {
  for (const int signalNumber : {SIGHUP, SIGTERM}) {
    EXPECT_EXIT(
        {
          StdoutPipe out;
          ZunTest::ScopedLogCapture log;
          InstallCrashAndConsoleHandlers(false);
          raise(signalNumber);
          const bool logged = WaitForLogLine(log, signalNumber == SIGHUP
                                                      ? "Console Window event handler called for CtrlType=2"
                                                      : "Console Window event handler called for CtrlType=6");
          DisarmCrashHandlers();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // an ending by the signal would come now
          const bool printed = out.Text().find("CtrlType") != std::string::npos;
          std::fprintf(stderr, "stopped logged=%d requested=%d printed=%d", logged, WasConsoleCloseRequested(),
                       printed);
          std::fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "stopped logged=1 requested=1 printed=0");
  }
}

// The host disarms the guard as soon as it sees the close request, and then
// writes its summary and ends: the event it received is told by then.
TEST_F(CrashHandlersTest, AnEventReceivedIsToldBeforeDisarmingReturns) {
  for (const int signalNumber : {SIGINT, SIGHUP, SIGTERM}) {
    EXPECT_EXIT(
        {
          ZunTest::ScopedLogCapture log;
          InstallCrashAndConsoleHandlers(false);
          raise(signalNumber);
          DisarmCrashHandlers();
          const bool told = log.Contains("Console Window event handler called");
          std::fprintf(stderr, "told=%d", told);
          std::fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "told=1");
  }
}

TEST_F(CrashHandlersTest, WithExitAllowedSignalsEndTheProcessUnreported) {
  struct Case {
    int signalNumber;
    const char* line;
  };
  const Case cases[] = {
      {SIGINT, "CtrlType=0"},
      {SIGHUP, "CtrlType=2"},
      {SIGTERM, "CtrlType=6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ZunTest::ScopedTempFolder folder;
    EXPECT_EXIT(
        {
          PrepareChild(folder.Path());
          static LogToStderr log;  // the log line joins what the test reads
          InstallCrashAndConsoleHandlers(true);
          raise(c.signalNumber);
          for (;;) pause();
        },
        ::testing::KilledBySignal(c.signalNumber), c.line);
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
  }
}

TEST_F(CrashHandlersTest, ReportGoesToTheLogFolderOfTheSettings) {
  EXPECT_EXIT(
      {
        PrepareChild(m_folder.Path());
        GetLogFileSettings().defaultFolder = u"dumps\\crash";
        InstallCrashAndConsoleHandlers(false);
        raise(SIGBUS);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_NE(m_folder.ReadFile("dumps/crash/Korvex-45607.dmp").find("SIGBUS"), std::string::npos);
}

// The report's folder is named in the log as it is on disk, in UTF-8.
TEST_F(CrashHandlersTest, ExitReportIsNotedInALogFile) {
  EXPECT_EXIT(
      {
        PrepareChild(m_folder.Path());
        dup2(open("/dev/null", O_WRONLY), 1);  // the lines are read from the log file
        GetLogFileSettings().defaultFolder = u"\u043E\u0442\u0447\u0451\u0442\u044B caf\u00E9";
        LogFileWriter writer(u"logs", u"run.log");
        writer.SetEnabled(true);
        SetLogFileWriter(&writer);
        InstallCrashAndConsoleHandlers(false);
        std::exit(5);
      },
      ::testing::ExitedWithCode(5), "");
  const std::string folder = "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82\xD1\x8B caf\xC3\xA9/";
  EXPECT_NE(m_folder.ReadFile(folder + kReportName).find("reason: "), std::string::npos);
  std::string log = m_folder.ReadFile("logs/run.log");
  EXPECT_NE(log.find("CreateMiniDump: " + folder + kReportName), std::string::npos) << log;
  EXPECT_NE(log.find("callstack: "), std::string::npos) << log;
}

TEST(StackWalkTest, LogCallStackNamesTheCallingFunction) {
  std::vector<std::string> lines;
  {
    StdoutPipe out;
    KorvexStackTestCaller();
    lines = Lines(out.Text());
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("callstack: ", 0), 0u);
  EXPECT_LT(lines[0].size(), std::string("callstack: ").size() + 511u);
  bool named = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" [<unknown>:-1]"), std::string::npos) << lines[i];
    if (lines[i].find(" KorvexStackTestCaller ") != std::string::npos) named = true;
  }
  EXPECT_TRUE(named);
}

TEST(StackWalkTest, WalkIsBoundedAndAddressesResolveToModules) {
  StackFrameList frames;
  WalkStack(frames, 2);
  EXPECT_EQ(frames.count, 2u);
  WalkStack(frames);
  ASSERT_GT(frames.count, 0u);
  StackFrameRecord record;
  EXPECT_TRUE(ResolveFrame(frames.addresses[0], record));
  EXPECT_FALSE(record.module.IsEmpty());
  StackFrameRecord nowhere;
  EXPECT_FALSE(ResolveFrame(0, nowhere));
  EXPECT_STREQ(nowhere.file.c_str(), "<unknown>");
  EXPECT_EQ(nowhere.line, -1);
}

}  // namespace
