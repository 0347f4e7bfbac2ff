// Compiling generated GS sources to a .gsl, beside luac (Lua 5.4) compiling
// a Lua source of the same functions (tests/support/GeneratedScripts.h): one
// class (one table) of small methods with locals, a loop, a branch,
// arithmetic, a join and a call. The GS compiler reads its source and writes
// its library; luac -p reads and compiles its source and writes nothing.
//
// Every time here is processor time. luac is a process of its own, so its
// rows take off its start-up: each run also compiles a one-method file, and
// the row is the difference. The rows of a 20,000-line source put that
// beside our compiler in this process (start-up not counted, the heap warm
// from the runs before); the rows of a 48,000-line source (4,000 methods)
// run both compilers as processes, as a user runs them (`KorvexUtil
// compile`, `luac5.4 -p`), each net of its own one-method run.
//
// The start-up rows are whole processes, start-up in, beside `luac5.4 -p` of
// the one-function file: `KorvexUtil compile` of the one-method file and
// `KorvexUtil status` of an installed asset, in a root of their own whose
// daemon is already running, as it is for every command but a user's first.
// They are measured in rounds, before any other row, pinned to one
// processor (ChildProcess.h): a round runs the three commands in turn, one
// after the other, five times, so that each of our runs has a run of luac's
// beside it on the same processor at the same moment. Each row is the
// median of its rounds; our rows also give the lowest, median and highest
// ratio of a round to luac's (the load of a shared machine moves all three
// commands of a round alike, and moves rows measured apart by a third).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "tests/support/GeneratedScripts.h"

namespace {

constexpr int kMethods = 1666;       // 19,997 lines
constexpr int kLargeMethods = 4000;  // 48,005 lines
constexpr const char* kLuac = "/usr/bin/luac5.4";
constexpr const char* kInstalledAsset = "<kuid:1000:1>";  // the sample bridge

int Lines(int methods) { return 12 * methods + 5; }

struct Sources {
  ZunTest::ScopedTempFolder temp;
  Sources() {
    temp.WriteFile("bench.gs", GeneratedGSClass(kMethods));
    temp.WriteFile("bench.lua", GeneratedLuaTable(kMethods));
    temp.WriteFile("large.gs", GeneratedGSClass(kLargeMethods));
    temp.WriteFile("large.lua", GeneratedLuaTable(kLargeMethods));
    temp.WriteFile("one.gs", GeneratedGSClass(1));
    temp.WriteFile("one.lua", GeneratedLuaTable(1));
    temp.WriteFile("out/.keep", "");
  }
};

Sources& GetSources() {
  static Sources sources;
  return sources;
}

// A copy of the built root with the sample assets installed, so its daemon
// is running; the daemon is ended when the benchmark ends.
class DaemonRoot {
 public:
  DaemonRoot() {
    namespace fs = std::filesystem;
    const fs::path built = fs::path(KORVEX_BENCH_BIN_DIR).parent_path();
    std::error_code error;
    for (const char* item : {"bin", "data", "scripts", "libraries", "samples"})
      if (fs::exists(built / item)) fs::copy(built / item, m_temp.Join(item), fs::copy_options::recursive, error);
    fs::remove(m_temp.Join("bin/DAVData/personalDetails.txt"), error);
    m_ready = !error && ChildProcessorSeconds({Tool(), "installfrompath", m_temp.Join("samples/content")}) >= 0;
  }
  ~DaemonRoot() { EndDaemonOfRoot(m_temp.Path()); }
  bool Ready() const { return m_ready; }
  std::string Tool() const { return m_temp.Join("bin/KorvexUtil"); }

