/*
 * Puts a seam in front of file system calls where chosen calls can be made to fail. Rules come
 * from the environment or SetFaultRules, and an observer may decide as well; both are kept in one
 * Seam under its lock. The wrappers ask for an injected error first and, if there is one, report
 * it through errno without making the system call. Otherwise the real call is made, and opens,
 * reads and writes are repeated when a signal interrupts them.
 */
#include "platform/os/SystemFaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace OSSupport {

namespace {

// part is looked for anywhere in the call's path, so an empty part matches every path. nth counts
// matching calls from 1, and onwards makes the later ones fail too.
struct Rule {
  SystemCall call;
  std::string part;
  uint64_t nth = 1;
  bool onwards = false;
  int error = 0;
  // Shared by copies of the rule list a caller is reading.
  std::shared_ptr<std::atomic<uint64_t>> seen = std::make_shared<std::atomic<uint64_t>>(0);
};

// lock guards the other members. A rule list is replaced whole and never edited once it is here,
// so a reader holding the shared pointer can walk it without the lock.
struct Seam {
  std::mutex lock;
  FaultObserver observer;
  std::shared_ptr<const std::vector<Rule>> rules;
  bool read = false;
};

Seam& TheSeam() {
  // Never deleted, so calls made while exit-time destructors run still find it.
  static Seam* seam = new Seam;
  return *seam;
}

// Nothing stands in front of the system: the calls pay one load.
std::atomic<bool> g_armed{false};

bool CallNamed(const std::string& name, SystemCall& call) {
  static const struct {
    const char* name;
    SystemCall call;
  } kNames[] = {{"open", SystemCall::kOpen},       {"read", SystemCall::kRead},
                {"write", SystemCall::kWrite},     {"mkdir", SystemCall::kMakeFolder},
                {"rename", SystemCall::kRename},   {"fsync", SystemCall::kMakeDurable},
                {"fdatasync", SystemCall::kMakeDurable}, {"syncfs", SystemCall::kMakeFileSystemDurable}};
  for (const auto& entry : kNames)
    if (name == entry.name) {
      call = entry.call;
      return true;
    }
  return false;
}

// Takes a listed name or a positive decimal number. 0 means neither, which makes the whole rule
// unreadable; "12x" is refused because the number must use up all the text.
int ErrorNamed(const std::string& name) {
  static const struct {
    const char* name;
    int error;
  } kErrors[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EDQUOT", EDQUOT}, {"EROFS", EROFS},
                 {"EMLINK", EMLINK}, {"ENOMEM", ENOMEM}, {"EINTR", EINTR}, {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EMFILE", EMFILE}, {"EXDEV", EXDEV}};
  for (const auto& entry : kErrors)
    if (name == entry.name) return entry.error;
  int number = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  return ec == std::errc() && end == name.data() + name.size() && number > 0 ? number : 0;
}

// Reads call:part:count:error. The call ends at the first colon, while count and error are found
// from the end, so part may hold colons itself: "write:/tmp/a:b:3+:EIO" gives the part "/tmp/a:b",
// nth 3, onwards set and EIO.
bool ReadRule(const std::string& text, Rule& rule) {
  const size_t callEnd = text.find(':');
  const size_t errorAt = text.rfind(':');
  if (callEnd == std::string::npos || errorAt == callEnd) return false;
  const size_t countAt = text.rfind(':', errorAt - 1);
  // Three separate colons are required. "open:3:EIO" is refused because the colon before the count
  // is also the one after the call; "open::3:EIO" is the form with an empty part.
  if (countAt == callEnd || countAt == std::string::npos || countAt < callEnd) return false;
  if (!CallNamed(text.substr(0, callEnd), rule.call)) return false;
  rule.part = text.substr(callEnd + 1, countAt - callEnd - 1);
  std::string count = text.substr(countAt + 1, errorAt - countAt - 1);
  rule.onwards = !count.empty() && count.back() == '+';
  if (rule.onwards) count.pop_back();
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), rule.nth);
  if (ec != std::errc() || end != count.data() + count.size() || rule.nth == 0) return false;
  rule.error = ErrorNamed(text.substr(errorAt + 1));
  return rule.error != 0;
}

// Splits at semicolons and skips empty pieces. An unreadable rule is left out and makes the result
// false, but the readable ones are still added.
bool ReadRules(const std::string& text, std::vector<Rule>& rules) {
  bool all = true;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) {
      Rule rule;
      if (ReadRule(text.substr(at, end - at), rule))
        rules.push_back(std::move(rule));
      else
        all = false;
    }
    at = end + 1;
  }
  return all;
}

// The rules, read from the environment the first time.
std::shared_ptr<const std::vector<Rule>> CurrentRules(FaultObserver* observer) {
  Seam& seam = TheSeam();
  const std::lock_guard<std::mutex> lock(seam.lock);
  // SetFaultRules sets this flag too, so the environment cannot replace rules given by a call.
  if (!seam.read) {
    seam.read = true;
    auto rules = std::make_shared<std::vector<Rule>>();
    if (const char* text = std::getenv("KORVEX_FAULT")) ReadRules(text, *rules);
    seam.rules = std::move(rules);
  }
  // The observer is copied under the lock and run by the caller after the lock is released, so it
  // may use the seam itself without a deadlock.
  if (observer) *observer = seam.observer;
  return seam.rules;
}

bool RulesFor(SystemCall call) {
  const std::shared_ptr<const std::vector<Rule>> rules = CurrentRules(nullptr);
  for (const Rule& rule : *rules)
    if (rule.call == call) return true;
  return false;
}

