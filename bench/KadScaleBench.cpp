// The program at the size of a large content library: an installation of
// 250,000 small assets (their folders with a config.txt each, their rows
// written by the daemon's own database code from what it reads of those
// configs, as an install writes them), built once and kept in the build
// folder, beside one of 10 made alike. Each row times whole processes on
// the wall clock, interleaved in pairs (ours, then the other, N times) and
// prints min/median/max of each side and the median of the per-pair
// ratios:
//   status of one asset            beside  sqlite3 reading its row
//   validate of one asset          beside  the same at 10 assets, and
//                                          sqlite3 finding the row of its folder
//   searchbycategory SCEN          beside  sqlite3 listing the same rows
//   the daemon's start, clean      beside  the same at 10 assets
//   a command starting the daemon  beside  the daemon's start
//   the daemon's start after kill  beside  ls of local and sqlite3 counting
//                                          the installed rows
//   installfrompath of 1,000 more  beside  the same into an empty database
// Settings: KORVEX_BENCH_SCALE_ASSETS (250000), KORVEX_BENCH_SCALE_PAIRS (5),
// KORVEX_BENCH_ROOT (the built root, whose bin/ and data are copied).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/KADRendezvous.h"
#include "bench/BenchSettings.h"
#include "bench/ChildProcess.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "soup/TDBTagHandle.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef KORVEX_BENCH_BIN_DIR
#define KORVEX_BENCH_BIN_DIR ""
#endif

fs::path SourceRoot() { return SourceRootOr(KORVEX_BENCH_BIN_DIR); }

// Where the roots are kept between runs: beside this program.
fs::path Cache() { return fs::path(ThisProgram()).parent_path() / "scale-cache"; }

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One in ten is a scenery asset; the others are of one other class.
std::string Config(int content) {
  return "kuid <kuid:1000:" + std::to_string(content) + ">\r\nusername \"Scale asset " + std::to_string(content) +
         "\"\r\nkind scenery\r\nkorvex-build 3.1\r\ncategory-class \"" + (content % 10 == 0 ? "SCEN" : "TV") + "\"\r\n";
}

std::string FolderName(int content) { return "kuid 1000 " + std::to_string(content); }

