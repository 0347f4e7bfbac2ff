#include "foundation/crash/CrashHandlers.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/files/ConsoleOutput.h"
#include "foundation/files/LogFileWriter.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/SignalUndo.h"
#include "foundation/crash/StackWalk.h"
#include "foundation/files/WidePaths.h"
#include "platform/os/ProgramSymbols.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/Thread.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
constexpr int kMaxFrames = 64;
constexpr int kMaxNameTries = 10000;
constexpr size_t kPathRoom = 4096;

std::atomic<bool> g_armed{false};
std::atomic<bool> g_exitAllowed{true};
std::atomic<bool> g_closeRequested{false};
// Console events handed to the guard, and those it has told.
std::atomic<uint32_t> g_eventsPosted{0};
std::atomic<uint32_t> g_eventsTold{0};
std::atomic<bool> g_dumpWritten{false};

// Set up by each install, then only read (also by signal handlers).
char g_reportFolder[kPathRoom];
std::atomic<bool> g_overwriteReport{false};
int g_wakeRead = -1;
int g_wakeWrite = -1;
// Atomic so the store stays and the thread object stays reachable.
std::atomic<Zun::Thread*> g_consoleGuard{nullptr};
alignas(16) char g_alternateStack[64 * 1024];

// A fixed buffer that signal handlers can fill without allocating.
struct FixedText {
  char text[kPathRoom + 256];
  size_t length = 0;

  FixedText& Add(const char* s) {
    while (*s && length + 1 < sizeof(text)) text[length++] = *s++;
    text[length] = '\0';
    return *this;
  }
  FixedText& AddUnsigned(uint64_t value, unsigned base = 10) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value);
    while (n && length + 1 < sizeof(text)) text[length++] = digits[--n];
    text[length] = '\0';
    return *this;
  }
};

const char* SignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

// The console event type of the original console a signal stands for.
int ConsoleEventType(int signalNumber) {
  switch (signalNumber) {
    case SIGINT: return 0;   // Ctrl+C
    case SIGQUIT: return 1;  // Ctrl+Break
    case SIGHUP: return 2;   // the console window closed
    default: return 6;       // the system shuts down
  }
}