std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string path(4096, '\0');
  // If the link cannot be read the path is empty, and then only rules with an empty part can
  // match.
  const ssize_t n = ::readlink(link, path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

// The observer is asked first, and an error from it ends the matter before any rule counts the
// call. other is the second path of a rename and empty for other calls.
int Verdict(SystemCall call, const std::string& path, const std::string& other, int fd) {
  FaultObserver observer;
  const std::shared_ptr<const std::vector<Rule>> rules = CurrentRules(&observer);
  if (observer)
    if (const int error = observer(call, path, fd)) return error;
  // Every rule that matches counts the call, whichever of them fails it.
  int error = 0;
  for (const Rule& rule : *rules) {
    if (rule.call != call) continue;
    if (path.find(rule.part) == std::string::npos && (other.empty() || other.find(rule.part) == std::string::npos))
      continue;
    const uint64_t n = rule.seen->fetch_add(1) + 1;
    // With nth 3 the third matching call fails; with onwards set, the fourth and later ones fail
    // too. When several rules fail the same call, the first in the list gives the error.
    if (!error && (n == rule.nth || (rule.onwards && n > rule.nth))) error = rule.error;
  }
  return error;
}

bool Armed() {
  if (g_armed.load(std::memory_order_relaxed)) return true;
  // Read once: whether the environment names any rule.
  static const bool fromEnvironment = [] {
    // The answer is kept for the whole run, so setting the variable after the first check arms
    // nothing.
    const char* text = std::getenv("KORVEX_FAULT");
    return text && *text;
  }();
  return fromEnvironment;
}

bool Failed(int error) {
  errno = error;
  return false;
}

// An interrupted call is made again, as every call of the seam is: the
// interruption is counted, and the call goes to the system.
int Interrupted(int error) { return error == EINTR ? 0 : error; }

}  // namespace

bool FaultsArmed() { return Armed(); }

int InjectedFault(SystemCall call, const std::string& path) {
  if (!Armed()) return 0;
  return Interrupted(Verdict(call, path, std::string(), -1));
}

int InjectedFaultOn(SystemCall call, int fd) {
  if (!Armed()) return 0;
  FaultObserver observer;
  CurrentRules(&observer);
  // The path costs a look-up only when something may judge by it.
  if (!observer && !RulesFor(call)) return 0;
  // Verdict fetches the rules and the observer afresh; the look-up above only decides whether the
  // path is worth finding.
  return Interrupted(Verdict(call, PathOf(fd), std::string(), fd));
}

void SetFaultObserver(FaultObserver observer) {
  Seam& seam = TheSeam();
  {
    const std::lock_guard<std::mutex> lock(seam.lock);
    seam.observer = std::move(observer);
  }
  // Nothing sets this back, so the seam stays armed even after an empty observer is given.
  g_armed.store(true);
}

// Replaces the whole list, and the new rules start counting from zero. Empty text leaves no rules.
// A false result still installs the rules that could be read.
bool SetFaultRules(const std::string& text) {
  auto rules = std::make_shared<std::vector<Rule>>();
  const bool all = ReadRules(text, *rules);
  Seam& seam = TheSeam();
  {
    const std::lock_guard<std::mutex> lock(seam.lock);
    seam.read = true;
    seam.rules = std::move(rules);
  }
  g_armed.store(true);
  return all;
}

int OpenFile(const std::string& path, int flags, mode_t mode) {
  // Asked once, outside the loop, so repeats after an interruption are not counted as further
  // calls.
  if (const int error = InjectedFault(SystemCall::kOpen, path)) {
    errno = error;
    return -1;
  }
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t ReadFile(int fd, void* to, size_t bytes) {
  if (const int error = InjectedFaultOn(SystemCall::kRead, fd)) {
    errno = error;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(fd, to, bytes);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Counts as kRead just as ReadFile does, so one "read" rule covers both.
ssize_t ReadFileAt(int fd, void* to, size_t bytes, int64_t offset) {
  if (const int error = InjectedFaultOn(SystemCall::kRead, fd)) {
    errno = error;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::pread(fd, to, bytes, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t WriteFile(int fd, const void* from, size_t bytes) {
  if (const int error = InjectedFaultOn(SystemCall::kWrite, fd)) {
    errno = error;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::write(fd, from, bytes);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Each round is a WriteFile of its own and counts as one: 10 bytes taken as 6 and then 4 are two
// calls to a rule. After a failure, part of the data may already be written.
bool WriteWhole(int fd, const void* from, size_t bytes) {
  const auto* at = static_cast<const char*>(from);
  while (bytes > 0) {
    const ssize_t n = WriteFile(fd, at, bytes);
    if (n < 0) return false;
    // A write that takes nothing and says nothing would loop for ever.
    if (n == 0) return Failed(EIO);
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool MakeFolder(const std::string& path, mode_t mode) {
  if (const int error = InjectedFault(SystemCall::kMakeFolder, path)) return Failed(error);
  return ::mkdir(path.c_str(), mode) == 0;
}

// Makes missing parents first by calling itself on the path up to the last name. A folder that is
// already there succeeds before any rule is asked.
bool MakeFolders(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || Failed(ENOTDIR);
  // Trailing slashes are passed over before the parent is cut off: "/a/b//" has its last name at
  // "b", so the parent is "/a".
  const size_t slash = path.find_last_not_of('/') == std::string::npos
                           ? std::string::npos
                           : path.rfind('/', path.find_last_not_of('/'));
  // No slash means the parent is the current folder, and a slash at 0 means it is the root;
  // neither has to be made.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
  // Made meanwhile by someone else is made.
  return MakeFolder(path, mode) || (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A rule matches when its part is in either name, but the observer is given only the old one.
bool RenamePath(const std::string& from, const std::string& to) {
  if (Armed())
    if (const int error = Interrupted(Verdict(SystemCall::kRename, from, to, -1))) return Failed(error);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace OSSupport