class Root {
 public:
  Root(const fs::path& path, size_t assets) : m_path(path) {
    if (fs::exists(m_path / "built")) {
      // The programs measured are those of this build: each replaces the
      // kept one by a rename, which a program still running does not stop.
      EndDaemonOfRoot(m_path.string());
      for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / "bin")) {
        const fs::path to = m_path / "bin" / fs::relative(entry.path(), SourceRoot() / "bin");
        std::error_code ec;
        if (entry.is_directory()) {
          fs::create_directories(to, ec);
          continue;
        }
        fs::path next = to;
        next += ".next";
        fs::remove(next, ec);
        fs::copy(entry.path(), next, fs::copy_options::copy_symlinks, ec);
        if (!ec) fs::rename(next, to, ec);
        if (ec) std::fprintf(stderr, "cannot refresh %s: %s\n", to.c_str(), ec.message().c_str());
      }
      return;
    }
    fs::remove_all(m_path);
    fs::create_directories(m_path);
    for (const auto& entry : fs::directory_iterator(SourceRoot())) {
      if (entry.path().filename() == "UserData") continue;
      fs::copy(entry.path(), m_path / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    std::fprintf(stderr, "building %zu assets in %s once\n", assets, m_path.c_str());
    Kad::KadDatabase database;
    std::string error;
    fs::create_directories(m_path / "UserData/local");
    if (!database.Open(Database(), error)) {
      std::fprintf(stderr, "cannot open %s: %s\n", Database().c_str(), error.c_str());
      return;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::vector<Kad::AssetWrite> batch;
    for (size_t i = 0; i < assets; ++i) {
      const int content = static_cast<int>(i);
      const fs::path folder = m_path / "UserData/local" / FolderName(content);
      WriteFile(folder / "config.txt", Config(content));
      Kad::AssetWrite w;
      Kad::DeriveAssetRow(w.row, w.refs, Kad::LoadAssetConfig(folder.string()));
      w.row.kuid = KUID(1000, content, 0);
      w.row.folder = FolderName(content);
      w.row.location = "local";
      w.row.installed = true;
      w.row.installedAt = w.row.modifiedAt = now;
      batch.push_back(std::move(w));
      if (batch.size() == 5000 || i + 1 == assets) {
        if (!database.PutAssets(batch, {})) return;
        batch.clear();
      }
    }
    database.Close();
    WriteFile(m_path / "built", "");
  }
  std::string Tool() const { return (m_path / "bin/KorvexUtil").string(); }
  std::string Daemon() const { return (m_path / "bin/KadDaemon").string(); }
  std::string Database() const { return (m_path / "UserData/assets.tdx").string(); }
  const fs::path& Path() const { return m_path; }

 private:
  fs::path m_path;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Wall-clock seconds of a process run to its end, its output into the void;
// negative when it failed.
double Timed(const std::vector<std::string>& args, bool mustSucceed = true) {
  const Clock::time_point start = Clock::now();
  const double cpu = ChildProcessorSeconds(args);
  if (cpu < 0 && mustSucceed) return -1;
  return Seconds(start);
}

uint16_t PublishedPort(const Root& root) {
  if (!KADAttachDatabase(Zun::FilePath(root.Database().c_str()))) return 0;
  const uint32_t port = KADGetDaemonPort();
  KADDetachDatabase();
  return static_cast<uint16_t>(port);
}

// The daemon of root started as the tool starts it (from its folder); the
// wall-clock seconds until its port is published.
double StartDaemon(const Root& root, pid_t& pid) {
  const Clock::time_point start = Clock::now();
  pid = fork();
  if (pid == 0) {
    if (chdir((root.Path() / "bin").c_str()) != 0) _exit(127);
    execl(root.Daemon().c_str(), root.Daemon().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  while (PublishedPort(root) == 0) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || Seconds(start) > 600) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return Seconds(start);
}

// Ends the daemon: cleanly (the tool's closekaddaemon), or by a kill.
void EndDaemon(const Root& root, pid_t pid, bool kill) {
  if (kill) {
    ::kill(pid, SIGKILL);
  } else {
    ChildProcessorSeconds({root.Tool(), "closekaddaemon"});
  }
  waitpid(pid, nullptr, 0);
}

// Any daemon the root has left running is closed cleanly.
void Quiet(const Root& root) {
  if (PublishedPort(root) != 0) ChildProcessorSeconds({root.Tool(), "closekaddaemon"});
  EndDaemonOfRoot(root.Path().string());
}

struct Row {
  std::string ours, theirs;
  std::vector<double> a, b;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Ms(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", s * 1000);
  return text;
}

void Print(const Row& row) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(row.a.size(), row.b.size()); ++i)
    if (row.a[i] > 0 && row.b[i] > 0) ratios.push_back(row.a[i] / row.b[i]);
  const auto triple = [](const std::vector<double>& v) {
    if (v.empty() || *std::min_element(v.begin(), v.end()) < 0) return std::string("failed");
    return Ms(*std::min_element(v.begin(), v.end())) + "/" + Ms(Median(v)) + "/" +
           Ms(*std::max_element(v.begin(), v.end()));
  };
  std::printf("%-44s %20s  %-46s %20s  %6.2f\n", row.ours.c_str(), triple(row.a).c_str(), row.theirs.c_str(),
              triple(row.b).c_str(), ratios.empty() ? 0.0 : Median(ratios));
  std::fflush(stdout);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string text;
  std::getline(in, text);
  return text;
}

// count new small assets in one folder, for installfrompath.
fs::path NewAssets(const fs::path& where, int first, int count) {
  fs::remove_all(where);
  for (int i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, 1, 'a');
    WriteFile(where / name / "config.txt", Config(first + i));
  }
  ::sync();
  return where;
}

}  // namespace

