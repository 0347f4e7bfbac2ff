// KadDaemon: the asset-database daemon of one installation. Started by the
// tool without arguments (hidden, in its own folder); everything has a
// default derived from the program's own path.
//
// Exit codes: 0 clean exit, 1 bad command line, 2 another daemon holds this
// database, 3 the database cannot be opened, 4 the listening socket cannot
// be made.

#include <atomic>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADRendezvous.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadPeerCheck.h"
#include "daemon/KadPrivateData.h"
#include "daemon/KadProbe.h"
#include "daemon/KadRecovery.h"
#include "daemon/KadRepair.h"
#include "daemon/KadServer.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/FileLock.h"
#include "platform/os/Heap.h"
#include "platform/os/SystemFaults.h"
#include "platform/zun/standard/File.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/String.h"

namespace {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitRunning = 2, kExitDatabase = 3, kExitBind = 4 };

// The log's size, past which it starts again beside its one predecessor.
constexpr off_t kLogLimit = off_t{4} << 20;

struct Options {
  std::string database;
  std::string root;
  std::string log;
  bool foreground = false;
  bool testOps = false;
  long listenPort = 0;
  bool haveKuidUser = false;
  long kuidUser = 0;
  std::string killAt;
  off_t logLimit = kLogLimit;
  // The download service's files, for transfers of its URLs.
  std::string serviceRoot;
  bool askBeforeReplace = false;
  long exitWhenIdle = 0;
  long maxClients = 1024;
  long frameStallSeconds = 30;
  long lookAfterHangup = 0;
  bool help = false;
};

// The log: one line per event, written at once, so a kill loses no line.
// A line like the one before it is counted rather than written again (a
// client reconnecting in a loop would otherwise fill the disk): the count
// follows as a line of its own when another line comes, when the daemon
// ends, and every few seconds while the same line keeps coming. The file is
// kept under a size: past it, it becomes the one predecessor "<log>.1"
// (replacing an older one) and a new file starts. A log that cannot be
// opened or written loses its lines, never the daemon's service: it is
// opened without waiting (a pipe nobody reads is not a log) and only a
// plain file is kept.
class FileLogSink : public Zun::LogSink {
 public:
  FileLogSink(const std::string& path, bool echo, off_t limit) : m_path(path), m_echo(echo), m_limit(limit) {
    Open();
  }
  ~FileLogSink() override {
    TellRepeats();
    if (m_fd >= 0) close(m_fd);
  }
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void Write(const char*, int, const char* text) override {
    const std::lock_guard<std::mutex> hold(m_lock);
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (m_hasLast && line == m_last) {
      ++m_repeats;
      return;
    }
    TellRepeats();
    m_last = line;
    m_hasLast = true;
    Put(line);
  }

  // Says how often the last line came again since it was last told; called
  // now and then, so a count waits no longer for the next line.
  void TellPending() {
    const std::lock_guard<std::mutex> hold(m_lock);
    TellRepeats();
  }

 private:
  void TellRepeats() {
    if (m_repeats == 0) return;
    const std::string count = "KadDaemon> the line above came " + std::to_string(m_repeats) +
                              (m_repeats == 1 ? " more time" : " more times");
    m_repeats = 0;
    Put(count);
  }

  void Open() {
    m_fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    struct stat st {};
    if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      close(m_fd);
      m_fd = -1;
    }
    m_size = m_fd >= 0 ? st.st_size : 0;
  }

  // The log goes on in a new file once this line would take it past its
  // size; when the old one cannot be set aside it starts again itself.
  void MakeRoom(size_t bytes) {
    if (m_fd < 0 || m_size + static_cast<off_t>(bytes) <= m_limit) return;
    struct stat st {};
    if (fstat(m_fd, &st) == 0) m_size = st.st_size;
    if (m_size == 0 || m_size + static_cast<off_t>(bytes) <= m_limit) return;
    if (std::rename(m_path.c_str(), (m_path + ".1").c_str()) == 0) {
      close(m_fd);
      Open();
    } else if (ftruncate(m_fd, 0) == 0) {
      m_size = 0;
    }
  }

  void Put(const std::string& line) {
    const time_t now = std::time(nullptr);
    char stamp[32];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    if (m_echo) std::fprintf(stderr, "%s\n", line.c_str());
    if (m_fd < 0) return;
    const std::string full = std::string(stamp) + " [" + std::to_string(getpid()) + "] " + line + "\n";
    MakeRoom(full.size());
    const ssize_t written = OSSupport::WriteFile(m_fd, full.data(), full.size());
    if (written > 0 && static_cast<size_t>(written) < full.size()) {
      // A line cut short (the disk filled) is taken back whole, so the
      // next line does not run on from its torn end.
      const off_t end = lseek(m_fd, 0, SEEK_END);
      if (end >= written) ftruncate(m_fd, end - written);
      return;
    }
    if (written > 0) m_size += written;
  }

  const std::string m_path;
  const bool m_echo;
  const off_t m_limit;
  std::mutex m_lock;
  int m_fd = -1;
  off_t m_size = 0;
  std::string m_last;
  bool m_hasLast = false;
  size_t m_repeats = 0;
};

