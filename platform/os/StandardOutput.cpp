/*
 * Replaces stdout with a stream whose writes go to descriptor 1 through WriteOut, which keeps the
 * first error in g_failure. WatchStandardOutput has to run before the output it is to watch.
 */
#include "platform/os/StandardOutput.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace OSSupport {

namespace {

std::atomic<int> g_failure{0};

ssize_t WriteOut(void*, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int none = 0;
      // The exchange succeeds only while the value is still 0, so a later error cannot replace the
      // first.
      g_failure.compare_exchange_strong(none, n < 0 ? errno : EIO);
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

void WatchStandardOutput() {
  static bool watched = false;
  if (watched) return;
  cookie_io_functions_t functions{};
  functions.write = WriteOut;
  FILE* stream = fopencookie(nullptr, "w", functions);
  if (!stream) return;
  // Text still in the old stream's buffer goes out first, so the order of the output is kept.
  std::fflush(stdout);
  std::setvbuf(stream, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
  stdout = stream;
  watched = true;
}

int FlushStandardOutput() {
  if (std::fflush(stdout) != 0) {
    int none = 0;
    g_failure.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  }
  return g_failure.load();
}

}  // namespace OSSupport
