// Running small programs in the GS interpreter beside the same programs in
// Lua 5.4, embedded in this process: recursive fib(27), 3 x 10^6 calls of a
// function of three arguments, a nested integer loop
// of 10^7 steps, a float loop of 5 x 10^6 steps, building a 1 MB string from
// 1 KB pieces, filling and summing an array of 10^6 ints, and 3 x 10^6 method
// calls through a base-class reference to an override (Virtual) and on a
// static class (Static), beside Lua method calls on tables with metatables;
// a string grown 30,000 times by a chain of joins (Joins), and a float
// pairwise loop over arrays held in members (Bodies), beside Lua's arrays
// in locals.
// Both must compute the same result (GS ints wrap at 32 bits, so Lua's is
// compared on its low 32 bits) before their times are compared; each GS
// figure is printed as a ratio to Lua's (below 1: GS faster).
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
#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"

namespace {

constexpr const char* kGS =
    "class Shape\n{\n  public int Area(int k) { return k; }\n};\n"
    "class Square isclass Shape\n{\n  public int Area(int k) { return k * k; }\n};\n"
    "static class Twice\n{\n  public int Of(int k) { return k + k; }\n};\n"
    "class Bench\n{\n"
    "  public int Virtual(void) { Shape s = new Square(); int i, t = 0;\n"
    "    for (i = 0; i < 3000000; i++) t = t + s.Area(i & 7);\n"
    "    return t; }\n"
    "  public int Static(void) { int i, t = 0;\n"
    "    for (i = 0; i < 3000000; i++) t = t + Twice.Of(i & 7);\n"
    "    return t; }\n"
    "  public int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
    "  public int Calls(void) { return Fib(27); }\n"
    "  public int Sum3(int a, int b, int c) { return a + b + c; }\n"
    "  public int Calls3(void) { int i, t = 0;\n"
    "    for (i = 0; i < 3000000; i++) t = t + Sum3(i, i & 7, 3);\n"
    "    return t; }\n"
    "  public int Loops(void) { int i, j, s = 0;\n"
    "    for (i = 0; i < 10000; i++) for (j = 0; j < 1000; j++) s = s + (i ^ j);\n"
    "    return s; }\n"
    "  public int Floats(void) { float x = 0.0; int i;\n"
    "    for (i = 0; i < 5000000; i++) x = x * 0.999 + 1.5;\n"
    "    return (int)x; }\n"
    "  public int Strings(void) { string piece = \"0123456789abcdef\"; string s = \"\"; int i;\n"
    "    for (i = 0; i < 6; i++) piece = piece + piece;\n"
    "    for (i = 0; i < 1024; i++) s = s + piece;\n"
    "    return s.size(); }\n"
    "  public int Joins(void) { string s = \"\"; int i;\n"
    "    for (i = 0; i < 30000; i++) s = s + \"k\" + i + \";\";\n"
    "    return s.size(); }\n"
    "  float[] m_x, m_y, m_vx, m_vy;\n"
    "  public int Bodies(void) { int n = 5, i, j, step; float dx, dy;\n"
    "    m_x = new float[n]; m_y = new float[n]; m_vx = new float[n]; m_vy = new float[n];\n"
    "    for (i = 0; i < n; i++) { m_x[i] = (float)i; m_y[i] = (float)(i * i); }\n"
    "    for (step = 0; step < 100000; step++) {\n"
    "      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {\n"
    "        dx = (m_x[j] - m_x[i]) * 0.01; dy = (m_y[j] - m_y[i]) * 0.01;\n"
    "        m_vx[i] = m_vx[i] + dx; m_vy[i] = m_vy[i] + dy;\n"
    "        m_vx[j] = m_vx[j] - dx; m_vy[j] = m_vy[j] - dy;\n"
    "      }\n"
    "      for (i = 0; i < n; i++) {\n"
    "        m_vx[i] = m_vx[i] * 0.9; m_vy[i] = m_vy[i] * 0.9;\n"
    "        m_x[i] = m_x[i] + m_vx[i] * 0.5; m_y[i] = m_y[i] + m_vy[i] * 0.5;\n"
    "      }\n"
    "    }\n"
    "    return (int)(m_x[0] * 100.0 + 0.5) * 10000 + (int)(m_y[0] * 100.0 + 0.5); }\n"
    "  public int Arrays(void) { int[] a = new int[1000000]; int i, s = 0;\n"
    "    for (i = 0; i < 1000000; i++) a[i] = i;\n"
    "    for (i = 0; i < 1000000; i++) s = s + (a[i] & 255);\n"
    "    return s; }\n"
    "};\n";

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

struct Program {
  const char* gs;
  const char* lua;
};
const std::map<std::string, Program> kPrograms = {
    {"Calls", {"$int@Bench::Calls()", "Calls"}},     {"Calls3", {"$int@Bench::Calls3()", "Calls3"}},
    {"Loops", {"$int@Bench::Loops()", "Loops"}},
    {"Floats", {"$int@Bench::Floats()", "Floats"}},  {"Strings", {"$int@Bench::Strings()", "Strings"}},
    {"Arrays", {"$int@Bench::Arrays()", "Arrays"}},   {"Virtual", {"$int@Bench::Virtual()", "Virtual"}},
    {"Static", {"$int@Bench::Static()", "Static"}},   {"Joins", {"$int@Bench::Joins()", "Joins"}},
    {"Bodies", {"$int@Bench::Bodies()", "Bodies"}},
};

class GSBench {
 public:
  explicit GSBench(const char* text = kGS) {
    const std::string source = m_temp.Join("bench.gs");
    m_temp.WriteFile("bench.gs", text);
    m_temp.WriteFile("libs/.keep", "");
    GSCompiler::CompilerMessageList messages;
    if (CompileScriptFile(source.c_str(), m_temp.Join("libs").c_str(), nullptr, &messages) != 0) {
      while (const char* text = GSCompiler::TakeCompilerMessage(messages)) std::fprintf(stderr, "%s\n", text);
      return;
    }
    Zun::File::Subst("benchlibs", Zun::FilePath(m_temp.Join("libs").c_str()), true);
    GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
    machine.AddLibraryFolder(Zun::PString("benchlibs"));
    GSRuntime::GSLibrary* library = machine.GetLibraryByName("bench.gsl");
    if (!library) return;
    m_context = std::make_unique<GSRuntime::GSContext>();
    m_object = new GSRuntime::GSObject;
    if (!m_object->BindScriptInstance(library->FindClass("Bench"), m_context.get())) return;
    GSRuntime::RunawayLimit = UINT64_MAX;
    m_ready = true;
  }
  ~GSBench() {
    delete m_object;
    m_context.reset();
    GSRuntime::GetGSMachine().Shutdown();
    Zun::File::Unsubst("benchlibs");
  }
  bool Run(const char* signature, int32_t& value) {
    GSRuntime::Slot result;
    if (!m_ready || !GSRuntime::RunScriptFunction(*m_object, signature, {}, &result)) return false;
    value = result.I32();
    return true;
  }

