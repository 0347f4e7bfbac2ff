/*
 * Checks what the log file helpers, the log writer, the data buffer file and the owner-tracking
 * mutex leave behind, mostly by reading real files back. The folder tests run inside a temporary
 * folder made the current one, so relative names given to the tested code and paths built through
 * temp meet in the same place. Log settings are shared by the whole process and changed through a
 * reference, which is why the fixture resets them before a test and restores them after it. The
 * mutex test uses no folder and drives two threads instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/files/ConsoleOutput.h"
#include "foundation/files/LogFileWriter.h"
#include "foundation/files/OSException.h"
#include "foundation/files/OSMutexLock.h"
#include "foundation/files/QarnDataBuffer.h"
#include "foundation/files/WidePaths.h"
#include "platform/os/LastError.h"
#include "platform/zun/testkit/FakeClock.h"
#include "platform/zun/testkit/TempFolder.h"

namespace {

// Widens byte by byte, so it suits ASCII only; each byte of a longer UTF-8 sequence would become a
// code unit of its own.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Runs the test in a fresh folder with default log settings.
class LogFolderTest : public ::testing::Test {
 protected:
  LogFolderTest() : saved(GetLogFileSettings()), cwd(std::filesystem::current_path()) {
    std::filesystem::current_path(temp.Path());
    GetLogFileSettings() = LogFileSettings();
  }
  ~LogFolderTest() override {
    // Members are destroyed after this body, so the process has left the temporary folder by the
    // time temp goes.
    std::filesystem::current_path(cwd);
    GetLogFileSettings() = saved;
  }

  bool IsFolder(const std::string& relative) const { return std::filesystem::is_directory(temp.Join(relative)); }

  ZunTest::ScopedTempFolder temp;
  LogFileSettings saved;
  std::filesystem::path cwd;
};

TEST_F(LogFolderTest, MakeDirectoryMakesEveryMissingLevel) {
  // Both kinds of slash separate levels, and the trailing one adds no further level.
  EXPECT_TRUE(MakeDirectory(u"one/two\\three/"));
  EXPECT_TRUE(IsFolder("one/two/three"));
  EXPECT_TRUE(MakeDirectory(u"one/two"));  // an existing folder is fine
  EXPECT_TRUE(MakeDirectory(Wide(temp.Join("abs/x"))));
  EXPECT_TRUE(IsFolder("abs/x"));
  EXPECT_FALSE(MakeDirectory(u""));
}

TEST_F(LogFolderTest, MakeDirectoryOnAFileFailsWithFileExists) {
  ASSERT_TRUE(temp.WriteFile("plain", "x"));
  // Cleared before each call, since the second check could otherwise pass on the error left by the
  // first.
  OSSupport::SetLastError(0);
  EXPECT_FALSE(MakeDirectory(u"plain"));
  EXPECT_EQ(OSSupport::GetLastError(), OSSupport::kErrorFileExists);
  OSSupport::SetLastError(0);
  // Here the file stands in the middle of the path rather than at its end, with the same error
  // expected.
  EXPECT_FALSE(MakeDirectory(u"plain/below"));
  EXPECT_EQ(OSSupport::GetLastError(), OSSupport::kErrorFileExists);
}

TEST_F(LogFolderTest, WidePathsReachTheDiskAsUtf8) {
  ASSERT_TRUE(MakeDirectory(u"caf\u00e9"));
  // U+00E9 is one UTF-16 unit but the two UTF-8 bytes C3 A9, so the narrow name proves the
  // conversion.
  EXPECT_TRUE(IsFolder("caf\xC3\xA9"));
  EXPECT_TRUE(WidePathExists(u"caf\u00e9"));
  ASSERT_TRUE(temp.WriteFile("gone.txt", "x"));
  EXPECT_TRUE(DeleteFileByWidePath(u"gone.txt"));
  EXPECT_FALSE(WidePathExists(u"gone.txt"));
  EXPECT_FALSE(DeleteFileByWidePath(u"gone.txt"));
}

TEST_F(LogFolderTest, LogFileNamesAreNumberedUnlessOverwriting) {
  std::u16string path;
  // The call creates the folder but not the file, so the test writes each file itself to make the
  // name taken. Numbering starts at 2 and goes before the extension.
  MakeLogFileName(u"logs\\crash", u"Korvex-45607.dmp", path);
  EXPECT_EQ(path, u"logs/crash/Korvex-45607.dmp");
  EXPECT_TRUE(IsFolder("logs/crash"));
  ASSERT_TRUE(temp.WriteFile("logs/crash/Korvex-45607.dmp", "1"));
  MakeLogFileName(u"logs/crash", u"Korvex-45607.dmp", path);
  EXPECT_EQ(path, u"logs/crash/Korvex-45607_2.dmp");
  ASSERT_TRUE(temp.WriteFile("logs/crash/Korvex-45607_2.dmp", "2"));
  MakeLogFileName(u"logs/crash", u"Korvex-45607.dmp", path);
  EXPECT_EQ(path, u"logs/crash/Korvex-45607_3.dmp");

  // With the default settings the file lands in the current folder.
  ASSERT_TRUE(temp.WriteFile("plain", "x"));
  // A null folder adds no prefix, and a name without an extension takes its number at the end.
  MakeLogFileName(nullptr, u"plain", path);
  EXPECT_EQ(path, u"plain_2");

  GetLogFileSettings().overwrite = true;
  GetLogFileSettings().rootFolder = Wide(temp.Path());
  // Overwriting keeps the plain name and removes the earlier file while the name is being made.
  // The root and the folder's leading slash join without doubling the separator.
  MakeLogFileName(u"/logs/crash", u"Korvex-45607.dmp", path);
  EXPECT_EQ(path, Wide(temp.Path()) + u"/logs/crash/Korvex-45607.dmp");
  EXPECT_FALSE(std::filesystem::exists(temp.Join("logs/crash/Korvex-45607.dmp")));
}

TEST_F(LogFolderTest, RepeatedLinesAreCountedNotWritten) {
  LogFileWriter writer(u"", u"session.log");
  writer.SetEnabled(true);
  const std::string line = "same line\r\n";
  // The first line is written and the next two only counted. The count of 2 reaches the file when
  // a different line arrives.
  for (int i = 0; i < 3; ++i) writer.WriteLine(line.c_str(), line.size());
  writer.WriteLine("other\r\n", 7);
  writer.WriteLine("other\r\n", 7);
  // No later line follows the repeated "other", so closing is what writes its pending count.
  writer.Close();
  EXPECT_EQ(writer.Path(), u"session.log");
  EXPECT_EQ(temp.ReadFile("session.log"), "\r\nsame line\r\n[2 lines suppressed]\r\nother\r\n[1 lines suppressed]\r\n");
}

TEST_F(LogFolderTest, FlushedWriterWritesEveryLine) {
  LogFileWriter writer(u"", u"flushed.log");
  writer.SetEnabled(true);
  // Called before the first line, this turns off the counting of repeats and lets the file be read
  // while the writer is still open.
  writer.FlushAndSync();
  writer.WriteLine("a\r\n", 3);
  writer.WriteLine("a\r\n", 3);
  EXPECT_EQ(temp.ReadFile("flushed.log"), "\r\na\r\na\r\n");
}

TEST_F(LogFolderTest, DisabledWriterWritesNothing) {
  LogFileWriter writer(u"", u"off.log");
  // A writer starts disabled, so without SetEnabled neither a line nor Open creates the file.
  writer.WriteLine("a\r\n", 3);
  EXPECT_FALSE(writer.Open());
  EXPECT_FALSE(std::filesystem::exists(temp.Join("off.log")));
}

TEST_F(LogFolderTest, EachWriterTakesAFreshFile) {
  ASSERT_TRUE(temp.WriteFile("run.log", "earlier run"));
  LogFileWriter writer(u"", u"run.log");
  writer.SetEnabled(true);
  writer.WriteLine("now\r\n", 5);
  writer.Close();
  EXPECT_EQ(writer.Path(), u"run_2.log");
  EXPECT_EQ(temp.ReadFile("run.log"), "earlier run");
  EXPECT_EQ(temp.ReadFile("run_2.log"), "\r\nnow\r\n");
}

TEST_F(LogFolderTest, ConsoleLinesAlsoReachTheInstalledWriter) {
  LogFileWriter writer(u"", u"console.log");
  writer.SetEnabled(true);
  // The writer is a local object, so the previous one must be put back before this one goes out of
  // scope.
  LogFileWriter* previous = SetLogFileWriter(&writer);
  testing::internal::CaptureStdout();
  LogOutput("first");
  LogPrintA("second %d", 2);
  // The console gets a bare newline where the file gets a carriage return as well.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nsecond 2\n");
  SetLogFileWriter(previous);
  writer.Close();
  EXPECT_EQ(temp.ReadFile("console.log"), "\r\nfirst\r\nsecond 2\r\n");
}

TEST_F(LogFolderTest, TimeStampsCountFromTheBaseDate) {
  ZunTest::ScopedFakeClock clock(0);
  LogFileSettings& settings = GetLogFileSettings();
  // The base date is written as year, month, day; midnightSeconds is the clock reading at that
  // day's midnight.
  settings.baseDate = 20240228;
  settings.midnightSeconds = 100.0;
  // One day and 1 h 1 min 1.25 s after that midnight.
  clock.SetMs(static_cast<uint64_t>((100.0 + 86400.0 + 3661.25) * 1000));
  // The clock reads 90161.25 s; less 100 that is one day and 3661.25 s, so 28 February becomes the
  // 29th of a leap year at 01:01:01.25.
  EXPECT_EQ(FormatLogTimeStamp(), "24.02.29  01:01:01.25| ");
  clock.Advance(86400ull * 1000);
  EXPECT_EQ(FormatLogTimeStamp(), "24.03.01  01:01:01.25| ");

  settings.timeStamp = true;
  LogFileWriter writer(u"", u"stamped.log");
  writer.SetEnabled(true);
  writer.WriteLine("x\r\n", 3);
  writer.WriteLine("x\r\n", 3);
  writer.WriteLine("y\r\n", 3);
  writer.Close();
  // The count line gets a stamp too, while the blank line that opens the file does not. The fake
  // clock stands still, so the stamps are equal.
  EXPECT_EQ(temp.ReadFile("stamped.log"),
            "\r\n24.03.01  01:01:01.25| x\r\n24.03.01  01:01:01.25| [1 lines suppressed]\r\n"
            "24.03.01  01:01:01.25| y\r\n");
}

TEST_F(LogFolderTest, DataBufferFileModes) {
  {
    QarnDataBufferFile created(u"data.bin", QarnDataBufferFile::kCreate);
    ASSERT_TRUE(created.IsOpen());
    EXPECT_EQ(created.Write("abcdef", 6), QarnDataBuffer::kOk);
    EXPECT_EQ(created.Length(), 6u);
    char c;
    EXPECT_EQ(created.Read(&c, 1), QarnDataBuffer::kWrongMode);
    EXPECT_EQ(created.Write("", 0), QarnDataBuffer::kOk);
  }
  {
    QarnDataBufferFile reading(u"data.bin", QarnDataBufferFile::kReadOnly);
    EXPECT_EQ(reading.Length(), 6u);
    char text[8] = {};
    EXPECT_EQ(reading.Read(text, 4), QarnDataBuffer::kOk);
    EXPECT_STREQ(text, "abcd");
    // Four of the six bytes are already read, so a request for four more finds only two.
    EXPECT_EQ(reading.Read(text, 4), QarnDataBuffer::kShort);
    EXPECT_EQ(reading.Write("x", 1), QarnDataBuffer::kWrongMode);
  }
  {
    QarnDataBufferFile updating(u"data.bin", QarnDataBufferFile::kUpdate);
    // Reads and writes share one position: "XY" at 2 gives abXYef and moves it to 4, the read
    // returns 'e', and the cut to 5 drops the 'f'.
    EXPECT_EQ(updating.Seek(2), QarnDataBuffer::kOk);
    EXPECT_EQ(updating.Write("XY", 2), QarnDataBuffer::kOk);
    char c = 0;
    EXPECT_EQ(updating.Read(&c, 1), QarnDataBuffer::kOk);
    EXPECT_EQ(c, 'e');
    EXPECT_EQ(updating.SetLength(5), QarnDataBuffer::kOk);
    EXPECT_EQ(updating.Flush(), QarnDataBuffer::kOk);
  }
  EXPECT_EQ(temp.ReadFile("data.bin"), "abXYe");

  // Plain update mode does not create a missing file, unlike kUpdateOrCreate below.
  QarnDataBufferFile missing(u"missing.bin", QarnDataBufferFile::kUpdate);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Write("x", 1), QarnDataBuffer::kNoFile);
  QarnDataBufferFile made(u"made.bin", QarnDataBufferFile::kUpdateOrCreate);
  EXPECT_TRUE(made.IsOpen());

  testing::internal::CaptureStdout();
  QarnDataBufferFile unknown(u"data.bin", 9);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "QarnDataBufferFile> unknown access mode 9\n");
  EXPECT_FALSE(unknown.IsOpen());
}

TEST(OSMutexLockTest, OwnerMayRelockAndOnlyTheOwnerMayRelease) {
  OS::MutexLock lock;
  lock.Lock();
  // Locks by the owner nest, so two releases are needed before another thread can enter.
  lock.Lock();
  std::atomic<bool> taken{false};
  std::string message;
  // The failed release must leave the lock held, so this thread then blocks in Lock. The message
  // is read only after the join.
  std::thread other([&] {
    try {
      lock.Unlock();
    } catch (const OSException& e) {
      message = e.what();
    }
    lock.Lock();
    taken = true;
    lock.Unlock();
  });
  lock.Unlock();
  EXPECT_FALSE(taken.load());  // still held once
  lock.Unlock();
  other.join();
  EXPECT_TRUE(taken.load());
  EXPECT_EQ(message, "Failed to release the mutex");
  // With no owner left, a release throws just as one by the wrong thread does.
  EXPECT_THROW(lock.Unlock(), OSException);
  EXPECT_EQ(OSSupport::GetLastError(), OSSupport::kErrorNotOwner);
}

}  // namespace