void WriteAll(int fd, const char* text, size_t n) {
  while (n) {
    ssize_t done = write(fd, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    n -= static_cast<size_t>(done);
  }
}

// The folder of the log files (root folder, then the default one), made on
// disk; empty for the working folder. Found when the handlers are installed,
// because a crash is no time to allocate.
void ChooseReportFolder() {
  const LogFileSettings& settings = GetLogFileSettings();
  std::u16string folder = settings.rootFolder + settings.defaultFolder;
  for (char16_t& c : folder)
    if (c == u'\\') c = u'/';
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  if (!folder.empty()) MakeDirectory(folder);
  std::string narrow = WideToNarrowPath(folder);
  if (narrow.size() >= kPathRoom) narrow.clear();
  std::memcpy(g_reportFolder, narrow.c_str(), narrow.size() + 1);
  g_overwriteReport.store(settings.overwrite);
}

// The report's name follows the log-file naming: "Korvex-45607.dmp" in the
// report folder, or the first of "Korvex-45607_2.dmp", "_3", ... that does
// not exist yet (with the overwrite setting, the first name, replaced).
// Creating with O_EXCL leaves any earlier report untouched.
int CreateReportFile(FixedText& path) {
  for (int n = 1; n <= kMaxNameTries; ++n) {
    path.length = 0;
    path.Add(g_reportFolder).Add("Korvex-").AddUnsigned(kCrashReportBuildNumber);
    if (n > 1) path.Add("_").AddUnsigned(static_cast<uint64_t>(n));
    path.Add(".dmp");
    int exclusive = g_overwriteReport.load() ? O_TRUNC : O_EXCL;
    int fd = open(path.text, O_WRONLY | O_CREAT | exclusive | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Ends the process the way the signal would have without a handler, after
// flushing what the program printed.
[[noreturn]] void EndBySignal(int signalNumber) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Files a task keeps under a passing name go back first.
  SignalUndo::UndoAndEndBySignal(signalNumber);
}

void OnFatalSignal(int signalNumber, siginfo_t* info, void*) {
  WriteCrashDump(signalNumber, info ? info->si_addr : nullptr);
  // The handler was reset on entry: raised again, the signal ends the process
  // once this returns (a faulting instruction would also fault again).
  raise(signalNumber);
}

void OnConsoleSignal(int signalNumber) {
  int savedErrno = errno;
  bool allowed = g_exitAllowed.load();
  if (allowed) {
    g_armed.store(false);  // the exit is expected: no report at exit
  } else {
    g_closeRequested.store(true);
  }
  if (g_wakeWrite < 0) {
    // No guard to hand the event to: an allowed exit still happens.
    if (allowed) {
      signal(signalNumber, SIG_DFL);
      raise(signalNumber);
    }
  } else {
    unsigned char message = static_cast<unsigned char>(signalNumber | (allowed ? 0x80 : 0));
    g_eventsPosted.fetch_add(1);
    WriteAll(g_wakeWrite, reinterpret_cast<const char*>(&message), 1);
  }
  errno = savedErrno;
}

// Runs the console events outside signal context, where it may log and wait.
uint32_t ConsoleGuardMain(void*) {
  for (;;) {
    unsigned char message;
    ssize_t n = read(g_wakeRead, &message, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return 0;
    int signalNumber = message & 0x7F;
    int type = ConsoleEventType(signalNumber);
    // A note for the log, not for standard output, which carries only what
    // the host was asked to print.
    LogMessage("Console Window event handler called for CtrlType=%d", type);
    g_eventsTold.fetch_add(1);
    // Not allowed to end the process, every event only asks the host to
    // stop: it finishes its queued work and ends as it always does.
    if (message & 0x80) EndBySignal(signalNumber);
  }
}

void ReportUnannouncedExit() {
  if (g_armed.load()) WriteCrashDump(0, nullptr);
}

// Outside a signal handler the report is also noted in the log file, when
// there is one, with the stack that led here.
void NoteReportInLogFile(const char* path) {
  Zun::SingleLock hold(&GetLogLock(), true);
  LogFileWriter* writer = GetLogFileWriter();
  if (!writer) return;
  writer->FlushAndSync();
  LogPrintA("CreateMiniDump: %s", path);
  LogCallStack();
}

void InstallOnce() {
  // backtrace loads its unwinder on first use, which allocates: do that now,
  // not inside a crash.
  void* warmUp[2];
  backtrace(warmUp, 2);
  // The same for the program's symbol table, which names its frames.
  OSSupport::PrepareProgramSymbols();

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    g_wakeRead = ends[0];
    g_wakeWrite = ends[1];
  }
  // Lives as long as the process; it only ever waits on the pipe.
  auto* guard = new Zun::Thread(ConsoleGuardMain, nullptr);
  g_consoleGuard.store(guard);
  guard->Start();

  std::atexit(ReportUnannouncedExit);
}

}  // namespace

void InstallCrashAndConsoleHandlers(bool exitAllowed) {
  static std::once_flag once;
  std::call_once(once, InstallOnce);
  ChooseReportFolder();

  g_exitAllowed.store(exitAllowed);
  g_armed.store(true);

  // A stack overflow leaves no room on the thread's own stack for the handler.
  stack_t alternate{};
  alternate.ss_sp = g_alternateStack;
  alternate.ss_size = sizeof(g_alternateStack);
  sigaltstack(&alternate, nullptr);

  struct sigaction fatal{};
  fatal.sa_sigaction = OnFatalSignal;
  fatal.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&fatal.sa_mask);
  for (int s : kFatalSignals) sigaction(s, &fatal, nullptr);

  struct sigaction console{};
  console.sa_handler = OnConsoleSignal;
  console.sa_flags = SA_RESTART;
  sigemptyset(&console.sa_mask);
  for (int s : kConsoleSignals) sigaction(s, &console, nullptr);
}

void DisarmCrashHandlers() {
  g_armed.store(false);
  g_exitAllowed.store(true);
  // The host disarms when it saw the close request and then ends: the event
  // that asked for it is told first, not lost with the guard thread.
  const uint32_t posted = g_eventsPosted.load();
  for (int waited = 0; waited < 2000 && static_cast<int32_t>(g_eventsTold.load() - posted) < 0; ++waited) usleep(1000);
}

bool WasConsoleCloseRequested() { return g_closeRequested.load(); }

bool AreCrashHandlersArmed() { return g_armed.load(); }

void DisableConsoleCloseButton() {}

int WriteCrashDump(int signalNumber, const void* faultAddress) {
  if (g_dumpWritten.exchange(true)) return 1;
  FixedText path;
  int fd = CreateReportFile(path);
  if (fd < 0) return 1;

  FixedText head;
  head.Add("Korvex crash report, build ").AddUnsigned(kCrashReportBuildNumber).Add("\n");
  if (signalNumber == 0) {
    head.Add("reason: the process exited while the crash handlers were armed\n");
  } else {
    head.Add("reason: ").Add(SignalName(signalNumber)).Add(" (signal ");
    head.AddUnsigned(static_cast<uint64_t>(signalNumber)).Add(")\n");
    head.Add("address: 0x").AddUnsigned(reinterpret_cast<uintptr_t>(faultAddress), 16).Add("\n");
  }
  head.Add("process: ").AddUnsigned(static_cast<uint64_t>(getpid())).Add("\n");
  head.Add("thread: ").AddUnsigned(static_cast<uint64_t>(gettid())).Add("\n");
  head.Add("callstack:\n");
  WriteAll(fd, head.text, head.length);

  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) {
    // The program's own frames are named from its file's symbol table, in
    // the form the C library gives a library's frames; the rest it names.
    const auto address = reinterpret_cast<uintptr_t>(frames[i]);
    const char* name = nullptr;
    size_t length = 0;
    uintptr_t offset = 0;
    if (address == 0 || !OSSupport::ProgramFunctionAt(address - 1, &name, &length, &offset)) {
      backtrace_symbols_fd(frames + i, 1, fd);
      continue;
    }
    FixedText line;
    line.Add(OSSupport::ProgramFilePath()).Add("(");
    WriteAll(fd, line.text, line.length);
    WriteAll(fd, name, length);
    line.length = 0;
    line.Add("+0x").AddUnsigned(offset + 1, 16).Add(") [0x").AddUnsigned(address, 16).Add("]\n");
    WriteAll(fd, line.text, line.length);
  }
  close(fd);
  if (signalNumber == 0) NoteReportInLogFile(path.text);
  return 1;
}