int main() {
  const size_t assets = SettingOr("KORVEX_BENCH_SCALE_ASSETS", 250000);
  const size_t pairs = std::max<size_t>(1, SettingOr("KORVEX_BENCH_SCALE_PAIRS", 5));
  const Root big(Cache() / ("root-" + std::to_string(assets)), assets);
  const Root small(Cache() / "root-10", 10);
  if (!fs::exists(big.Path() / "built") || !fs::exists(small.Path() / "built")) return 1;
  Quiet(big);
  Quiet(small);
  // Each closed cleanly once, its files read once, before anything is timed.
  for (const Root* root : {&big, &small}) {
    pid_t pid = 0;
    StartDaemon(*root, pid);
    EndDaemon(*root, pid, false);
  }
  std::printf("scale: %zu assets beside 10, %zu interleaved pairs, wall-clock ms min/median/max, ratio = median of "
              "ours/theirs; load average before: %s\n",
              assets, pairs, LoadAverage().c_str());
  std::printf("%-44s %20s  %-46s %20s  %6s\n", "ours", "ms", "beside", "ms", "ratio");
  const std::string sqlite = "/usr/bin/sqlite3";
  const int probe = static_cast<int>(assets / 2) / 10 * 10 + 7;
  const std::string kuid = "<kuid:1000:" + std::to_string(probe) + ">";
  const std::string bigDb = big.Database();

  // The starts: clean at both sizes, the command that starts it, after a kill.
  Row clean{"daemon start after a clean close, " + std::to_string(assets), "the same, 10 assets", {}, {}};
  Row command{"status starting the daemon, " + std::to_string(assets), "the daemon's start after a clean close", {}, {}};
  Row killed{"daemon start after a kill, " + std::to_string(assets),
             "ls local | wc -l; sqlite3 count of installed", {}, {}};
  for (size_t i = 0; i < pairs; ++i) {
    pid_t pid = 0;
    clean.a.push_back(StartDaemon(big, pid));
    EndDaemon(big, pid, false);
    clean.b.push_back(StartDaemon(small, pid));
    EndDaemon(small, pid, false);
    command.a.push_back(Timed({big.Tool(), "status", kuid}));
    Quiet(big);
    command.b.push_back(StartDaemon(big, pid));
    EndDaemon(big, pid, true);
    killed.a.push_back(StartDaemon(big, pid));
    EndDaemon(big, pid, false);
    killed.b.push_back(Timed({"/bin/sh", "-c",
                              "ls -f '" + (big.Path() / "UserData/local").string() + "' | wc -l; " + sqlite +
                                  " -readonly '" + bigDb +
                                  "' \"select count(*) from asset where installed = 1 and location = 'local'\""}));
  }
  Print(clean);
  Print(command);
  Print(killed);

  // Requests against running daemons.
  pid_t bigPid = 0, smallPid = 0;
  StartDaemon(big, bigPid);
  StartDaemon(small, smallPid);
  Row status{"status of one asset, " + std::to_string(assets), "sqlite3 reading its row", {}, {}};
  Row validate{"validate of one asset, " + std::to_string(assets), "the same, 10 assets", {}, {}};
  Row validateSql{"validate of one asset, " + std::to_string(assets), "sqlite3 finding the row of its folder", {}, {}};
  Row search{"searchbycategory SCEN, " + std::to_string(assets), "sqlite3 listing the same rows", {}, {}};
  for (size_t i = 0; i < pairs; ++i) {
    status.a.push_back(Timed({big.Tool(), "status", kuid}));
    status.b.push_back(Timed({sqlite, "-readonly", bigDb,
                              "select * from asset where user = 1000 and content = " + std::to_string(probe) +
                                  " and version = 0"}));
    validate.a.push_back(Timed({big.Tool(), "validate", kuid}, false));
    validate.b.push_back(Timed({small.Tool(), "validate", "<kuid:1000:7>"}, false));
    validateSql.a.push_back(validate.a.back());
    validateSql.b.push_back(Timed({sqlite, "-readonly", bigDb,
                                   "select * from asset where folder = 'kuid 1000 " + std::to_string(probe) + "'"}));
    search.a.push_back(Timed({big.Tool(), "searchbycategory", "SCEN"}));
    search.b.push_back(Timed({sqlite, "-readonly", bigDb,
                              "select user, content, version from asset where installed = 1 and location = 'local' "
                              "and category_class like '%SCEN%' order by user, content, version"}));
  }
  Print(status);
  Print(validate);
  Print(validateSql);
  Print(search);

  // 1,000 more, into the large database and into an empty one.
  Row install{"installfrompath of 1,000 more, " + std::to_string(assets), "the same into an empty database", {}, {}};
  const fs::path incoming = Cache() / "incoming";
  for (size_t i = 0; i < pairs; ++i) {
    const int first = static_cast<int>(assets + 10 + i * 1000);
    NewAssets(incoming, first, 1000);
    install.a.push_back(Timed({big.Tool(), "installfrompath", incoming.string()}));
    Root empty(Cache() / "root-empty", 0);
    pid_t emptyPid = 0;
    StartDaemon(empty, emptyPid);
    NewAssets(incoming, first, 1000);
    install.b.push_back(Timed({empty.Tool(), "installfrompath", incoming.string()}));
    EndDaemon(empty, emptyPid, false);
    fs::remove_all(empty.Path() / "UserData");
    fs::remove_all(empty.Path() / "built");
  }
  Print(install);
  EndDaemon(big, bigPid, false);
  EndDaemon(small, smallPid, false);
  fs::remove_all(incoming);
  std::printf("load average after: %s\n", LoadAverage().c_str());
  return 0;
}
