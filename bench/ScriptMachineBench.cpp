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
// interpreter (luajit -joff), start-up included on every side.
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
    "  public int BodiesLocal(void) { int n = 5, i, j, step; float dx, dy;\n"
    "    float[] x = new float[n], y = new float[n], vx = new float[n], vy = new float[n];\n"
    "    for (i = 0; i < n; i++) { x[i] = (float)i; y[i] = (float)(i * i); }\n"
    "    for (step = 0; step < 100000; step++) {\n"
    "      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) {\n"
    "        dx = (x[j] - x[i]) * 0.01; dy = (y[j] - y[i]) * 0.01;\n"
    "        vx[i] = vx[i] + dx; vy[i] = vy[i] + dy;\n"
    "        vx[j] = vx[j] - dx; vy[j] = vy[j] - dy;\n"
    "      }\n"
    "      for (i = 0; i < n; i++) {\n"
    "        vx[i] = vx[i] * 0.9; vy[i] = vy[i] * 0.9;\n"
    "        x[i] = x[i] + vx[i] * 0.5; y[i] = y[i] + vy[i] * 0.5;\n"
    "      }\n"
    "    }\n"
    "    return (int)(x[0] * 100.0 + 0.5) * 10000 + (int)(y[0] * 100.0 + 0.5); }\n"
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
    {"Bodies", {"$int@Bench::Bodies()", "Bodies"}}, {"BodiesLocal", {"$int@Bench::BodiesLocal()", "Bodies"}},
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
    {"Append",
     {"class Bench\n{\n  public int Main(void) { string s = \"\"; int n;\n"
      "    for (n = 0; n < 30000; n++) s = s + (\"k\" + (n % 100) + \";\");\n"
      "    return s.size(); }\n};\n",
      "local s = ''\nfor n = 0, 29999 do s = s .. ('k' .. (n % 100) .. ';') end\nprint(#s)\n"}},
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
// LuaJIT's interpreter alone: the next anchor after Lua 5.4.
constexpr const char* kLuaJitProgram = "/usr/bin/luajit";
constexpr const char* kWholeOption = "--whole-process-gs";

// The child's side of a whole-process run of ours: compiles the named
// program, runs its Main and prints the value.
// Every program of the in-process rows runs that way too, from the same
// source.
int RunWholeProgram(const std::string& name) {
  const auto whole = kWholePrograms.find(name);
  const auto program = kPrograms.find(name);
  if (whole == kWholePrograms.end() && program == kPrograms.end()) return 2;
  int32_t value = 0;
  {
    GSBench bench(whole != kWholePrograms.end() ? whole->second.gs : kGS);
    if (!bench.Run(whole != kWholePrograms.end() ? "$int@Bench::Main()" : program->second.gs, value)) return 1;
  }
  std::printf("%d\n", value);
  return 0;
}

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
  std::string self;
  WholeRuns() {
    self = ThisProgram();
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
      case Runner::kGS: return {self, kWholeOption, name};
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
  if (argc == 3 && std::string(argv[1]) == kWholeOption) return RunWholeProgram(argv[2]);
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
