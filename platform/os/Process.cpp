#include "platform/os/Process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace OSSupport {

void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

namespace {

// Each id is asked of the system once (a system call a start-up made several
// times over); the child of a fork forgets both and asks again.
std::atomic<uint32_t> g_processId{0};
thread_local uint32_t t_threadId = 0;

void ForgetIds() {
  g_processId.store(0, std::memory_order_relaxed);
  t_threadId = 0;
}

void ForgetIdsInForkedChildren() {
  static const int registered = pthread_atfork(nullptr, nullptr, ForgetIds);
  (void)registered;
}

}  // namespace

uint32_t GetProcessId() {
  uint32_t id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) {
    ForgetIdsInForkedChildren();
    id = static_cast<uint32_t>(getpid());
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

uint32_t GetCurrentThreadId() {
  if (t_threadId == 0) {
    ForgetIdsInForkedChildren();
    t_threadId = static_cast<uint32_t>(gettid());
  }
  return t_threadId;
}

bool IsProcessAlive(uint32_t processId) {
  if (processId == 0 || processId > 0x7FFFFFFFu) return false;
  // A process whose program link reads runs still: an ended one has given
  // its memory and program back before anyone can see it ended. One call
  // answers the usual question (the user's own daemon, alive); what it
  // cannot answer (gone, ended, another user's, no /proc) is asked below.
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/exe", processId);
  char target;
  if (readlink(path, &target, 1) >= 0) return true;
  if (kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM) return false;
  // An ended process stays in the table until its parent collects it, which
  // for an orphan may be seconds later: it answers signals but runs no more.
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

bool IsOwnProcessAlive(uint32_t processId) {
  if (processId == 0 || processId > 0x7FFFFFFFu) return false;
  // The status file names the process's state and its users, and anyone may
  // read it; the owner of the process's folder is no answer (a process
  // that changed its user may leave it the superuser's).
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/status", processId);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    // No such table to read: only a signal tells, and only to another
    // user than the superuser, whom every process answers.
    return geteuid() != 0 && kill(static_cast<pid_t>(processId), 0) == 0 && IsProcessAlive(processId);
  }
  char text[4096];
  size_t have = 0;
  for (;;) {
    const ssize_t n = read(fd, text + have, sizeof text - 1 - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == sizeof text - 1) break;
  }
  close(fd);
  text[have] = '\0';
  const char* state = std::strstr(text, "\nState:");
  const char* users = std::strstr(text, "\nUid:");
  unsigned real = 0, effective = 0;
  char letter = 0;
  if (!state || !users || std::sscanf(state, "\nState: %c", &letter) != 1 ||
      std::sscanf(users, "\nUid: %u %u", &real, &effective) != 2)
    return false;
  // An ended process waiting for its parent runs no more.
  if (letter == 'Z' || letter == 'X') return false;
  return effective == static_cast<unsigned>(geteuid());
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