 private:
  ZunTest::ScopedTempFolder m_temp;
  std::unique_ptr<GSRuntime::GSContext> m_context;
  GSRuntime::GSObject* m_object = nullptr;
  bool m_ready = false;
};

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

// Two shapes timed as whole processes, start-up included on both sides:
// our program compiles the GS source and runs it, lua5.4 loads the Lua
// source and runs it. A chain of joins grows a string 30,000 times (each
// turn's join is a new string in both languages), and ackermann(2, 50)
// 6,000 times is about 32 million calls of two arguments.
struct WholeProgram {
  const char* gs;
  const char* lua;
};
const std::map<std::string, WholeProgram> kWholePrograms = {
    {"JoinChain",
     {"class Bench\n{\n  public int Main(void) { string s = \"\"; int n;\n"
      "    for (n = 0; n < 30000; n++) s = s + \"k\" + n + \";\";\n"
      "    return s.size(); }\n};\n",
      "local s = ''\nfor n = 0, 29999 do s = s .. 'k' .. n .. ';' end\nprint(#s)\n"}},
    {"Ackermann",
     {"class Bench\n{\n"
      "  public int Ack(int m, int n) { if (m == 0) return n + 1; if (n == 0) return Ack(m - 1, 1);\n"
      "    return Ack(m - 1, Ack(m, n - 1)); }\n"
      "  public int Main(void) { int i, t = 0; for (i = 0; i < 6000; i++) t = t + Ack(2, 50); return t; }\n};\n",
      "local function Ack(m, n) if m == 0 then return n + 1 end if n == 0 then return Ack(m - 1, 1) end\n"
      "  return Ack(m - 1, Ack(m, n - 1)) end\n"
      "local t = 0 for i = 1, 6000 do t = t + Ack(2, 50) end\nprint(t)\n"}},
};
constexpr const char* kLuaProgram = "/usr/bin/lua5.4";
constexpr const char* kWholeOption = "--whole-process-gs";

// The child's side of a whole-process run of ours: compiles the named
// program, runs its Main and prints the value.
int RunWholeProgram(const std::string& name) {
  auto it = kWholePrograms.find(name);
  if (it == kWholePrograms.end()) return 2;
  int32_t value = 0;
  {
    GSBench bench(it->second.gs);
    if (!bench.Run("$int@Bench::Main()", value)) return 1;
  }
  std::printf("%d\n", value);
  return 0;
}

struct WholeRuns {
  ZunTest::ScopedTempFolder temp;
  std::string self;
  WholeRuns() {
    self = ThisProgram();
    for (const auto& [name, program] : kWholePrograms) temp.WriteFile(name + ".lua", program.lua);
  }
  std::vector<std::string> Command(const std::string& name, bool gs) const {
    if (gs) return {self, kWholeOption, name};
    return {kLuaProgram, temp.Join(name + ".lua")};
  }
  std::string Output(const std::string& name, bool gs) const { return temp.Join(name + (gs ? ".gs.out" : ".lua.out")); }
};

WholeRuns& Whole() {
  static WholeRuns runs;
  return runs;
}

// Both processes must print the same value before either is timed.
bool SameWholeResult(const std::string& name, std::string& why) {
  static std::map<std::string, std::string> checked;
  if (auto it = checked.find(name); it != checked.end()) {
    why = it->second;
    return why.empty();
  }
  WholeRuns& runs = Whole();
  if (ChildProcessorSeconds(runs.Command(name, true), runs.Output(name, true)) < 0) why = "the GS process failed";
  else if (ChildProcessorSeconds(runs.Command(name, false), runs.Output(name, false)) < 0) why = "lua5.4 failed (is it installed?)";
  else if (runs.temp.ReadFile(name + ".gs.out") != runs.temp.ReadFile(name + ".lua.out"))
    why = "GS printed " + runs.temp.ReadFile(name + ".gs.out") + ", Lua " + runs.temp.ReadFile(name + ".lua.out");
  checked[name] = why;
  return why.empty();
}

// The time of a row is the child's processor time, its start-up included.
void BM_Whole(benchmark::State& state, const std::string& name, bool gs) {
  if (std::string why; !SameWholeResult(name, why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  WholeRuns& runs = Whole();
  for (auto _ : state) {
    const double seconds = ChildProcessorSeconds(runs.Command(name, gs), runs.Output(name, gs));
    if (seconds < 0) {
      state.SkipWithError("the process failed");
      return;
    }
    state.SetIterationTime(seconds);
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
  if (argc == 3 && std::string(argv[1]) == kWholeOption) return RunWholeProgram(argv[2]);
  for (const auto& [name, program] : kWholePrograms) {
    benchmark::RegisterBenchmark(("Whole/GS/" + name).c_str(), BM_Whole, name, true)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark(("Whole/Lua/" + name).c_str(), BM_Whole, name, false)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(5);
  }
  for (const auto& [name, program] : kPrograms) {
    benchmark::RegisterBenchmark(("GS/" + name).c_str(), BM_GS, name)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Lua/" + name).c_str(), BM_Lua, name)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
