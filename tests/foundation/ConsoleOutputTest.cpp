#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/files/ConsoleOutput.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

// Sends file descriptor 1 to a temporary file while it lives.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    m_saved = dup(1);
    const int fd = open(m_temp.Join("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutCapture() { Restore(); }

  std::string Text() {
    Restore();
    return m_temp.ReadFile("stdout");
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    dup2(m_saved, 1);
    close(m_saved);
    m_saved = -1;
  }

  ZunTest::ScopedTempFolder m_temp;
  int m_saved = -1;
};

// A parent's end of the console pipe: the FIFO named for this process, held
// open for reading.
class PipeReader {
 public:
  PipeReader() : m_path(ConsolePipePath()) {
    unlink(m_path.c_str());
    if (mkfifo(m_path.c_str(), 0600) == 0) m_fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~PipeReader() {
    CloseConsolePipe();
    CloseReader();
    unlink(m_path.c_str());
  }

  bool Ready() const { return m_fd >= 0; }
  void CloseReader() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // Everything written so far.
  std::string Drain() {
    std::string out;
    char chunk[256];
    pollfd p{m_fd, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      const ssize_t n = read(m_fd, chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

TEST(ConsoleOutputTest, LinesReachStandardOutputWholeAndInUtf8) {
  const std::string longText(10000, 'x');
  StdoutCapture capture;
  LogOutput("A\xE2\x80\x99");
  LogPrintA("%s", longText.c_str());
  LogPrintA("value %d of %.1f", 3, 2.5);
  LogPrintA(nullptr);
  LogPrintW(L"wide %d %ls", 7, L"caf\u00e9\u4e2d\U0001F682");
  LogPrintA("%s", "");
  EXPECT_EQ(capture.Text(), "A\xE2\x80\x99\n" + longText +
                                "\nvalue 3 of 2.5\nwide 7 caf\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x9A\x82\n\n");
}

TEST(ConsoleOutputTest, OverlongLinesAreCutAtTheLargestBuffer) {
  const std::string huge(70000, 'y');
  const std::wstring hugeWide(70000, L'z');
  StdoutCapture capture;
  LogPrintA("%s", huge.c_str());
  LogPrintW(L"%ls", hugeWide.c_str());
  EXPECT_EQ(capture.Text(), std::string(65535, 'y') + "\n" + std::string(65535, 'z') + "\n");
}

TEST(ConsoleOutputTest, ParentPipeReceivesUtf16) {
  PipeReader reader;
  ASSERT_TRUE(reader.Ready());
  ASSERT_TRUE(OpenConsolePipe());
  EXPECT_TRUE(IsConsolePipeOpen());
  StdoutCapture capture;
  LogOutput("A\xE2\x80\x99 \xD0\xBC\xF0\x9F\x9A\x82");
  EXPECT_EQ(reader.Drain(), std::string("A\0\x19\x20 \0\x3C\x04\x3D\xD8\x82\xDE\n\0", 14));
  // A line that is no UTF-8 was written in Windows-1252.
  LogOutput("A\x92");
  EXPECT_EQ(reader.Drain(), std::string("A\0\x19\x20\n\0", 6));

  // A reader that goes away hands the output back to the console.
  reader.CloseReader();
  LogOutput("after");
  EXPECT_FALSE(IsConsolePipeOpen());
  EXPECT_EQ(capture.Text(), "after\n");
}

TEST(ConsoleOutputTest, PipeWithoutAReaderOrOfTheWrongKindIsNotUsed) {
  const std::string path = ConsolePipePath();
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(OpenConsolePipe());  // nobody reads it
  unlink(path.c_str());

  FILE* plain = std::fopen(path.c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  EXPECT_FALSE(OpenConsolePipe());  // an ordinary file of that name
  unlink(path.c_str());
  EXPECT_FALSE(IsConsolePipeOpen());
}

// The pipe's folder may be shared by every user: a FIFO another user made
// first would read this process's console.
TEST(ConsoleOutputTest, PipeThatIsNotThisUsersOwnIsNotUsed) {
  const std::string path = ConsolePipePath();
  ZunTest::ScopedTempFolder elsewhere;
  const std::string target = elsewhere.Join("fifo");
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
    bool link;
  };
  const Case cases[] = {
      {"writable by others", 0602, false, false},
      {"writable by the group", 0620, false, false},
      {"another user's", 0600, true, false},
      {"a link to this user's FIFO", 0600, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && geteuid() != 0) continue;  // only root can give a FIFO away
    unlink(path.c_str());
    unlink(target.c_str());
    const std::string& fifo = c.link ? target : path;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chmod(fifo.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(fifo.c_str(), 65534, 65534), 0);
    }
    if (c.link) {
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(OpenConsolePipe());
    EXPECT_FALSE(IsConsolePipeOpen());
    close(reader);
  }
  unlink(path.c_str());
  unlink(target.c_str());

  // This user's own still serves.
  PipeReader own;
  ASSERT_TRUE(own.Ready());
  EXPECT_TRUE(OpenConsolePipe());
}

}  // namespace