std::atomic<Kad::KadServer*> g_server{nullptr};
std::atomic<bool> g_stopEarly{false};

void OnStopSignal(int) {
  g_stopEarly.store(true);
  if (Kad::KadServer* server = g_server.load()) server->RequestStop();
}

const char kUsage[] =
    "usage: KadDaemon [--db PATH] [--root INSTALL_ROOT] [--foreground] [--log FILE] [--listen-port N]\n"
    "                 [--kuid-user N] [--service-root FOLDER] [--ask-before-replace] [--exit-when-idle SECONDS]\n"
    "                 [--max-clients N]\n"
    "                 [--test-ops [--test-kill-at STEP[#N]] [--test-log-bytes N] [--test-stall-seconds N]\n"
    "                 [--test-look-after-hangup N]] [--help]\n";

const char kOptions[] =
    "The asset-database daemon of one installation. The tool starts it on demand, without options.\n"
    "\n"
    "  --db PATH                the database file (default: INSTALL_ROOT/UserData/assets.tdx)\n"
    "  --root INSTALL_ROOT      the installation root (default: the folder above this program's)\n"
    "  --foreground             also write the log to standard error\n"
    "  --log FILE               the log file (default: INSTALL_ROOT/UserData/KadDaemon.log)\n"
    "  --listen-port N          the TCP port on 127.0.0.1 (default 0: any free port)\n"
    "  --kuid-user N            the user number of the KUIDs this daemon issues\n"
    "  --service-root FOLDER    the download service's pages and packages, served from this folder\n"
    "  --ask-before-replace     an install with a callback asks it before replacing an installed asset\n"
    "  --exit-when-idle SECONDS end after SECONDS with no client connected (the tool starts it again)\n"
    "  --max-clients N          serve at most N connections at once; one more is told so and closed (default 1024)\n"
    "  --test-ops               serve the test-only operations\n"
    "  --test-kill-at STEP[#N]  (with --test-ops) kill itself on reaching STEP of a request (the Nth time)\n"
    "  --test-log-bytes N       (with --test-ops) keep the log under N bytes instead of 4 MiB\n"
    "  --test-stall-seconds N   (with --test-ops) end a connection whose frame stopped coming in after N s, not 30\n"
    "  --test-look-after-hangup N (with --test-ops) look at who sent each of the next N connections only once it\n"
    "                           has hung up\n"
    "  --help                   print this and exit\n"
    "\n"
    "Exit codes: 0 clean exit, 1 bad command line, 2 another daemon holds this database,\n"
    "3 the database cannot be opened, 4 the listening socket cannot be made.\n";

void Usage() { std::fputs(kUsage, stderr); }

// The value of option, a whole number from low to high; said when it is not.
bool ParseNumber(const std::string& option, const char* text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
    std::fprintf(stderr, "KadDaemon: %s takes a whole number from %ld to %ld, not \"%s\"\n", option.c_str(), low, high,
                 text);
    return false;
  }
  out = v;
  return true;
}

// The tool finds a daemon by its database's full path and sends that path
// in its handshake: a path given relative to the folder the daemon was
// started in is made whole, as the tool would write it, before anything
// is named after it. The tool knows its installation by its own program's
// real path, so a root named through a link is followed (links) too.
std::string FullPath(const std::string& path, bool links = false) {
  if (path.empty()) return path;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) return path;
  if (links) {
    std::filesystem::path real = std::filesystem::weakly_canonical(full, error);
    if (!error) full = real;
  }
  std::string text = full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A database named another way than the tool names it (through a link)
