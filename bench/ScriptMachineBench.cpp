// Running small programs in the GS interpreter beside the same programs in
// Lua 5.4, embedded in this process: recursive fib(27), 3 x 10^6 calls of a
// function of three arguments, a nested integer loop
// of 10^7 steps, a float loop of 5 x 10^6 steps, building a 1 MB string from
// 1 KB pieces, filling and summing an array of 10^6 ints, and 3 x 10^6 method
// calls through a base-class reference to an override (Virtual) and on a
// static class (Static), beside Lua method calls on tables with metatables;
// a string grown 30,000 times by a chain of joins (Joins), and a float
// pairwise loop over arrays held in members (Bodies) and in locals
// (BodiesLocal), both beside Lua's arrays in locals.
// Both must compute the same result (GS ints wrap at 32 bits, so Lua's is
// compared on its low 32 bits) before their times are compared; each GS
// figure is printed as a ratio to Lua's (below 1: GS faster). Every program
// also runs as a whole process beside lua5.4 and beside LuaJIT's
// interpreter (luajit -joff), start-up included on every side; so do the
// whole-process programs alone, among them a simulation of 1,000 agents of
// four classes over 1,500 ticks (Agents), whose two virtual calls an agent a
// tick each meet every class at one call site.
//
// The runaway guard stops a run after 16 MB of bytecode; these programs run
// far longer on purpose, so the benchmark raises the limit.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/ChildProcess.h"
#include "bench/ScriptPrograms.h"

