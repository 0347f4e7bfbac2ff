#include "foundation/files/ConsoleOutput.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/files/LogFileWriter.h"
#include "platform/os/CodePage.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/TextFormat.h"

namespace {

constexpr size_t kFirstFormatRoom = 4096;
constexpr size_t kMostFormatRoom = 65536;

struct ConsoleState {
  Zun::CriticalSection lock;
  int pipe = -1;

  ConsoleState() { Open(); }

  bool Open() {
    Close();
    const std::string path = ConsolePipePath();
    struct stat st;
    // Only a FIFO that a reader holds open: O_NONBLOCK makes the open fail
    // at once when nobody reads, and no ordinary file of that name is written.
    if (lstat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    // The folder may be shared by every user: a FIFO another user made
    // first, or one anybody may write to, is not this process's console,
    // and a link is never followed to one elsewhere.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      close(fd);
      return false;
    }
    // Lines wait for a slow reader rather than being dropped.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    pipe = fd;
    return true;
  }

  void Close() {
    if (pipe >= 0) close(pipe);
    pipe = -1;
  }
};

ConsoleState& State() {
  static ConsoleState* state = new ConsoleState;  // lines may be written during exit
  return *state;
}

// The pipe is looked for as the program starts, as a parent expects.
[[maybe_unused]] const bool g_consoleReady = (State(), true);

class LogLockGuard {
 public:
  explicit LogLockGuard(Zun::CriticalSection& lock) : m_lock(lock) { m_lock.Enter(); }
  ~LogLockGuard() { m_lock.Leave(); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;

 private:
  Zun::CriticalSection& m_lock;
};

// Writes everything; a reader that went away must not end the process
// with SIGPIPE, so the signal is held back and swallowed for this write.
bool WriteAllToPipe(int fd, const char* data, size_t n) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool ok = true;
  int error = 0;
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ok = false;
      break;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  if (!ok && error == EPIPE && !alreadyPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return ok;
}

std::string Utf16LEBytes(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace

Zun::CriticalSection& GetLogLock() { return State().lock; }

void LogOutput(const char* line) {
  if (!line) line = "";
  ConsoleState& state = State();
  LogLockGuard guard(state.lock);
  std::string text(line);
  if (LogFileWriter* writer = GetLogFileWriter()) {
    const std::string fileLine = text + "\r\n";
    writer->WriteLine(fileLine.c_str(), fileLine.size());
  }
  text += '\n';
  if (state.pipe >= 0) {
    std::u16string wide;
    OSSupport::MultiByteToUtf16(OSSupport::kCodePageAnsi, text, wide);
    const std::string bytes = Utf16LEBytes(wide);
    if (WriteAllToPipe(state.pipe, bytes.data(), bytes.size())) return;
    state.Close();  // the reader has gone: the console takes over
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void LogPrintA(const char* format, ...) {
  if (!format) return;
  std::vector<char> room(kFirstFormatRoom);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  room[0] = '\0';
  const int needed = Zun::FormatCLocaleV(room.data(), room.size(), format, args);
  va_end(args);
  if (needed >= static_cast<int>(room.size())) {
    // Longer texts are cut at the last character that fits the largest room.
    room.resize(static_cast<size_t>(needed) + 1 < kMostFormatRoom ? static_cast<size_t>(needed) + 1
                                                                  : kMostFormatRoom);
    Zun::FormatCLocaleV(room.data(), room.size(), format, again);
  }
  va_end(again);
  LogOutput(room.data());
}

void LogPrintW(const wchar_t* format, ...) {
  if (!format) return;
  std::vector<wchar_t> room(kFirstFormatRoom);
  for (;;) {
    room[0] = L'\0';
    va_list args;
    va_start(args, format);
    const int n = std::vswprintf(room.data(), room.size(), format, args);
    va_end(args);
    if (n >= 0) break;
    if (room.size() >= kMostFormatRoom) break;  // what fitted is kept
    room.resize(room.size() * 2);
  }
  room.back() = L'\0';
  std::u16string wide;
  for (const wchar_t* p = room.data(); *p; ++p) {
    auto c = static_cast<char32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c <= 0xFFFF) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      wide.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  std::string line;
  OSSupport::Utf16ToMultiByte(OSSupport::kCodePageAnsi, wide, line);
  LogOutput(line.c_str());
}

std::string ConsolePipeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/tmp";
}

std::string ConsolePipePath() {
  return ConsolePipeFolder() + "/" + std::to_string(OSSupport::GetProcessId()) + "cout";
}

bool OpenConsolePipe() {
  ConsoleState& state = State();
  LogLockGuard guard(state.lock);
  return state.Open();
}

bool IsConsolePipeOpen() {
  ConsoleState& state = State();
  LogLockGuard guard(state.lock);
  return state.pipe >= 0;
}

void CloseConsolePipe() {
  ConsoleState& state = State();
  LogLockGuard guard(state.lock);
  state.Close();
}