// that is the installation's own is named as the tool names it.
std::string AsTheToolNamesIt(const std::string& database) {
  const std::filesystem::path own = GetDatabaseFilePath().c_str();
  const std::filesystem::path given = database;
  std::error_code error;
  if (!own.empty() && given.filename() == own.filename() &&
      std::filesystem::equivalent(given.parent_path(), own.parent_path(), error))
    return own.string();
  return database;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  bool testOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--foreground") {
      o.foreground = true;
    } else if (a == "--ask-before-replace") {
      o.askBeforeReplace = true;
    } else if (a == "--max-clients" && hasValue) {
      if (!ParseNumber(a, argv[++i], 1, 1000000, o.maxClients)) return false;
    } else if (a == "--exit-when-idle" && hasValue) {
      if (!ParseNumber(a, argv[++i], 1, 86400L * 365, o.exitWhenIdle)) return false;
    } else if (a == "--test-ops") {
      o.testOps = true;
    } else if (a == "--db" && hasValue) {
      o.database = argv[++i];
    } else if (a == "--root" && hasValue) {
      o.root = argv[++i];
    } else if (a == "--service-root" && hasValue) {
      o.serviceRoot = argv[++i];
    } else if (a == "--log" && hasValue) {
      o.log = argv[++i];
    } else if (a == "--listen-port" && hasValue) {
      if (!ParseNumber(a, argv[++i], 0, 65535, o.listenPort)) return false;
    } else if (a == "--test-log-bytes" && hasValue) {
      long bytes = 0;
      if (!ParseNumber(a, argv[++i], 4096, 1L << 30, bytes)) return false;
      o.logLimit = bytes;
      testOnly = true;
    } else if (a == "--test-stall-seconds" && hasValue) {
      if (!ParseNumber(a, argv[++i], 1, 3600, o.frameStallSeconds)) return false;
      testOnly = true;
    } else if (a == "--test-look-after-hangup" && hasValue) {
      if (!ParseNumber(a, argv[++i], 1, 100000, o.lookAfterHangup)) return false;
      testOnly = true;
    } else if (a == "--test-kill-at" && hasValue) {
      o.killAt = argv[++i];
    } else if (a == "--kuid-user" && hasValue) {
      if (!ParseNumber(a, argv[++i], -16777216L, 16777215L, o.kuidUser)) return false;
      o.haveKuidUser = true;
    } else {
      std::fprintf(stderr, "KadDaemon: unknown or incomplete option \"%s\"\n", a.c_str());
      return false;
    }
  }
  o.database = FullPath(o.database);
  o.root = FullPath(o.root, true);
  // Test switches never act on their own.
  if ((!o.killAt.empty() || testOnly) && !o.testOps) {
    std::fprintf(stderr, "KadDaemon: --test-kill-at, --test-log-bytes, --test-stall-seconds and "
                         "--test-look-after-hangup need --test-ops\n");
    return false;
  }
  return true;
}

// Descriptors beyond the standard three come from whoever started the
// daemon (the tool, and through it an installer's shell). Kept, they would
// stay open for the daemon's whole life: a lock an installer holds on one
// (`flock LOCK KorvexUtil …`) would never be released.
void CloseInheritedDescriptors() {
  if (close_range(3, ~0u, 0) == 0) return;
  std::vector<int> open;
  if (DIR* folder = opendir("/proc/self/fd")) {
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own) open.push_back(static_cast<int>(fd));
    }
    closedir(folder);
  }
  for (const int fd : open) close(fd);
}

void InitialisationFailed(const char* message) {
  LogMessage("KadDaemon> %s", message);
  std::fprintf(stderr, "KadDaemon: %s\n", message);
  std::fflush(nullptr);
  _exit(kExitDatabase);
}

// An early end is told on standard error in one line, the log line's own
// text, so a daemon started by hand says why it did not serve; with
// --foreground the log line itself is already there.
int EndEarly(bool echoed, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int EndEarly(bool echoed, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Zun::String text;
  text.FormatV(format, args);
  va_end(args);
  LogMessage("KadDaemon> %s", text.c_str());
  if (!echoed) std::fprintf(stderr, "KadDaemon: %s\n", text.c_str());
  std::fflush(stderr);
  return code;
}

// What the process needs before it serves anyone: SIGPIPE ignored, a
// descriptor for every client the system allows, and the stop signals
// caught.
void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // Each client is a descriptor: the soft limit goes up to the hard one.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
}

