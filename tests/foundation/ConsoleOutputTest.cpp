#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/ConsoleOutput.h"
#include "foundation/Windows1252Conversion.h"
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

TEST(Windows1252ConversionTest, UnitsToBytes) {
  struct Case {
    char16_t unit;
    unsigned char byte;
  } cases[] = {
      {u'A', 'A'},      {u'\t', '\t'},  {u'\n', '\n'},  {u'\r', '\r'},  {0x0001, '?'},  {0x007F, 0x7F},
      {0x2013, 150},    {0x00AB, 171},  {0x00B0, 176},  {0x00BB, 187},  {0x2018, 145}, {0x2019, 146},
      {0x201C, 147},    {0x201D, 148},  {0x2026, 133},
      // Letters of French, German and Spanish text, and the rest of the code page.
      {0x00EF, 0xEF},   {0x00E9, 0xE9}, {0x00FC, 0xFC}, {0x00DF, 0xDF}, {0x00F1, 0xF1}, {0x00A0, 0xA0},
      {0x20AC, 0x80},   {0x201A, 0x82}, {0x201E, 0x84}, {0x2020, 0x86}, {0x2122, 0x99}, {0x0160, 0x8A},
      {0x0153, 0x9C},
      // Not in the code page.
      {0x4E2D, '?'},    {0x0100, '?'},  {0xD800, '?'},
  };
  for (const Case& c : cases) {
    const std::u16string text(1, c.unit);
    EXPECT_EQ(ConvertUTF16ToWindows1252(text), std::string(1, static_cast<char>(c.byte)))
        << "U+" << std::hex << static_cast<unsigned>(c.unit);
  }
  EXPECT_EQ(ConvertUTF16PointerToWindows1252(nullptr), "");
  EXPECT_EQ(ConvertUTF16PointerToWindows1252(u"caf\u00e9"), "caf\xe9");
}

TEST(Windows1252ConversionTest, BytesToUnits) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {65, u'A'},     {146, 0x2019}, {133, 0x2026}, {145, 0x2018}, {147, 0x201C}, {148, 0x201D},
      {150, 0x2013},  {171, 0x00AB}, {176, 0x00B0}, {187, 0x00BB}, {0x80, 0x20AC}, {0x82, 0x201A},
      {0x84, 0x201E}, {0x86, 0x2020}, {0x99, 0x2122}, {0x9C, 0x0153}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    const std::string text(1, static_cast<char>(c.byte));
    EXPECT_EQ(ConvertWindows1252ToUTF16(text), std::u16string(1, c.unit)) << static_cast<int>(c.byte);
  }
}

TEST(Windows1252ConversionTest, EveryPrintableByteSurvivesTheRoundTrip) {
  std::string all = "\t\n\r";
  for (int b = 0x20; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(ConvertUTF16ToWindows1252(ConvertWindows1252ToUTF16(all)), all);
}

TEST(ConsoleOutputTest, LinesReachStandardOutputWholeAndIn8Bits) {
  const std::string longText(10000, 'x');
  StdoutCapture capture;
  LogOutput("A\x92");
  LogPrintA("%s", longText.c_str());
  LogPrintA("value %d of %.1f", 3, 2.5);
  LogPrintA(nullptr);
  LogPrintW(L"wide %d %ls", 7, L"caf\u00e9\u4e2d");
  LogPrintA("%s", "");
  EXPECT_EQ(capture.Text(), "A\x92\n" + longText + "\nvalue 3 of 2.5\nwide 7 caf\xe9?\n\n");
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
