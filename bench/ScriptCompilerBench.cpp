// Compiling a generated 20,000-line GS source to a .gsl, beside luac (Lua
// 5.4) compiling a Lua source of the same size and shape: one class (one
// table) of small functions with locals, a loop, a branch, arithmetic, string
// concatenation and a call. The GS compiler reads its source and writes its
// library; luac -p reads and compiles its source and writes nothing. luac
// runs as its own process, so its start-up is measured apart on an empty
// source and reported too.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompileFileList.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"

extern char** environ;

namespace {

constexpr int kLines = 20000;
constexpr const char* kLuac = "/usr/bin/luac5.4";

// Twelve lines a function in both languages.
std::string MakeGS(int& lines) {
  std::string s = "class Bench\n{\n  public int total;\n  public string name;\n";
  lines = 4;
  for (int f = 0; lines + 14 < kLines; ++f) {
    s += "  public int F" + std::to_string(f) + "(int a, int b)\n  {\n    int i, s = 0;\n";
    s += "    for (i = 0; i < a; i++)\n    {\n";
    s += "      if (i % 3 == 0) s = s + i * b;\n      else s = s - 1;\n    }\n";
    s += "    name = name + \"x\" + s;\n";
    s += f ? "    return s + F" + std::to_string(f - 1) + "(a - 1, b);\n" : "    return s;\n";
    s += "  }\n\n";
    lines += 12;
  }
  s += "};\n";
  lines += 1;
  return s;
}

std::string MakeLua(int& lines) {
  std::string s = "local Bench = {}\nBench.total = 0\nBench.name = \"\"\n\n";
  lines = 4;
  for (int f = 0; lines + 14 < kLines; ++f) {
    s += "function Bench.F" + std::to_string(f) + "(a, b)\n  local i\n  local s = 0\n";
    s += "  for i = 0, a - 1 do\n";
    s += "    if i % 3 == 0 then s = s + i * b\n    else s = s - 1\n    end\n  end\n";
    s += "  Bench.name = Bench.name .. \"x\" .. s\n";
    s += f ? "  return s + Bench.F" + std::to_string(f - 1) + "(a - 1, b)\n" : "  return s\n";
    s += "end\n\n";
    lines += 12;
  }
  s += "return Bench\n";
  lines += 1;
  return s;
}

struct Sources {
  ZunTest::ScopedTempFolder temp;
  int gsLines = 0;
  int luaLines = 0;
  Sources() {
    temp.WriteFile("bench.gs", MakeGS(gsLines));
    temp.WriteFile("bench.lua", MakeLua(luaLines));
    temp.WriteFile("empty.lua", "");
  }
};

Sources& GetSources() {
  static Sources sources;
  return sources;
}

bool RunLuac(const std::string& source) {
  const char* argv[] = {kLuac, "-p", source.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, kLuac, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_GSCompile(benchmark::State& state) {
  Sources& sources = GetSources();
  const std::string path = sources.temp.Join("bench.gs");
  const std::string out = sources.temp.Join("out");
  sources.temp.WriteFile("out/.keep", "");
  for (auto _ : state) {
    GSCompiler::CompilerMessageList messages;
    const uint32_t errors = CompileScriptFile(path.c_str(), out.c_str(), nullptr, &messages);
    ClearCompileFileList(GetCompileFileList());
    if (errors) {
      const char* text = GSCompiler::TakeCompilerMessage(messages);
      state.SkipWithError(text ? text : "compile failed");
      break;
    }
  }
  // A compile that "succeeds" without its library compiled nothing worth timing.
  std::ifstream library(out + "/bench.gsl", std::ios::binary | std::ios::ate);
  if (!library || library.tellg() <= 0) state.SkipWithError("the compile wrote no bench.gsl");
  state.counters["lines_per_second"] =
      benchmark::Counter(sources.gsLines, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Luac(benchmark::State& state, const char* name) {
  Sources& sources = GetSources();
  const std::string path = sources.temp.Join(name);
  for (auto _ : state) {
    if (!RunLuac(path)) {
      state.SkipWithError("luac failed (is the lua5.4 package installed?)");
      break;
    }
  }
  if (std::string(name) == "bench.lua")
    state.counters["lines_per_second"] =
        benchmark::Counter(sources.luaLines, benchmark::Counter::kIsIterationInvariantRate);
}

class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (!run.error_occurred && run.iterations > 0)
        seconds[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("compile/gs", BM_GSCompile)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("compile/luac", BM_Luac, "bench.lua")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("compile/luac-empty", BM_Luac, "empty.lua")
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  const double gs = collector.seconds["compile/gs"];
  const double luac = collector.seconds["compile/luac"];
  const double empty = collector.seconds["compile/luac-empty"];
  const Sources& sources = GetSources();
  if (gs > 0 && luac > 0) {
    const double gsRate = sources.gsLines / gs;
    const double luaRate = sources.luaLines / luac;
    const double luaNet = luac > empty ? sources.luaLines / (luac - empty) : 0;
    std::printf("\nSummary (%d GS lines, %d Lua lines)\n", sources.gsLines, sources.luaLines);
    std::printf("  GS compiler        %12.0f lines/s\n", gsRate);
    std::printf("  luac               %12.0f lines/s (%.0f without its process start-up)\n", luaRate, luaNet);
    std::printf("  GS / luac          %12.2f (%.2f against luac without start-up)\n", gsRate / luaRate,
                luaNet > 0 ? gsRate / luaNet : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