// The installation's folders (the root beside the program unless given);
// false when they cannot be had.
bool FindInstallation(Options& options) {
  if (options.root.empty()) {
    Zun::FilePath exe;
    if (GetExecutablePath(exe)) {
      exe.DelName();
      exe.PrevDir();
      options.root = exe.c_str();
    }
  }
  SetInstallationFatalHandler(InitialisationFailed);
  if (!InitialiseInstallationPaths(Zun::FilePath(options.root.c_str()))) return false;
  CreateUserDataFolders();
  return true;
}

// What a step returns to let the start go on; anything else is the exit.
constexpr int kGoOn = -1;

// One daemon per database: the lock beside the file is the real guard
// (the kernel drops it when its holder dies), so a second daemon never
// recovers or writes under a running one. The lock's descriptor in lockFd.
int TakeDatabaseLock(const Options& options, int& lockFd) {
  const std::string lockPath = options.database + ".lock";
  lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    return EndEarly(options.foreground, kExitDatabase, "cannot open %s: %s", lockPath.c_str(), std::strerror(errno));
  }
  // A daemon that is ending (closed, or idle) still holds the lock for a
  // moment; a client that missed it starts the next one meanwhile.
  bool locked = false;
  for (int tries = 0; tries < 20 && !(locked = OSSupport::TryLockFile(lockFd)); ++tries) usleep(100 * 1000);
  if (!locked) {
    return EndEarly(options.foreground, kExitRunning, "another daemon is already running on this database; exiting");
  }
  return kGoOn;
}

// Opens the database and heals what an earlier run left.
int OpenDatabase(Kad::KadDatabase& database, const Options& options) {
  std::string error;
  if (!database.Open(options.database, error)) {
    return EndEarly(options.foreground, kExitDatabase, "cannot open database %s: %s", options.database.c_str(),
                    error.c_str());
  }
  if (options.haveKuidUser) database.SetKuidUser(static_cast<int32_t>(options.kuidUser));
  const Kad::RecoveryReport recovery = Kad::RecoverAtStart(database);
  if (recovery.movesReplayed || recovery.stagingRemoved || recovery.rowsMissingFolder || recovery.strayEditCopies ||
      recovery.transferCopiesRemoved)
    LogMessage("KadDaemon> recovery: %d moves replayed, %d staging folders removed, %d rows without folder, %d stray "
               "edit copies, %d transfer copies removed",
               recovery.movesReplayed, recovery.stagingRemoved, recovery.rowsMissingFolder, recovery.strayEditCopies,
               recovery.transferCopiesRemoved);
  return kGoOn;
}

void PrepareContext(Kad::DaemonContext& context, Kad::KadDatabase& database, const Options& options) {
  context.database = &database;
  context.databasePath = options.database;
  context.testOps = options.testOps;
  context.killAtStep = options.killAt;
  context.serviceRoot = options.serviceRoot;
  context.askBeforeReplace = options.askBeforeReplace;
  // No connection of an earlier run is left: what their commands left open
  // for their own work is taken back before anyone is served.
  context.editOwners.SetRun(database.BeginRun());
  std::lock_guard<std::mutex> lock(context.assetMutation);
  if (const size_t taken = context.editOwners.TakeBackAbandoned(context).size())
    LogMessage("KadDaemon> recovery: %zu edits of unfinished commands taken back", taken);
}

int Listen(Kad::KadServer& server, const Options& options, FileLogSink& sink) {
  Kad::ServerOptions serverOptions;
  serverOptions.listenPort = static_cast<uint16_t>(options.listenPort);
  serverOptions.exitWhenIdleSeconds = static_cast<int>(options.exitWhenIdle);
  serverOptions.maxClients = static_cast<size_t>(options.maxClients);
  serverOptions.frameStall = std::chrono::seconds(options.frameStallSeconds);
  serverOptions.onIdle = [&sink] {
    KADDatabaseIdle();
    sink.TellPending();
  };
  serverOptions.onStopListening = [] { KADWithdrawDaemonPort(); };
  std::string error;
  if (!server.Listen(serverOptions, error)) {
    return EndEarly(options.foreground, kExitBind, "cannot listen on 127.0.0.1:%ld: %s", options.listenPort,
                    error.c_str());
  }
  return kGoOn;
}