namespace {

using namespace ScriptBench;

constexpr const char* kLua =
    "local Shape = {} Shape.__index = Shape\n"
    "function Shape:Area(k) return k end\n"
    "local Square = setmetatable({}, Shape) Square.__index = Square\n"
    "function Square:Area(k) return k * k end\n"
    "local Twice = {} Twice.__index = Twice\n"
    "function Twice:Of(k) return k + k end\n"
    "function Virtual() local s = setmetatable({}, Square) local t = 0\n"
    "  for i = 0, 2999999 do t = t + s:Area(i & 7) end\n"
    "  return t end\n"
    "function Static() local m = setmetatable({}, Twice) local t = 0\n"
    "  for i = 0, 2999999 do t = t + m:Of(i & 7) end\n"
    "  return t end\n"
    "function Fib(n) if n < 2 then return n end return Fib(n - 1) + Fib(n - 2) end\n"
    "function Calls() return Fib(27) end\n"
    "function Sum3(a, b, c) return a + b + c end\n"
    "function Calls3() local t = 0\n"
    "  for i = 0, 2999999 do t = t + Sum3(i, i & 7, 3) end\n"
    "  return t end\n"
    "function Loops() local s = 0\n"
    "  for i = 0, 9999 do for j = 0, 999 do s = s + (i ~ j) end end\n"
    "  return s end\n"
    "function Floats() local x = 0.0\n"
    "  for i = 0, 4999999 do x = x * 0.999 + 1.5 end\n"
    "  return math.floor(x) end\n"
    "function Strings() local piece = '0123456789abcdef' local s = ''\n"
    "  for i = 1, 6 do piece = piece .. piece end\n"
    "  for i = 1, 1024 do s = s .. piece end\n"
    "  return #s end\n"
    "function Joins() local s = ''\n"
    "  for i = 0, 29999 do s = s .. 'k' .. i .. ';' end\n"
    "  return #s end\n"
    "function Bodies() local n = 5 local x, y, vx, vy = {}, {}, {}, {}\n"
    "  for i = 1, n do x[i] = i - 1.0 y[i] = (i - 1.0) * (i - 1) vx[i] = 0.0 vy[i] = 0.0 end\n"
    "  for step = 1, 100000 do\n"
    "    for i = 1, n do for j = i + 1, n do\n"
    "      local dx = (x[j] - x[i]) * 0.01 local dy = (y[j] - y[i]) * 0.01\n"
    "      vx[i] = vx[i] + dx vy[i] = vy[i] + dy\n"
    "      vx[j] = vx[j] - dx vy[j] = vy[j] - dy\n"
    "    end end\n"
    "    for i = 1, n do\n"
    "      vx[i] = vx[i] * 0.9 vy[i] = vy[i] * 0.9\n"
    "      x[i] = x[i] + vx[i] * 0.5 y[i] = y[i] + vy[i] * 0.5\n"
    "    end\n"
    "  end\n"
    "  return math.floor(x[1] * 100.0 + 0.5) * 10000 + math.floor(y[1] * 100.0 + 0.5) end\n"
    "function Arrays() local a = {} local s = 0\n"
    "  for i = 0, 999999 do a[i + 1] = i end\n"
    "  for i = 1, 1000000 do s = s + (a[i] & 255) end\n"
    "  return s end\n";

// The same functions for LuaJIT (Lua 5.1 with its bit library): the
// integer operators of Lua 5.4 are its bit functions.
constexpr const char* kLuaJit =
    "local band, bxor = bit.band, bit.bxor\n"
    "local Shape = {} Shape.__index = Shape\n"
    "function Shape:Area(k) return k end\n"
    "local Square = setmetatable({}, Shape) Square.__index = Square\n"
    "function Square:Area(k) return k * k end\n"
    "local Twice = {} Twice.__index = Twice\n"
    "function Twice:Of(k) return k + k end\n"
    "function Virtual() local s = setmetatable({}, Square) local t = 0\n"
    "  for i = 0, 2999999 do t = t + s:Area(band(i, 7)) end\n"
    "  return t end\n"
    "function Static() local m = setmetatable({}, Twice) local t = 0\n"
    "  for i = 0, 2999999 do t = t + m:Of(band(i, 7)) end\n"
    "  return t end\n"
    "function Fib(n) if n < 2 then return n end return Fib(n - 1) + Fib(n - 2) end\n"
    "function Calls() return Fib(27) end\n"
    "function Sum3(a, b, c) return a + b + c end\n"
    "function Calls3() local t = 0\n"
    "  for i = 0, 2999999 do t = t + Sum3(i, band(i, 7), 3) end\n"
    "  return t end\n"
    "function Loops() local s = 0\n"
    "  for i = 0, 9999 do for j = 0, 999 do s = s + bxor(i, j) end end\n"
    "  return s end\n"
    "function Floats() local x = 0.0\n"
    "  for i = 0, 4999999 do x = x * 0.999 + 1.5 end\n"
    "  return math.floor(x) end\n"
    "function Strings() local piece = '0123456789abcdef' local s = ''\n"
    "  for i = 1, 6 do piece = piece .. piece end\n"
    "  for i = 1, 1024 do s = s .. piece end\n"
    "  return #s end\n"
    "function Joins() local s = ''\n"
    "  for i = 0, 29999 do s = s .. 'k' .. i .. ';' end\n"
    "  return #s end\n"
    "function Bodies() local n = 5 local x, y, vx, vy = {}, {}, {}, {}\n"
    "  for i = 1, n do x[i] = i - 1.0 y[i] = (i - 1.0) * (i - 1) vx[i] = 0.0 vy[i] = 0.0 end\n"
    "  for step = 1, 100000 do\n"
    "    for i = 1, n do for j = i + 1, n do\n"
    "      local dx = (x[j] - x[i]) * 0.01 local dy = (y[j] - y[i]) * 0.01\n"
    "      vx[i] = vx[i] + dx vy[i] = vy[i] + dy\n"
    "      vx[j] = vx[j] - dx vy[j] = vy[j] - dy\n"
    "    end end\n"
    "    for i = 1, n do\n"
    "      vx[i] = vx[i] * 0.9 vy[i] = vy[i] * 0.9\n"
    "      x[i] = x[i] + vx[i] * 0.5 y[i] = y[i] + vy[i] * 0.5\n"
    "    end\n"
    "  end\n"
    "  return math.floor(x[1] * 100.0 + 0.5) * 10000 + math.floor(y[1] * 100.0 + 0.5) end\n"
    "function Arrays() local a = {} local s = 0\n"
    "  for i = 0, 999999 do a[i + 1] = i end\n"
    "  for i = 1, 1000000 do s = s + band(a[i], 255) end\n"
    "  return s end\n";

// Prints the value a function of the program returns as GS keeps it: its
// low 32 bits, signed (in both Lua 5.4 and LuaJIT).
std::string PrintLow32(const std::string& function) {
  return "local v = " + function + "() % 4294967296\nif v >= 2147483648 then v = v - 4294967296 end\n"
         "print(string.format('%d', v))\n";
}

class LuaBench {
 public:
  LuaBench() : m_state(luaL_newstate()) {
    luaL_openlibs(m_state);
    m_ready = luaL_dostring(m_state, kLua) == LUA_OK;
  }
  ~LuaBench() { lua_close(m_state); }
  bool Run(const char* function, int64_t& value) {
    if (!m_ready) return false;
    lua_getglobal(m_state, function);
    if (lua_pcall(m_state, 0, 1, 0) != LUA_OK) {
      lua_pop(m_state, 1);
      return false;
    }
    value = lua_tointeger(m_state, -1);
    lua_pop(m_state, 1);
    return true;
  }

