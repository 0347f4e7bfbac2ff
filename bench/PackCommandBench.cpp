// Packing an asset as a user does: the whole `KorvexUtil createcdp` process
// against the KadDaemon running beside it in a temporary installation root,
// for an asset of 200 MB of noise (stored, as it does not shrink) and 200 MB
// of zeros (coded), beside tar -cf of the same asset folder followed by sync
// of the archive. Both read every byte of the asset, write the archive and
// wait until it is on the disk; both start-ups are in. Wall clock: the work
// is shared between the tool, the daemon and the disk. The caches are
// written back before each run (outside the timing), and the asset's own
// files stay in the cache for both.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ChildProcess.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kHalfBytes = size_t{200} << 20;
constexpr const char* kKUID = "<kuid:523:990>";
constexpr const char* kAssetFolder = "kuid 523 990";

bool WriteFile(const fs::path& path, size_t size, bool noise) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> part(size_t{1} << 20, 0);
  uint64_t state = TestNoise::StateOf(990);
  for (size_t done = 0; out && done < size; done += part.size()) {
    if (noise) TestNoise::Fill(part.data(), part.size(), state);
    out.write(part.data(), static_cast<std::streamsize>(std::min(part.size(), size - done)));
  }
  return static_cast<bool>(out.flush());
}

// A copy of the built root with the asset installed; the daemon the tool
// started for it is ended, and the folder removed, when the program ends.
class PackRoot {
 public:
  PackRoot() {
    char pattern[] = "/tmp/pack_command_bench-XXXXXX";
    if (!mkdtemp(pattern)) return;
    m_folder = pattern;
    const fs::path built = KORVEX_BENCH_ROOT_DIR;
    std::error_code error;
    for (const char* part : {"bin", "data", "scripts", "libraries"})
      if (fs::exists(built / part)) fs::copy(built / part, m_folder / part, fs::copy_options::recursive, error);
    if (error) return;
    const fs::path asset = m_folder / "work" / "asset";
    fs::create_directories(asset, error);
    std::ofstream(asset / "config.txt") << "kuid " << kKUID << "\nusername \"Pack benchmark\"\nkind scenery\n";
    if (!WriteFile(asset / "noise.wav", kHalfBytes, true) || !WriteFile(asset / "zeros.tga", kHalfBytes, false))
      return;
    if (Tool({"installfrompath", asset.string()}) < 0) return;
    // The installed copy is the one packed: the source need not take the
    // disk twice.
    fs::remove_all(asset, error);
    m_ok = fs::exists(m_folder / "UserData" / "local" / kAssetFolder);
  }
  ~PackRoot() {
    EndDaemon();
    std::error_code error;
    if (!m_folder.empty()) fs::remove_all(m_folder, error);
  }

  bool Ok() const { return m_ok; }
  fs::path Path(const std::string& relative) const { return m_folder / relative; }
  double Tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {(m_folder / "bin" / "KorvexUtil").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcessorSeconds(argv);
  }

 private:
  void EndDaemon() {
    if (!m_folder.empty()) EndDaemonOfRoot(m_folder.string());
  }

  fs::path m_folder;
  bool m_ok = false;
};

PackRoot& Root() {
  static PackRoot root;
  return root;
}

// Runs each of the commands, timed, after the package left by the last run
// is removed and the disks are written back.
void RunTimed(benchmark::State& state, const fs::path& output,
              const std::vector<std::vector<std::string>>& commands) {
  if (!Root().Ok()) {
    state.SkipWithError("the asset could not be installed in a temporary root");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code error;
    fs::remove(output, error);
    ::sync();
    state.ResumeTiming();
    for (const std::vector<std::string>& command : commands) {
      if (ChildProcessorSeconds(command) < 0) {
        state.SkipWithError((command[0] + " failed").c_str());
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kHalfBytes));
}

void CreateCDP(benchmark::State& state) {
  const fs::path output = Root().Path("out/asset.cdp");
  fs::create_directories(output.parent_path());
  RunTimed(state, output, {{Root().Path("bin/KorvexUtil").string(), "createcdp", output.string(), kKUID}});
}

void TarAndSync(benchmark::State& state) {
  const fs::path output = Root().Path("out/asset.tar");
  fs::create_directories(output.parent_path());
  RunTimed(state, output,
           {{"/usr/bin/tar", "-cf", output.string(), "-C", Root().Path("UserData/local").string(), kAssetFolder},
            {"/usr/bin/sync", output.string()}});
}

}  // namespace

int main(int argc, char** argv) {
  // A few runs each: one is a few seconds of a shared disk.
  using Function = void (*)(benchmark::State&);
  for (const auto& [name, function] :
       {std::pair<const char*, Function>{"CreateCDP/400MB", CreateCDP}, {"TarAndSync/400MB", TarAndSync}})
    benchmark::RegisterBenchmark(name, function)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