// Published last, so a client that reads the port is served.
int PublishPort(const Kad::KadServer& server, const Options& options) {
  if (!KADAttachDatabase(Zun::FilePath(options.database.c_str()))) {
    const std::string refusal = KADRendezvousRefusal();
    return EndEarly(options.foreground, kExitDatabase, "cannot attach the rendezvous of %s%s%s",
                    options.database.c_str(), refusal.empty() ? "" : ": ", refusal.c_str());
  }
  if (!KADPublishDaemonPort(server.Port())) {
    // A live owner: a daemon of a folder that differs only in case, or a
    // process that merely got a dead daemon's id.
    uint32_t owner = 0, ownerPort = 0;
    KADReadDaemonOwner(owner, ownerPort);
    if (Kad::ProbeDaemon(static_cast<uint16_t>(ownerPort), options.database, 1000)) {
      KADDetachDatabase();
      return EndEarly(options.foreground, kExitRunning, "daemon %u already serves this database on port %u; exiting",
                      owner, ownerPort);
    }
    LogMessage("KadDaemon> process %u holds the rendezvous but is no daemon of this database", owner);
    KADPublishDaemonPort(server.Port(), true);
  }
  LogMessage("KadDaemon> listening on 127.0.0.1:%u", static_cast<unsigned>(server.Port()));
  return kGoOn;
}

// Everything the rendezvous tells others goes before the database lock, so
// no later daemon's block is removed.
void Withdraw(Kad::KadDatabase& database) {
  KADWithdrawDaemonPort();
  KADRemoveSharedBlock();
  KADDetachDatabase();
  database.Close();
}

}  // namespace

int main(int argc, char** argv) {
  CloseInheritedDescriptors();
  // Blocks of 256 KiB and more come from the system and go back to it when
  // freed. Left to itself the C library raises that bound to the largest
  // block freed, and each worker then keeps the room of the largest file it
  // packed in a heap of its own.
  OSSupport::TakeBlocksFromSystemFrom(size_t{256} << 10);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    std::fputs("\n", stdout);
    std::fputs(kOptions, stdout);
    return kExitOk;
  }
  PrepareProcess();
  if (!FindInstallation(options)) return kExitDatabase;

  if (options.log.empty()) options.log = (Zun::FilePath(GetUserDataPath()).AddPath("KadDaemon.log")).c_str();
  options.database = options.database.empty() ? GetDatabaseFilePath().c_str() : AsTheToolNamesIt(options.database);
  // Before the log is opened: it may be one of what another user put there.
  const std::vector<std::string> madePrivate = Kad::MakeUserDataPrivate(GetUserDataPath().c_str(), options.database);
  FileLogSink sink(options.log, options.foreground, options.logLimit);
  Zun::Log::SetSink(&sink);

  LogMessage("KadDaemon> starting: root \"%s\", database \"%s\"", GetInstallationPath().c_str(),
             options.database.c_str());
  for (const std::string& change : madePrivate) LogMessage("KadDaemon> %s", change.c_str());

  int lockFd = -1;
  if (const int end = TakeDatabaseLock(options, lockFd); end != kGoOn) return end;
  Kad::KadDatabase database;
  if (const int end = OpenDatabase(database, options); end != kGoOn) return end;
  Kad::DaemonContext context;
  PrepareContext(context, database, options);
  Kad::KadServer server(context);
  Kad::LookAfterHangupForTesting(static_cast<unsigned>(options.lookAfterHangup));
  // The tool beside the daemon validates for it, as its command host.
  server.SetHostProgram(Zun::FilePath(GetInstallationPath()).AddPath("bin/KorvexUtil").c_str());
  if (const int end = Listen(server, options, sink); end != kGoOn) return end;
  g_server = &server;
  if (g_stopEarly.load()) server.RequestStop();
  if (const int end = PublishPort(server, options); end != kGoOn) return end;

  server.Run();
  Kad::StopRepair(context);
  // Last: what the next start finds after this needs no recovery.
  Kad::RecordCleanClose(database, context.editOwners.Run());

  g_server = nullptr;
  Withdraw(database);
  LogMessage("KadDaemon> stopped");
  Zun::Log::SetSink(nullptr);
  close(lockFd);
  return kExitOk;
}
