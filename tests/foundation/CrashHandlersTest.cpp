// Each case that arms the handlers runs in a forked child (death tests), so
// the handlers, the flags and the once-per-process report stay out of the
// test process itself.

#include <gtest/gtest.h>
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

#include "foundation/CrashHandlers.h"
#include "foundation/StackWalk.h"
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

// Waits (in the child) until the console guard has logged the event.
void WaitForLine(const ZunTest::ScopedLogCapture& log, const std::string& text) {
  for (int i = 0; i < 5000 && !log.Contains(text); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

TEST_F(CrashHandlersTest, InterruptIsSwallowedAndRequestsTheClose) {
  EXPECT_EXIT(
      {
        ZunTest::ScopedLogCapture log;
        InstallCrashAndConsoleHandlers(false);
        bool before = WasConsoleCloseRequested();
        raise(SIGINT);
        WaitForLine(log, "CtrlType=0");
        std::fprintf(stderr, "before=%d after=%d armed=%d logged=%d", before, WasConsoleCloseRequested(),
                     AreCrashHandlersArmed(), log.Contains("Console Window event handler called for CtrlType=0"));
        std::fflush(stderr);
        DisarmCrashHandlers();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "before=0 after=1 armed=1 logged=1");
}

TEST_F(CrashHandlersTest, CloseSignalIsHeldUntilDisarmed) {
  EXPECT_EXIT(
      {
        ZunTest::ScopedLogCapture log;
        InstallCrashAndConsoleHandlers(false);
        raise(SIGTERM);
        WaitForLine(log, "CtrlType=6");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a release would have ended us by now
        std::fprintf(stderr, "held requested=%d", WasConsoleCloseRequested());
        std::fflush(stderr);
        DisarmCrashHandlers();
        for (;;) pause();
      },
      ::testing::KilledBySignal(SIGTERM), "held requested=1");
}

TEST_F(CrashHandlersTest, WithExitAllowedSignalsEndTheProcessUnreported) {
  for (int signalNumber : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    ZunTest::ScopedTempFolder folder;
    EXPECT_EXIT(
        {
          PrepareChild(folder.Path());
          InstallCrashAndConsoleHandlers(true);
          raise(signalNumber);
          for (;;) pause();
        },
        ::testing::KilledBySignal(signalNumber), "");
    EXPECT_TRUE(FilesIn(folder.Path()).empty());
  }
}

TEST(StackWalkTest, LogCallStackNamesTheCallingFunction) {
  ZunTest::ScopedLogCapture log;
  KorvexStackTestCaller();
  std::vector<ZunTest::ScopedLogCapture::Line> lines = log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].text.rfind("callstack: ", 0), 0u);
  EXPECT_LT(lines[0].text.size(), 511u + 12u);
  bool named = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text.rfind("  ", 0), 0u) << lines[i].text;
    EXPECT_NE(lines[i].text.find(" [<unknown>:-1]"), std::string::npos) << lines[i].text;
    if (lines[i].text.find(" KorvexStackTestCaller ") != std::string::npos) named = true;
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
