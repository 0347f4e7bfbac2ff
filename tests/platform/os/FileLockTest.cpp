#include "platform/os/FileLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The lock belongs to the open file: a second opening of the same file is
// refused at once while the first holds it, and takes it once that closes.
TEST(FileLock, OneOpenFileHoldsTheLockUntilItCloses) {
  char path[] = "/tmp/korvex-lock-XXXXXX";
  const int first = mkstemp(path);
  ASSERT_GE(first, 0);
  const int second = open(path, O_RDONLY);
  ASSERT_GE(second, 0);
  unlink(path);

  EXPECT_TRUE(OSSupport::TryLockFile(first));
  EXPECT_TRUE(OSSupport::TryLockFile(first));  // its own lock again
  errno = 0;
  EXPECT_FALSE(OSSupport::TryLockFile(second));
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(first);
  EXPECT_TRUE(OSSupport::TryLockFile(second));
  close(second);

  errno = 0;
  EXPECT_FALSE(OSSupport::TryLockFile(-1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
