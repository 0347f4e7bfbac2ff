// Installing as a user does, whole processes against a running KadDaemon in
// a temporary installation root, beside what the same user would reach for
// instead, with the same promise of durability: `KorvexUtil installcdp` of
// one large asset beside `tar -x` of the same files followed by `sync -f`,
// and `KorvexUtil installfrompath` of many small assets beside `cp -a` of
// the folder followed by `sync -f`, and `installcdp` of a package whose
// members are coded at LZSS level 9 (made with the program's own packing
// functions, as another packer would) beside `tar -xzf` of the same files
// followed by `sync -f`. Every figure is wall-clock time, start-up
// of the processes included: an install is done only once its files are on
// the disk, which is waiting, not computing. Each round starts from a fresh
// root (and a fresh output folder) with nothing left dirty from setting up.
//
// Sizes are settable, so a quick run stays quick:
//   KORVEX_BENCH_INSTALL_MB      MB of random bytes and as many of zeros in
//                                the large asset (default 200 and 200)
//   KORVEX_BENCH_SMALL_ASSETS    counts of small assets (default "1000,4000")
//   KORVEX_BENCH_LEVEL9_MEMBERS  members of the level-9 package, each 384 KiB
//                                of zeros then 384 KiB of random bytes
//                                (default 64)
//   KORVEX_BENCH_INSTALL_ROWS    with --pairs, only the rows whose name
//                                holds this text
//   KORVEX_BENCH_ROOT            the root whose bin/ and data are copied (the
//                                built one by default): another build's root
//                                measures that build.
// With --pairs N (no Google Benchmark) it runs N interleaved pairs of each
// row instead (ours, theirs, ours, theirs...) and prints min/median/max of
// the per-pair ratios, and the growth of installfrompath from the first
// count to the last.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSettings.h"
#include "bench/ChildProcess.h"
#include "platform/zun/standard/File.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"
#include "tests/support/RunningPrograms.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifndef KORVEX_BENCH_BIN_DIR
#define KORVEX_BENCH_BIN_DIR ""
#endif

std::vector<int> SmallCounts() {
  const char* text = std::getenv("KORVEX_BENCH_SMALL_ASSETS");
  std::vector<int> counts;
  std::stringstream in(text && *text ? text : "1000,4000");
  for (std::string item; std::getline(in, item, ',');)
    if (std::atoi(item.c_str()) > 0) counts.push_back(std::atoi(item.c_str()));
  return counts;
}

fs::path SourceRoot() { return SourceRootOr(KORVEX_BENCH_BIN_DIR); }

fs::path Scratch() {
  static const fs::path folder = [] {
    fs::path f = fs::temp_directory_path() / ("korvex-install-bench-" + std::to_string(getpid()));
    fs::remove_all(f);
    fs::create_directories(f);
    return f;
  }();
  return folder;
}

bool Run(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
  return ChildProcessorSeconds(args, output) >= 0;
}