 private:
  ZunTest::ScopedTempFolder m_temp;
  bool m_ready = false;
};

DaemonRoot& GetDaemonRoot() {
  static DaemonRoot root;
  return root;
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::map<std::string, double> g_seconds;

void Record(benchmark::State& state, const std::string& row, double total, int lines) {
  if (state.iterations() == 0) return;
  g_seconds[row] = total / static_cast<double>(state.iterations());
  state.counters["lines_per_second"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GSCompile(benchmark::State& state) {
  Sources& sources = GetSources();
  const std::string path = sources.temp.Join("bench.gs");
  const std::string out = sources.temp.Join("out");
  double total = 0;
  for (auto _ : state) {
    GSCompiler::CompilerMessageList messages;
    const double start = ThreadSeconds();
    const uint32_t errors = CompileScriptFile(path.c_str(), out.c_str(), nullptr, &messages);
    ClearCompileFileList(GetCompileFileList());
    const double seconds = ThreadSeconds() - start;
    if (errors) {
      const char* text = GSCompiler::TakeCompilerMessage(messages);
      state.SkipWithError(text ? text : "compile failed");
      return;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  // A compile that "succeeds" without its library compiled nothing worth timing.
  std::ifstream library(out + "/bench.gsl", std::ios::binary | std::ios::ate);
  if (!library || library.tellg() <= 0) state.SkipWithError("the compile wrote no bench.gsl");
  Record(state, "gs", total, Lines(kMethods));
}

// A row of two processes: the command on the source less the same command
// on the one-method file.
void BM_NetOfStartUp(benchmark::State& state, bool gs, const std::string& name, int methods) {
  Sources& sources = GetSources();
  const std::string ext = gs ? ".gs" : ".lua";
  auto command = [&](const std::string& file) -> std::vector<std::string> {
    // In the benchmark's own root, whose daemon is ended at exit: a compile
    // in the built root left a daemon of that root running after every run.
    if (gs) return {GetDaemonRoot().Tool(), "compile", sources.temp.Join(file + ext), "-p" + sources.temp.Join("out")};
    return {kLuac, "-p", sources.temp.Join(file + ext)};
  };
  // One untimed pair first: the first run of a program pays for reading it
  // and its libraries from disk, which says nothing about compiling.
  ChildProcessorSeconds(command(name));
  ChildProcessorSeconds(command("one"));
  double total = 0;
  for (auto _ : state) {
    const double whole = ChildProcessorSeconds(command(name));
    const double startUp = ChildProcessorSeconds(command("one"));
    if (whole < 0 || startUp < 0) {
      state.SkipWithError(gs ? "the compile failed" : "luac failed (is the lua5.4 package installed?)");
      return;
    }
    state.SetIterationTime(std::max(whole - startUp, 1e-9));
    total += whole - startUp;
  }
  Record(state, (gs ? "gs-process " : "luac ") + name, total, Lines(methods));
}

// The start-up rounds, measured once, when the first start-up row runs.
struct StartUpRounds {
  static constexpr int kRounds = 25;
  static constexpr int kRunsARound = 5;
  std::map<std::string, std::vector<double>> seconds;  // a round's mean run, by command
  std::string failure;
};

std::map<std::string, std::vector<std::string>> StartUpCommands() {
  Sources& sources = GetSources();
  DaemonRoot& root = GetDaemonRoot();
  return {{"luac", {kLuac, "-p", sources.temp.Join("one.lua")}},
          {"compile", {root.Tool(), "compile", sources.temp.Join("one.gs"), "-p" + sources.temp.Join("out")}},
          {"status", {root.Tool(), "status", kInstalledAsset}}};
}

const StartUpRounds& GetStartUpRounds() {
  static const StartUpRounds rounds = [] {
    StartUpRounds r;
    if (!GetDaemonRoot().Ready()) {
      r.failure = "the sample assets could not be installed in a root of the benchmark's own";
      return r;
    }
    const auto commands = StartUpCommands();
    // The daemon, started above, is not pinned: only the processes timed are.
    const PinnedToOneProcessor pinned;
    // The first run of each pays for reading the program from disk.
    for (const auto& [which, command] : commands) ChildProcessorSeconds(command);
    std::vector<std::string> order;
    for (const auto& [which, command] : commands) order.push_back(which);
    for (int round = 0; round < StartUpRounds::kRounds; ++round) {
      std::map<std::string, double> total;
      for (int run = 0; run < StartUpRounds::kRunsARound; ++run) {
        // Each command goes first as often as the others.
        std::rotate(order.begin(), order.begin() + 1, order.end());
        for (const std::string& which : order) {
          const double seconds = ChildProcessorSeconds(commands.at(which));
          if (seconds < 0) {
            r.failure = which == "luac" ? "luac failed (is the lua5.4 package installed?)" : "the " + which + " failed";
            return r;
          }
          total[which] += seconds;
        }
      }
      for (const auto& [which, sum] : total) r.seconds[which].push_back(sum / StartUpRounds::kRunsARound);
    }
    return r;
  }();
  return rounds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// One row of the rounds: the median of its rounds, and for our commands the
// spread of a round's ratio to luac's.
void BM_StartUp(benchmark::State& state, const std::string& which) {
  const StartUpRounds& rounds = GetStartUpRounds();
  if (!rounds.failure.empty()) {
    state.SkipWithError(rounds.failure.c_str());
    return;
  }
  const std::vector<double>& ours = rounds.seconds.at(which);
  for (auto _ : state) state.SetIterationTime(Median(ours));
  if (which == "luac") return;
  std::vector<double> ratios;
  const std::vector<double>& luac = rounds.seconds.at("luac");
  for (size_t i = 0; i < ours.size() && i < luac.size(); ++i) ratios.push_back(ours[i] / luac[i]);
  std::sort(ratios.begin(), ratios.end());
  state.counters["per_luac_min"] = ratios.front();
  state.counters["per_luac_median"] = ratios[ratios.size() / 2];
  state.counters["per_luac_max"] = ratios.back();
}

}  // namespace

int main(int argc, char** argv) {
  // First, while no other row has left its writes to the disk to settle.
  for (const auto& [name, which] : {std::pair<const char*, const char*>{"start-up/luac5.4 -p of one function", "luac"},
                                    {"start-up/compile of one method (daemon running)", "compile"},
                                    {"start-up/status (daemon running)", "status"}})
    benchmark::RegisterBenchmark(name, BM_StartUp, std::string(which))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  benchmark::RegisterBenchmark("compile/gs", BM_GSCompile)->Unit(benchmark::kMillisecond)->UseManualTime();
  benchmark::RegisterBenchmark("compile/luac-net", BM_NetOfStartUp, false, "bench", kMethods)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("compile-large/gs-process-net", BM_NetOfStartUp, true, "large", kLargeMethods)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(15);
  benchmark::RegisterBenchmark("compile-large/luac-net", BM_NetOfStartUp, false, "large", kLargeMethods)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(15);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nSummary (processor time a compile; luac and the process rows net of start-up)\n");
  const std::pair<const char*, int> rows[] = {{"gs", kMethods},
                                              {"luac bench", kMethods},
                                              {"gs-process large", kLargeMethods},
                                              {"luac large", kLargeMethods}};
  for (const auto& [row, methods] : rows)
    if (g_seconds.count(row))
      std::printf("  %-18s %6d lines %9.2f ms %12.0f lines/s\n", row, Lines(methods), g_seconds[row] * 1e3,
                  Lines(methods) / g_seconds[row]);
  if (g_seconds.count("gs") && g_seconds.count("luac bench"))
    std::printf("  GS / luac, %d lines:  %.2f of luac's time\n", Lines(kMethods), g_seconds["gs"] / g_seconds["luac bench"]);
  if (g_seconds.count("gs-process large") && g_seconds.count("luac large"))
    std::printf("  GS / luac, %d lines:  %.2f of luac's time\n", Lines(kLargeMethods),
                g_seconds["gs-process large"] / g_seconds["luac large"]);
  benchmark::Shutdown();
  return 0;
}
