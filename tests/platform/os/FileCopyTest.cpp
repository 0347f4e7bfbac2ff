/*
 * Checks copying between two open files inside the system, which moves up to a given number of
 * bytes and returns how many went, 0 at the end of the source or -1 with errno set.
 * CannotCopyInsideSystem then sorts the errors, telling a copy this way cannot do from a real
 * failure.
 */
#include "platform/os/FileCopy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class FileCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/korvex-copy-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }
  std::string Path(const char* name) const { return m_folder + "/" + name; }
  std::string m_folder;
};

std::string Contents(int fd) {
  std::string text(64, '\0');
  // pread leaves the file's position alone, so looking at the target does not move where the next
  // copy lands.
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

TEST_F(FileCopy, CopiesFromAnOffsetOrFromTheFilesPosition) {
  const int from = open(Path("from").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int to = open(Path("to").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  ASSERT_EQ(write(from, "0123456789", 10), 10);

  int64_t at = 2;
  ssize_t n = OSSupport::CopyInsideSystem(from, &at, to, 3);
  if (n < 0 && OSSupport::CannotCopyInsideSystem(errno)) GTEST_SKIP() << "this file system copies nothing inside";
  ASSERT_EQ(n, 3);
  // The offset passed in moves on by the bytes copied, from 2 to 5.
  EXPECT_EQ(at, 5);
  EXPECT_EQ(Contents(to), "234");

  ASSERT_EQ(lseek(from, 8, SEEK_SET), 8);
  // Only "89" is left after position 8, so asking for 100 gives 2. The target's own position has
  // advanced too, and the bytes land behind "234".
  EXPECT_EQ(OSSupport::CopyInsideSystem(from, nullptr, to, 100), 2);
  EXPECT_EQ(OSSupport::CopyInsideSystem(from, nullptr, to, 100), 0);  // the end
  EXPECT_EQ(Contents(to), "23489");
  close(from);
  close(to);
}

TEST_F(FileCopy, FailuresKeepTheirReason) {
  const int from = open(Path("from").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(from, 0);
  const int readOnly = open(Path("from").c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(OSSupport::CopyInsideSystem(from, nullptr, readOnly, 1), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(OSSupport::CannotCopyInsideSystem(EBADF));
  EXPECT_FALSE(OSSupport::CannotCopyInsideSystem(ENOSPC));
  EXPECT_TRUE(OSSupport::CannotCopyInsideSystem(EXDEV));
  close(from);
  close(readOnly);
}

}  // namespace
