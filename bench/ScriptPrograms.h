/*
 * Holds the script sources and the code that takes one of them from text to a number. GSBench
 * writes a source to a temporary folder, compiles it into a library there, has the machine load
 * that library and binds one object to its Bench class, on which Run then calls functions by
 * signature. The two maps give each program its name, its GS entry and its Lua counterpart, and
 * RunWholeProgram looks a name up in both to drive a GSBench for a single run. The machine, the
 * folder name benchlibs and the runaway limit belong to the process, so keep no more than one
 * GSBench alive at a time.
 */
#pragma once
// The GS side of the script benchmark: the programs' source, the programs
// by name, and a runner that compiles a source and calls its functions. The
// benchmark runs them in its own process; the whole-process rows run them
// in script_machine_child, a program linked as the tool's programs are, so
// that a row's start-up is that of a program of ours and not the
// benchmark's own (its benchmark and Lua libraries).

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSObject.h"

namespace ScriptBench {

// One source serves all the in-process rows, so a method added here also needs a line in
// kPrograms, and a changed formula needs the same change in the Lua texts, since results are
// compared before timing. The results are chosen to show errors: Virtual gives 375,000 * 140 =
// 52,500,000 when Square's Area is called, but would give 10,500,000 with Shape's. Bodies packs
// two positions, rounded to hundredths, into one int: positions 2 and 6 become 200 * 10000 + 600 =
// 2000600. It allocates its member arrays anew on each call, so repeated runs on the same object
// start alike.
inline constexpr const char* kGS =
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

// An in-process row: both members only name a function inside a larger shared source.
struct Program {
  // Signature handed to GSBench::Run: return type int, class Bench, the method and an empty
  // argument list. Run passes no arguments and reads an int, so an entry must have this form.
  const char* gs;
  // Global Lua function to call; it must exist in both Lua texts of the benchmark.
  const char* lua;
};
// The key is also used for the row's title, for file names in the whole-process runs and as the
// child's argument, so it should be plain text that is valid in a file name.
inline const std::map<std::string, Program> kPrograms = {
    {"Calls", {"$int@Bench::Calls()", "Calls"}},     {"Calls3", {"$int@Bench::Calls3()", "Calls3"}},
    {"Loops", {"$int@Bench::Loops()", "Loops"}},
    {"Floats", {"$int@Bench::Floats()", "Floats"}},  {"Strings", {"$int@Bench::Strings()", "Strings"}},
    {"Arrays", {"$int@Bench::Arrays()", "Arrays"}},   {"Virtual", {"$int@Bench::Virtual()", "Virtual"}},
    {"Static", {"$int@Bench::Static()", "Static"}},   {"Joins", {"$int@Bench::Joins()", "Joins"}},
    {"Bodies", {"$int@Bench::Bodies()", "Bodies"}}, {"BodiesLocal", {"$int@Bench::BodiesLocal()", "Bodies"}},
};

// Owns everything one compiled source needs, from the temporary folder to the bound object.
// Construction reports failure through m_ready rather than an exception of its own, so a caller
// learns of it when Run returns false.
class GSBench {
 public:
  // Each step needs the one before it, and an early return leaves m_ready false. The text must
  // define a class named Bench, whatever else it holds.
  explicit GSBench(const char* text = kGS) {
    const std::string source = m_temp.Join("bench.gs");
    m_temp.WriteFile("bench.gs", text);
    // The placeholder gives the compiler's output folder a file, so that libs is there before the
    // compiler is pointed at it.
    m_temp.WriteFile("libs/.keep", "");
    GSCompiler::CompilerMessageList messages;
    // Zero means success. On failure the messages are drained to stderr, which keeps stdout free
    // for the one value the whole-process rows compare.
    if (CompileScriptFile(source.c_str(), m_temp.Join("libs").c_str(), nullptr, &messages) != 0) {
      while (const char* text = GSCompiler::TakeCompilerMessage(messages)) std::fprintf(stderr, "%s\n", text);
      return;
    }
    // The machine is given the short name benchlibs instead of the real path, so the name has to
    // be mapped to the folder before AddLibraryFolder uses it.
    Zun::File::Subst("benchlibs", Zun::FilePath(m_temp.Join("libs").c_str()), true);
    GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
    machine.AddLibraryFolder(Zun::PString("benchlibs"));
    // The library carries the source's base name: bench.gs is looked up as bench.gsl, so the two
    // names must change together.
    GSRuntime::GSLibrary* library = machine.GetLibraryByName("bench.gsl");
    if (!library) return;
    m_context = std::make_unique<GSRuntime::GSContext>();
    m_object = new GSRuntime::GSObject;
    if (!m_object->BindScriptInstance(library->FindClass("Bench"), m_context.get())) return;
    // Replaces the limit for the whole process, and is reached only once the object is bound.
    GSRuntime::RunawayLimit = UINT64_MAX;
    m_ready = true;
  }
  // The order is the reverse of the set-up: the object goes before the context it was bound with,
  // both go before the machine shuts down, and the folder name is released last. The temporary
  // folder outlasts all of this, because members are destroyed after this body. After a failed
  // construction the object and context may be null, which delete and reset accept.
  ~GSBench() {
    delete m_object;
    m_context.reset();
    GSRuntime::GetGSMachine().Shutdown();
    Zun::File::Unsubst("benchlibs");
  }
  // Calls a function without arguments on the one bound object, so script members keep their
  // values from run to run. When it returns false, value is left as it was.
  bool Run(const char* signature, int32_t& value) {
    GSRuntime::Slot result;
    if (!m_ready || !GSRuntime::RunScriptFunction(*m_object, signature, {}, &result)) return false;
    // Reads the slot as a 32-bit int, which is right only for signatures that return int.
    value = result.I32();
    return true;
  }