// Nothing dirty from setting up waits for the next timed round's sync.
void Settle() { ::sync(); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The process id of the daemon running from root's bin/, 0 when none.
pid_t DaemonOf(const fs::path& root) { return ProcessRunning((root / "bin/KadDaemon").string()); }

// A fresh installation root with its daemon running (started as the tool
// starts it, by a first command); ended and removed when it goes.
class Root {
 public:
  explicit Root(const std::string& name) : m_path(Scratch() / name) {
    fs::remove_all(m_path);
    fs::create_directories(m_path);
    for (const auto& entry : fs::directory_iterator(SourceRoot())) {
      // Only what a fresh installation has: no user data of the source.
      if (entry.path().filename() == "UserData") continue;
      fs::copy(entry.path(), m_path / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    // Any command starts the daemon; this one's answer (no such asset) is
    // of no interest.
    Run({Tool(), "status", "<kuid:900:1>"});
    m_ok = DaemonOf(m_path) != 0;
  }
  ~Root() {
    EndDaemonOfRoot(m_path.string());
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  bool Ok() const { return m_ok; }
  std::string Tool() const { return (m_path / "bin/KorvexUtil").string(); }

 private:
  fs::path m_path;
  bool m_ok = false;
};

// An asset as a folder, a package of it, and a tar of the folder.
struct AssetInputs {
  fs::path folder, package, tar;
  bool ok = false;
};

// The large asset: a configuration, random bytes and zeros, packed by the
// tool.
const AssetInputs& Large() {
  static const AssetInputs in = [] {
    AssetInputs i;
    const size_t mb = SettingOr("KORVEX_BENCH_INSTALL_MB", 200);
    const fs::path base = Scratch() / "large";
    i.folder = base / "asset";
    WriteFile(i.folder / "config.txt", "kuid <kuid:900:77>\r\nusername \"Large asset\"\r\nkind scenery\r\n");
    std::mt19937_64 random(77);
    {
      std::ofstream out(i.folder / "random.im", std::ios::binary);
      std::vector<uint64_t> block((size_t{1} << 20) / sizeof(uint64_t));
      for (size_t m = 0; m < mb; ++m) {
        for (uint64_t& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    {
      std::ofstream out(i.folder / "zeros.tga", std::ios::binary);
      const std::string zeros(size_t{1} << 20, '\0');
      for (size_t m = 0; m < mb; ++m) out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    i.package = base / "large.cdp";
    i.tar = base / "large.tar";
    {
      // The package as a user makes it: installed, then packed.
      Root maker("maker");
      i.ok = maker.Ok() && Run({maker.Tool(), "installfrompath", i.folder.string()}) &&
             Run({maker.Tool(), "createcdp", i.package.string(), "<kuid:900:77>"});
    }
    i.ok = i.ok && Run({"/bin/tar", "-cf", i.tar.string(), "-C", base.string(), "asset"});
    return i;
  }();
  return in;
}

// An asset of members that are half zeros, half random bytes, packed at
// LZSS level 9 by the program's own packing functions (not through the
// daemon, which packs at its own level); its tar is gzipped.
const AssetInputs& Level9() {
  static const AssetInputs in = [] {
    AssetInputs i;
    const fs::path base = Scratch() / "level9";
    i.folder = base / "asset9";
    WriteFile(i.folder / "config.txt", "kuid <kuid:900:79>\r\nusername \"Level 9 asset\"\r\nkind scenery\r\n");
    std::mt19937_64 random(79);
    for (size_t m = 0, members = SettingOr("KORVEX_BENCH_LEVEL9_MEMBERS", 64); m < members; ++m) {
      std::string bytes(size_t{768} << 10, '\0');
      for (size_t b = bytes.size() / 2; b < bytes.size(); b += 8) {
        const uint64_t word = random();
        std::memcpy(&bytes[b], &word, 8);
      }
      char name[32];
      std::snprintf(name, sizeof name, "member%02zu.im", m);
      WriteFile(i.folder / name, bytes);
    }
    i.package = base / "level9.cdp";
    i.tar = base / "level9.tar.gz";
    TDBTagHandle package;
    i.ok = AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(i.folder.c_str()), true, 9).IsNull() &&
           SaveCDPFile(package, Zun::FilePath(i.package.c_str())).IsNull() &&
           Run({"/bin/tar", "-czf", i.tar.string(), "-C", base.string(), "asset9"});
    return i;
  }();
  return in;
}

// count small assets, each a configuration and two small files in a
// folder of their own, all in one folder.
fs::path SmallAssets(int count) {
  const fs::path folder = Scratch() / ("small-" + std::to_string(count));
  if (fs::exists(folder)) return folder;
  std::mt19937 random(static_cast<unsigned>(count));
  for (int a = 1; a <= count; ++a) {
    const fs::path asset = folder / ("asset" + std::to_string(a));
    WriteFile(asset / "config.txt", "kuid <kuid:901:" + std::to_string(a) + ">\r\nusername \"Small asset " +
                                        std::to_string(a) + "\"\r\nkind scenery\r\n");
    std::string mesh(1024 + random() % 1024, '\0');
    for (char& c : mesh) c = static_cast<char>(random());
    WriteFile(asset / "art/body.im", mesh);
    WriteFile(asset / "art/body.texture.txt", "Primary=body.tga\r\nTile=st\r\n");
  }
  return folder;
}

// One round of a side: set up (outside the time), the commands timed, and
// cleared away.
class Round {
 public:
  virtual ~Round() = default;
  virtual bool Prepare() = 0;
  virtual bool Go() = 0;
};

// installcdp of a package into a fresh root.
class InstallCDPRound final : public Round {
 public:
  // Which package: the large asset's, or the level-9 one's.
  explicit InstallCDPRound(bool level9 = false) : m_level9(level9) {}
  bool Prepare() override {
    m_root.reset();
    if (!(m_level9 ? Level9().ok : Large().ok)) return false;
    m_root = std::make_unique<Root>(m_level9 ? "level9-root" : "cdp-root");
    Settle();
    return m_root->Ok();
  }
  bool Go() override {
    return Run({m_root->Tool(), "installcdp", (m_level9 ? Level9().package : Large().package).string()});
  }

 private:
  bool m_level9;
  std::unique_ptr<Root> m_root;
};

// tar -x of the same files into a fresh folder, then sync -f: the large
// asset's .tar, or the level-9 asset's .tar.gz.
class TarRound final : public Round {
 public:
  explicit TarRound(bool level9 = false) : m_level9(level9) {}
  bool Prepare() override {
    fs::remove_all(Out());
    fs::create_directories(Out());
    Settle();
    return m_level9 ? Level9().ok : Large().ok;
  }
  bool Go() override {
    const fs::path& archive = (m_level9 ? Level9() : Large()).tar;
    return Run({"/bin/sh", "-c",
                std::string("/bin/tar ") + (m_level9 ? "-xzf '" : "-xf '") + archive.string() + "' -C '" +
                    Out().string() + "' && sync -f '" + Out().string() + "'"});
  }
  ~TarRound() override {
    std::error_code ec;
    fs::remove_all(Out(), ec);
  }

 private:
  static fs::path Out() { return Scratch() / "tar-out"; }
  bool m_level9;
};

class InstallFromPathRound final : public Round {
 public:
  explicit InstallFromPathRound(int count) : m_count(count) {}
  bool Prepare() override {
    m_root.reset();
    m_assets = SmallAssets(m_count);
    m_root = std::make_unique<Root>("path-root");
    Settle();
    return m_root->Ok();
  }
  bool Go() override {
    const std::string log = (Scratch() / "installfrompath.out").string();
    if (!Run({m_root->Tool(), "installfrompath", m_assets.string()}, log)) return false;
    // Every asset installed, or the figure is of something else.
    std::ifstream in(log);
    int installed = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find(" : Installed.") != std::string::npos) ++installed;
    return installed == m_count;
  }

 private:
  int m_count;
  fs::path m_assets;
  std::unique_ptr<Root> m_root;
};

class CopyRound final : public Round {
 public:
  explicit CopyRound(int count) : m_count(count) {}
  bool Prepare() override {
    m_assets = SmallAssets(m_count);
    fs::remove_all(Out());
    Settle();
    return true;
  }
  bool Go() override {
    return Run({"/bin/sh", "-c",
                "cp -a '" + m_assets.string() + "' '" + Out().string() + "' && sync -f '" + Out().string() + "'"});
  }
  ~CopyRound() override {
    std::error_code ec;
    fs::remove_all(Out(), ec);
  }

 private:
  static fs::path Out() { return Scratch() / "cp-out"; }
  int m_count;
  fs::path m_assets;
};

// Seconds of wall-clock time of one round, negative when it failed.
double TimedRound(Round& round) {
  if (!round.Prepare()) return -1;
  const Clock::time_point start = Clock::now();
  if (!round.Go()) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Measure(benchmark::State& state, Round&& round) {
  for (auto _ : state) {
    state.PauseTiming();
    const bool prepared = round.Prepare();
    state.ResumeTiming();
    if (!prepared || !round.Go()) {
      state.SkipWithError("the command failed");
      return;
    }
  }
}

void InstallCDP(benchmark::State& state) { Measure(state, InstallCDPRound()); }
void TarExtractSync(benchmark::State& state) { Measure(state, TarRound()); }
void InstallCDPLevel9(benchmark::State& state) { Measure(state, InstallCDPRound(true)); }
void TarGzExtractSync(benchmark::State& state) { Measure(state, TarRound(true)); }
void InstallFromPath(benchmark::State& state) {
  Measure(state, InstallFromPathRound(static_cast<int>(state.range(0))));
}
void CopyFolderSync(benchmark::State& state) { Measure(state, CopyRound(static_cast<int>(state.range(0)))); }

// Wall-clock time: the rounds wait for the disk and for other processes.
void Register() {
  benchmark::RegisterBenchmark("InstallCDP", InstallCDP)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("TarExtractSync", TarExtractSync)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
  benchmark::RegisterBenchmark("InstallCDPLevel9", InstallCDPLevel9)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("TarGzExtractSync", TarGzExtractSync)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  for (const int count : SmallCounts()) {
    benchmark::RegisterBenchmark("InstallFromPath", InstallFromPath)
        ->Arg(count)
        ->Unit(benchmark::kSecond)
        ->Iterations(3)
        ->UseRealTime();
    benchmark::RegisterBenchmark("CopyFolderSync", CopyFolderSync)
        ->Arg(count)
        ->Unit(benchmark::kSecond)
        ->Iterations(3)
        ->UseRealTime();
  }
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Spread s;
  if (values.empty()) return s;
  s.min = values.front();
  s.max = values.back();
  s.median = values[values.size() / 2];
  return s;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Interleaved pairs; prints a line per row.
int Pairs(int pairs) {
  const char* only = std::getenv("KORVEX_BENCH_INSTALL_ROWS");
  const auto row = [&](const char* name, const std::function<double()>& ours, const std::function<double()>& theirs,
                       std::vector<double>* oursOut = nullptr) {
    if (only && *only && !std::strstr(name, only)) return true;
    std::vector<double> ratios, a, b;
    const double loadBefore = LoadAverage();
    for (int p = 0; p < pairs; ++p) {
      const double x = ours();
      const double y = theirs();
      if (x < 0 || y < 0) {
        std::printf("%s: a command failed\n", name);
        return false;
      }
      a.push_back(x);
      b.push_back(y);
      ratios.push_back(x / y);
    }
    const Spread r = SpreadOf(ratios), sa = SpreadOf(a), sb = SpreadOf(b);
    std::printf("%-34s ours %.3f s, theirs %.3f s (medians); ratio min %.2f median %.2f max %.2f; load %.1f-%.1f\n",
                name, sa.median, sb.median, r.min, r.median, r.max, loadBefore, LoadAverage());
    std::fflush(stdout);
    if (oursOut) *oursOut = a;
    return true;
  };
  bool ok = row("installcdp / tar -x + sync", [] { InstallCDPRound r; return TimedRound(r); },
                [] { TarRound r; return TimedRound(r); });
  ok = row("installcdp level 9 / tar -xzf + sync", [] { InstallCDPRound r(true); return TimedRound(r); },
           [] { TarRound r(true); return TimedRound(r); }) && ok;
  std::vector<std::vector<double>> perCount;
  const std::vector<int> counts = SmallCounts();
  for (const int count : counts) {
    const std::string name = "installfrompath " + std::to_string(count) + " / cp -a + sync";
    perCount.emplace_back();
    ok = row(name.c_str(), [count] { InstallFromPathRound r(count); return TimedRound(r); },
             [count] { CopyRound r(count); return TimedRound(r); }, &perCount.back()) && ok;
  }
  if (counts.size() >= 2 && !perCount.back().empty() && perCount.front().size() == perCount.back().size() && !perCount.front().empty()) {
    std::vector<double> growth;
    for (size_t i = 0; i < perCount.front().size(); ++i) growth.push_back(perCount.back()[i] / perCount.front()[i]);
    const Spread g = SpreadOf(growth);
    std::printf("installfrompath %d / %d: min %.2f median %.2f max %.2f (linear: %.2f)\n", counts.back(),
                counts.front(), g.min, g.median, g.max, static_cast<double>(counts.back()) / counts.front());
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  if (argc >= 3 && std::strcmp(argv[1], "--pairs") == 0) {
    status = Pairs(std::max(1, std::atoi(argv[2])));
  } else {
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  }
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
  return status;
}