 private:
  lua_State* m_state;
  bool m_ready = false;
};

GSBench& GS() {
  static GSBench bench;
  return bench;
}
LuaBench& Lua() {
  static LuaBench bench;
  return bench;
}

// Runs a program once in each language: true when both ran and agree.
bool SameResult(const std::string& name, std::string& why) {
  static std::map<std::string, std::string> checked;
  if (auto it = checked.find(name); it != checked.end()) {
    why = it->second;
    return why.empty();
  }
  int32_t gs = 0;
  int64_t lua = 0;
  if (!GS().Run(kPrograms.at(name).gs, gs)) why = "the GS program did not run";
  else if (!Lua().Run(kPrograms.at(name).lua, lua)) why = "the Lua program did not run";
  else if (gs != static_cast<int32_t>(static_cast<uint32_t>(lua)))
    why = "GS computed " + std::to_string(gs) + ", Lua " + std::to_string(lua);
  checked[name] = why;
  return why.empty();
}

void BM_GS(benchmark::State& state, const std::string& name) {
  int32_t value = 0;
  if (std::string why; !SameResult(name, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!GS().Run(kPrograms.at(name).gs, value)) {
      state.SkipWithError("the GS program did not run");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
}

void BM_Lua(benchmark::State& state, const std::string& name) {
  int64_t value = 0;
  if (std::string why; !SameResult(name, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!Lua().Run(kPrograms.at(name).lua, value)) {
      state.SkipWithError("the Lua program did not run");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
}

constexpr const char* kLuaProgram = "/usr/bin/lua5.4";
// LuaJIT's interpreter alone: the next anchor after Lua 5.4.
constexpr const char* kLuaJitProgram = "/usr/bin/luajit";
enum class Runner { kGS, kLua, kLuaJit };
const char* const kRunnerNames[] = {"GS", "Lua", "LuaJIT"};

// Every program run as a whole process, by name.
std::vector<std::string> WholeProgramNames() {
  std::vector<std::string> names;
  for (const auto& [name, program] : kWholePrograms) names.push_back(name);
  for (const auto& [name, program] : kPrograms) names.push_back(name);
  return names;
}

struct WholeRuns {
  ZunTest::ScopedTempFolder temp;
  std::string child;
  WholeRuns() {
    // Built beside this program.
    const std::string self = ThisProgram();
    child = self.substr(0, self.rfind('/') + 1) + "script_machine_child";
    // The whole programs' Lua runs in both; each function of the in-process
    // rows is called from its own file.
    for (const auto& [name, program] : kWholePrograms) {
      temp.WriteFile(name + ".lua", program.lua);
      temp.WriteFile(name + ".jit.lua", program.lua);
    }
    for (const auto& [name, program] : kPrograms) {
      temp.WriteFile(name + ".lua", std::string(kLua) + PrintLow32(program.lua));
      temp.WriteFile(name + ".jit.lua", std::string(kLuaJit) + PrintLow32(program.lua));
    }
  }
  std::vector<std::string> Command(const std::string& name, Runner runner) const {
    switch (runner) {
      case Runner::kGS: return {child, kWholeOption, name};
      case Runner::kLua: return {kLuaProgram, temp.Join(name + ".lua")};
      case Runner::kLuaJit: break;
    }
    return {kLuaJitProgram, "-joff", temp.Join(name + ".jit.lua")};
  }
  std::string Output(const std::string& name, Runner runner) const {
    return temp.Join(name + "." + kRunnerNames[static_cast<int>(runner)] + ".out");
  }
  std::string Printed(const std::string& name, Runner runner) const {
    return temp.ReadFile(name + "." + kRunnerNames[static_cast<int>(runner)] + ".out");
  }
};

WholeRuns& Whole() {
  static WholeRuns runs;
  return runs;
}

// The three processes must print the same value before any is timed.
bool SameWholeResult(const std::string& name, std::string& why) {
  static std::map<std::string, std::string> checked;
  if (auto it = checked.find(name); it != checked.end()) {
    why = it->second;
    return why.empty();
  }
  WholeRuns& runs = Whole();
  if (ChildProcessorSeconds(runs.Command(name, Runner::kGS), runs.Output(name, Runner::kGS)) < 0)
    why = "the GS process failed";
  else if (ChildProcessorSeconds(runs.Command(name, Runner::kLua), runs.Output(name, Runner::kLua)) < 0)
    why = "lua5.4 failed (is it installed?)";
  else if (ChildProcessorSeconds(runs.Command(name, Runner::kLuaJit), runs.Output(name, Runner::kLuaJit)) < 0)
    why = "luajit failed (is it installed?)";
  else if (runs.Printed(name, Runner::kGS) != runs.Printed(name, Runner::kLua) ||
           runs.Printed(name, Runner::kGS) != runs.Printed(name, Runner::kLuaJit))
    why = "GS printed " + runs.Printed(name, Runner::kGS) + ", Lua " + runs.Printed(name, Runner::kLua) + ", LuaJIT " +
          runs.Printed(name, Runner::kLuaJit);
  checked[name] = why;
  return why.empty();
}

// Each process's processor times, for the summary table.
std::map<std::string, std::vector<double>> g_wholeSeconds[3];

// The time of a row is the child's processor time, its start-up included.
void BM_Whole(benchmark::State& state, const std::string& name, Runner runner) {
  if (std::string why; !SameWholeResult(name, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  WholeRuns& runs = Whole();
  for (auto _ : state) {
    const double seconds = ChildProcessorSeconds(runs.Command(name, runner), runs.Output(name, runner));
    if (seconds < 0) {
      state.SkipWithError("the process failed");
      return;
    }
    state.SetIterationTime(seconds);
    g_wholeSeconds[static_cast<int>(runner)][name].push_back(seconds);
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One line a program: the median processor time of each process and ours
// beside each of the other two.
void PrintWholeTable() {
  std::printf("\nWhole processes, start-up included (median processor time):\n");
  std::printf("  %-10s %10s %10s %14s %9s %9s\n", "program", "GS ms", "lua5.4 ms", "luajit -joff", "/lua5.4",
              "/luajit");
  for (const std::string& name : WholeProgramNames()) {
    const double gs = Median(g_wholeSeconds[0][name]), lua = Median(g_wholeSeconds[1][name]),
                 jit = Median(g_wholeSeconds[2][name]);
    if (gs <= 0 || lua <= 0 || jit <= 0) continue;
    std::printf("  %-10s %10.1f %10.1f %14.1f %9.2f %9.2f\n", name.c_str(), gs * 1e3, lua * 1e3, jit * 1e3, gs / lua,
                gs / jit);
  }
}

// The ratio of one run each, measured after the benchmarks have warmed both.
double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PrintRatios() {
  std::printf("\nGS time / Lua 5.4 time (one run each, best of 3):\n");
  for (const auto& [name, program] : kPrograms) {
    if (std::string why; !SameResult(name, why)) {
      std::printf("  %-8s not compared: %s\n", name.c_str(), why.c_str());
      continue;
    }
    double gs = 1e9, lua = 1e9;
    for (int i = 0; i < 3; ++i) {
      int32_t g = 0;
      int64_t l = 0;
      gs = std::min(gs, Seconds([&] { GS().Run(program.gs, g); }));
      lua = std::min(lua, Seconds([&] { Lua().Run(program.lua, l); }));
    }
    std::printf("  %-8s GS %8.2f ms  Lua %8.2f ms  ratio %.2f\n", name.c_str(), gs * 1e3, lua * 1e3, gs / lua);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const std::string& name : WholeProgramNames())
    for (const Runner runner : {Runner::kGS, Runner::kLua, Runner::kLuaJit})
      benchmark::RegisterBenchmark(("Whole/" + std::string(kRunnerNames[static_cast<int>(runner)]) + "/" + name).c_str(),
                                   BM_Whole, name, runner)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(5);
  for (const auto& [name, program] : kPrograms) {
    benchmark::RegisterBenchmark(("GS/" + name).c_str(), BM_GS, name)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lua/" + name).c_str(), BM_Lua, name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  PrintWholeTable();
  benchmark::Shutdown();
  return 0;
}