 private:
  // Declared first so that it is built before, and removed after, the members that depend on its
  // files.
  ZunTest::ScopedTempFolder m_temp;
  std::unique_ptr<GSRuntime::GSContext> m_context;
  // Owned by this class and deleted by hand, so that it can go before m_context.
  GSRuntime::GSObject* m_object = nullptr;
  bool m_ready = false;
};

// Two shapes timed as whole processes, start-up included on both sides:
// our program compiles the GS source and runs it, lua5.4 loads the Lua
// source and runs it. A chain of joins grows a string 30,000 times (each
// turn's join is a new string in both languages), and ackermann(2, 50)
// 6,000 times is about 32 million calls of two arguments.
struct WholeProgram {
  // A complete source whose Bench class must have an int Main without arguments.
  const char* gs;
  // A complete script that prints its own result, unlike the function names in Program.
  const char* lua;
};
// Both sides must print the same integer. Ackermann gives 2 * 50 + 3 = 103 a call, so 618,000 in
// all. JoinChain and Append differ in their brackets: Append builds the short piece first, so the
// long string takes part in one join a turn, and its length is 60,000 + 300 * 190 = 117,000. In
// Agents the operands of % never fall below zero, where remainders in languages that round
// differently would part.
inline const std::map<std::string, WholeProgram> kWholePrograms = {
    // 1,000 agents of four classes, 1,500 ticks, two virtual calls an agent
    // a tick through a base-class reference: each call site meets every
    // class in turn.
    {"Agents",
     {"class Agent\n{\n  public int x;\n  public int Think(int t) { return t; }\n  public void Move(int d) { x = x + d; }\n};\n"
      "class Walker isclass Agent\n{\n  public int Think(int t) { return (t + x) % 8; }\n"
      "  public void Move(int d) { x = x + d; }\n};\n"
      "class Runner isclass Agent\n{\n  public int Think(int t) { return (t * 3 + x) % 16; }\n"
      "  public void Move(int d) { x = x + d + d; }\n};\n"
      "class Sleeper isclass Agent\n{\n  public int Think(int t) { return 0; }\n"
      "  public void Move(int d) { x = x - d; }\n};\n"
      "class Jumper isclass Agent\n{\n  public int Think(int t) { return (x + t) % 4; }\n"
      "  public void Move(int d) { x = (x + d + 1) % 65536; }\n};\n"
      "class Bench\n{\n  public int Main(void) { Agent[] agents = new Agent[1000]; Agent a; int i, k, t, s = 0;\n"
      "    for (i = 0; i < 1000; i++) { k = i % 4;\n"
      "      if (k == 0) agents[i] = new Walker(); else if (k == 1) agents[i] = new Runner();\n"
      "      else if (k == 2) agents[i] = new Sleeper(); else agents[i] = new Jumper(); }\n"
      "    for (t = 0; t < 1500; t++) for (i = 0; i < 1000; i++) { a = agents[i]; a.Move(a.Think(t)); }\n"
      "    for (i = 0; i < 1000; i++) s = s + agents[i].x;\n"
      "    return s; }\n};\n",
      "local function Class(think, move) local c = {Think = think, Move = move} c.__index = c return c end\n"
      "local Walker = Class(function(self, t) return (t + self.x) % 8 end, function(self, d) self.x = self.x + d end)\n"
      "local Runner = Class(function(self, t) return (t * 3 + self.x) % 16 end,\n"
      "  function(self, d) self.x = self.x + d + d end)\n"
      "local Sleeper = Class(function(self, t) return 0 end, function(self, d) self.x = self.x - d end)\n"
      "local Jumper = Class(function(self, t) return (self.x + t) % 4 end,\n"
      "  function(self, d) self.x = (self.x + d + 1) % 65536 end)\n"
      "local kinds = {Walker, Runner, Sleeper, Jumper}\n"
      "local agents = {}\n"
      "for i = 0, 999 do agents[i + 1] = setmetatable({x = 0}, kinds[i % 4 + 1]) end\n"
      "for t = 0, 1499 do for i = 1, 1000 do local a = agents[i] a:Move(a:Think(t)) end end\n"
      "local s = 0 for i = 1, 1000 do s = s + agents[i].x end\nprint(s)\n"}},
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

// Shared by the benchmark, which builds the child's command line, and the child, which exits with
// 2 unless it gets exactly this option and a name.
inline constexpr const char* kWholeOption = "--whole-process-gs";

// The child's side of a whole-process run of ours: compiles the named
// program, runs its Main and prints the value.
// Every program of the in-process rows runs that way too, from the same
// source.
inline int RunWholeProgram(const std::string& name) {
  // Whole programs are tried first, so a name present in both maps would run the whole program;
  // keep the keys distinct.
  const auto whole = kWholePrograms.find(name);
  const auto program = kPrograms.find(name);
  if (whole == kWholePrograms.end() && program == kPrograms.end()) return 2;
  int32_t value = 0;
  {
    // The inner scope ends the bench, and with it the machine, before the value is printed. A
    // program from kPrograms is compiled from all of kGS, so its start-up includes the methods it
    // doesn't call.
    GSBench bench(whole != kWholePrograms.end() ? whole->second.gs : kGS);
    if (!bench.Run(whole != kWholePrograms.end() ? "$int@Bench::Main()" : program->second.gs, value)) return 1;
  }
  // The benchmark compares the printed text as it stands, so the output must remain a bare decimal
  // number and a newline, as Lua's print gives.
  std::printf("%d\n", value);
  // The exit code is 0 for a printed value, 1 when the program did not compile, load or run, and 2
  // for an unknown name.
  return 0;
}

}  // namespace ScriptBench
