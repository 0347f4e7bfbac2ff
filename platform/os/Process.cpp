#include "platform/os/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace OSSupport {

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

uint32_t GetProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

bool IsProcessAlive(uint32_t processId) {
  if (processId == 0 || processId > 0x7FFFFFFFu) return false;
  if (kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM) return false;
  // An ended process stays in the table until its parent collects it, which
  // for an orphan may be seconds later: it answers signals but runs no more.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", processId);
  // One read takes the whole line: the kernel makes it at once.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char line[512];
  ssize_t n;
  do {
    n = read(fd, line, sizeof line - 1);
  } while (n < 0 && errno == EINTR);
  close(fd);
  line[n > 0 ? n : 0] = '\0';
  // The state follows the command name, which is in parentheses and may
  // itself hold any character.
  const char* end = std::strrchr(line, ')');
  return !(end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X'));
}

namespace {

// Empty when the link cannot be read.
std::string ReadExecutableLink() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0) return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    if (buffer.size() >= (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool GetExecutablePath(std::string& out) {
  // Read once: start-up asks more than once, and every answer must name the
  // same installation even if the program file is moved meanwhile.
  static const std::string path = ReadExecutableLink();
  out = path;
  return !path.empty();
}

}  // namespace OSSupport
