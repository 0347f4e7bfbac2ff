#include "foundation/files/SignalUndo.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <mutex>
#include <thread>

namespace SignalUndo {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// Guarded by Lock().
std::map<uint64_t, Change>& Records() {
  static std::map<uint64_t, Change> records;
  return records;
}
uint64_t g_nextId = 1;
std::string& LastWords() {
  static std::string words;
  return words;
}

int g_wakeWrite = -1;

// Puts current back at original, never over a file that is there: the
// original name may have been taken since.
void UndoOne(const Change& change) {
  if (change.original.empty()) {
    unlink(change.current.c_str());
    return;
  }
  if (renameat2(AT_FDCWD, change.current.c_str(), AT_FDCWD, change.original.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) return;
  struct stat st;
  if (lstat(change.original.c_str(), &st) != 0) rename(change.current.c_str(), change.original.c_str());
}

void OnEndingSignal(int signalNumber) {
  const int savedErrno = errno;
  const unsigned char message = static_cast<unsigned char>(signalNumber);
  while (write(g_wakeWrite, &message, 1) < 0 && errno == EINTR) {
  }
  errno = savedErrno;
}

void WatchSignals(int wakeRead) {
  for (;;) {
    unsigned char message;
    const ssize_t n = read(wakeRead, &message, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    UndoAndEndBySignal(message);
  }
}

void Install() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  g_wakeWrite = ends[1];
  // Lives as long as the process; it only ever waits on the pipe. Signals
  // reach the other threads, never this one, so it cannot interrupt itself.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::thread(WatchSignals, ends[0]).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (const int s : kEndingSignals) {
    struct sigaction current{};
    if (sigaction(s, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction ours{};
    ours.sa_handler = OnEndingSignal;
    ours.sa_flags = SA_RESTART;
    sigemptyset(&ours.sa_mask);
    sigaction(s, &ours, nullptr);
  }
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, Install);
}

}  // namespace

uint64_t Make(const std::function<bool(Change&)>& change) {
  InstallOnce();
  std::lock_guard<std::mutex> hold(Lock());
  Change undo;
  if (!change(undo)) return 0;
  const uint64_t id = g_nextId++;
  Records().emplace(id, std::move(undo));
  return id;
}

bool Settle(uint64_t id, const std::function<bool()>& settle) {
  std::lock_guard<std::mutex> hold(Lock());
  const bool ok = settle();
  Records().erase(id);
  return ok;
}

void SetLastWords(const std::string& words) {
  // No words and nothing to undo need no handlers: a signal then ends the
  // process as it would have anyway, so clearing the words of a command
  // that never set any starts no watcher thread.
  if (!words.empty()) InstallOnce();
  std::lock_guard<std::mutex> hold(Lock());
  LastWords() = words;
}

std::string GetLastWords() {
  std::lock_guard<std::mutex> hold(Lock());
  return LastWords();
}

void RunBeforeEnd() {
  // Never let go: the process ends next, and no change may start meanwhile.
  Lock().lock();
  for (const auto& [id, change] : Records()) UndoOne(change);
  Records().clear();
  const std::string& words = LastWords();
  if (words.empty()) return;
  std::fflush(stdout);
  const std::string line = words + "\n";
  for (size_t done = 0; done < line.size();) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void UndoAndEndBySignal(int signalNumber) {
  RunBeforeEnd();
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

size_t Pending() {
  std::lock_guard<std::mutex> hold(Lock());
  return Records().size();
}

}  // namespace SignalUndo
