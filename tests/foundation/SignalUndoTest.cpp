// Files under passing names go back when a signal ends the process. Each
// case runs in a forked child (death tests): the handlers and the watcher
// thread stay out of the test process itself.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>

#include "foundation/crash/CrashHandlers.h"
#include "foundation/files/SignalUndo.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// In the child: three changes, of which the first two are still under way
// when the signal comes: "a" under a passing name, "b.save" a temporary
// being written; "c" went under a passing name and came back.
void MakeChanges(const ZunTest::ScopedTempFolder& folder) {
  rlimit none{0, 0};  // SIGQUIT leaves no core file
  setrlimit(RLIMIT_CORE, &none);
  const std::string a = folder.Join("a"), b = folder.Join("b.save"), c = folder.Join("c");
  const auto moved = [](const std::string& from, const std::string& to) {
    return [from, to](SignalUndo::Change& undo) {
      undo.current = to;
      undo.original = from;
      return std::rename(from.c_str(), to.c_str()) == 0;
    };
  };
  if (!SignalUndo::Make(moved(a, a + ".moving"))) _exit(90);
  if (!SignalUndo::Make([&](SignalUndo::Change& undo) {
        undo.current = b;
        return std::fopen(b.c_str(), "w") != nullptr;
      }))
    _exit(91);
  const uint64_t back = SignalUndo::Make(moved(c, c + ".moving"));
  if (!back || !SignalUndo::Settle(back, [&] { return std::rename((c + ".moving").c_str(), c.c_str()) == 0; }))
    _exit(92);
}

class SignalUndoTest : public ::testing::Test {
 protected:
  SignalUndoTest() {
    EXPECT_TRUE(folder.WriteFile("a", "a"));
    EXPECT_TRUE(folder.WriteFile("c", "c"));
  }
  void ExpectUndone() {
    EXPECT_TRUE(fs::exists(folder.Join("a")));
    EXPECT_FALSE(fs::exists(folder.Join("a.moving")));
    EXPECT_FALSE(fs::exists(folder.Join("b.save")));
    EXPECT_TRUE(fs::exists(folder.Join("c")));
  }
  ZunTest::ScopedTempFolder folder;
};

TEST_F(SignalUndoTest, ASignalThatEndsTheProcessUndoesWhatIsUnderWayFirst) {
  for (const int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    EXPECT_EXIT(
        {
          MakeChanges(folder);
          raise(signalNumber);
          for (;;) pause();
        },
        ::testing::KilledBySignal(signalNumber), "");
    ExpectUndone();
  }
}

// The console guard of a command host that may end handles the signal
// itself, and undoes the changes before it ends the process.
TEST_F(SignalUndoTest, TheConsoleGuardUndoesBeforeItEnds) {
  EXPECT_EXIT(
      {
        InstallCrashAndConsoleHandlers(true);
        MakeChanges(folder);
        raise(SIGTERM);
        for (;;) pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  ExpectUndone();
}

// A signal the process ignores ends nothing, so nothing is undone.
TEST_F(SignalUndoTest, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        MakeChanges(folder);
        raise(SIGHUP);
        std::fprintf(stderr, "pending=%zu", SignalUndo::Pending());
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "pending=2");
  EXPECT_TRUE(fs::exists(folder.Join("a.moving")));
  EXPECT_TRUE(fs::exists(folder.Join("b.save")));
}

// Clearing the last words of a command that set none has nothing to guard:
// no handler and no watcher thread are set up for it. Words are.
TEST_F(SignalUndoTest, OnlyWordsToSayInstallTheHandlers) {
  EXPECT_EXIT(
      {
        const auto handled = [] {
          struct sigaction now{};
          sigaction(SIGTERM, nullptr, &now);
          return now.sa_handler != SIG_DFL;
        };
        SignalUndo::SetLastWords(std::string());
        const bool afterNone = handled();
        SignalUndo::SetLastWords("- interrupted");
        std::fprintf(stderr, "none=%d words=%d", afterNone ? 1 : 0, handled() ? 1 : 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "none=0 words=1");
}

}  // namespace
