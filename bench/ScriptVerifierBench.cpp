// What proving a library's code costs at link time: a generated library of
// 40 classes in chains of four, 25 functions each (loops, branches, a
// switch, calls, strings, arrays, members) is compiled once, linked, and then the
// verifier runs over it again and again. Beside it, the loader's own reading
// and checking of the same image, which every link pays already. Both are
// printed as milliseconds per 10,000 instructions.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/zun/standard/File.h"
#include "platform/zun/testkit/TempFolder.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSLibraryImage.h"
#include "script/runtime/GSLibraryVerifier.h"
#include "script/runtime/GSMachine.h"

namespace {

// Times two kinds of work on one generated script library: verifying its code after linking, and
// reading its image again from bytes. The set-up object compiles the source, links it through the
// machine, keeps the image bytes and counts the instructions that the times are divided by. It is
// built once, on first use, and both benchmarks share it. A failed compile or link leaves the
// library pointer null, and both then skip with an error.
constexpr int kClasses = 40;
constexpr int kFunctions = 25;

std::string Source() {
  std::string s;
  // Gen0, Gen4 and so on have no base, while Gen5 derives from Gen4; as c only grows, a base is
  // written before the class that needs it. Member names carry the class number, which keeps them
  // distinct along a chain.
  for (int c = 0; c < kClasses; ++c) {
    const std::string name = "Gen" + std::to_string(c);
    // Chains of four classes, each deriving from the one before.
    s += "class " + name + (c % 4 != 0 ? " isclass Gen" + std::to_string(c - 1) : "") + "\n{\n";
    s += "  public int count" + std::to_string(c) + " = 0;\n  public string label" + std::to_string(c) + ";\n";
    s += "  public int[] cells" + std::to_string(c) + ";\n";
    for (int f = 0; f < kFunctions; ++f) {
      const std::string n = std::to_string(c) + "_" + std::to_string(f);
      s += "  public int F" + n + "(int a, float b, string t)\n  {\n";
      s += "    int i, s = a;\n    float x = b;\n    string u = t + \"-\" + a;\n";
      s += "    cells" + std::to_string(c) + " = new int[4];\n";
      s += "    for (i = 0; i < 10; i++) {\n";
      s += "      if (i % 3 == 0 and s > 2) s = s + i * 2; else s = s - 1;\n";
      // Masking with 3 keeps the index inside the four-element array: i = 9 writes cell 1.
      s += "      x = x * 1.5 + (float)i;\n      cells" + std::to_string(c) + "[i & 3] = s;\n";
      s += "      switch (i) { case 1: s++; break; case 2: s--; break; default: break; }\n";
      s += "    }\n";
      s += "    count" + std::to_string(c) + " = count" + std::to_string(c) + " + s;\n";
      s += "    label" + std::to_string(c) + " = u[0, 2] + u.size();\n";
      if (f > 0) s += "    s = s + F" + std::to_string(c) + "_" + std::to_string(f - 1) + "(s, x, u);\n";
      s += "    return s + (int)x;\n  }\n";
    }
    s += "};\n";
  }
  return s;
}

class VerifierBench {
 public:
  VerifierBench() {
    m_temp.WriteFile("gen.gs", Source());
    // Puts the libs folder in place before the compiler and the substitution below are given its
    // path.
    m_temp.WriteFile("libs/.keep", "");
    GSCompiler::CompilerMessageList messages;
    if (CompileScriptFile(m_temp.Join("gen.gs").c_str(), m_temp.Join("libs").c_str(), nullptr, &messages) != 0) {
      while (const char* text = GSCompiler::TakeCompilerMessage(messages)) std::fprintf(stderr, "%s\n", text);
      return;
    }
    Zun::File::Subst("verifybench", Zun::FilePath(m_temp.Join("libs").c_str()), true);
    GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
    machine.AddLibraryFolder(Zun::PString("verifybench"));
    m_library = machine.GetLibraryByName("gen.gsl");
    if (!m_library) return;
    m_bytes = m_library->Image().bytes;
    for (const GSRuntime::ImageClass& c : m_library->Image().classes)
      for (const GSRuntime::ImageFunction& f : c.functions) m_instructions += Count(f);
  }
  // The machine is shut down while its library folder is still mapped. The temporary folder goes
  // last, as members are destroyed after this body.
  ~VerifierBench() {
    GSRuntime::GetGSMachine().Shutdown();
    Zun::File::Unsubst("verifybench");
  }
  GSRuntime::GSLibrary* Library() const { return m_library; }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }
  uint64_t Instructions() const { return m_instructions; }

 private:
  // Steps through the code by bytes and counts instructions. The opcode is one byte; for the wait
  // and switch forms the two bytes after it, low byte first, are an entry count that makes them
  // longer than their fixed size. A switch with 2 entries takes 2 * 8 + 4 = 20 bytes more.
  uint64_t Count(const GSRuntime::ImageFunction& f) const {
    using namespace GSInstructionSet;
    const uint8_t* code = m_library->Image().Code(f);
    uint64_t n = 0;
    for (uint32_t at = 0; at < f.codeLength; ++n) {
      const Instruction& in = kInstructions[code[at]];
      const uint32_t table = code[at + 1] | code[at + 2] << 8;
      at += FixedSize(in.operands) + (in.operands == Operands::kWait ? 8 * table : 0) +
            (in.operands == Operands::kSwitch ? 8 * table + 4 : 0);
    }
    return n;
  }

  ZunTest::ScopedTempFolder m_temp;
  GSRuntime::GSLibrary* m_library = nullptr;
  std::vector<uint8_t> m_bytes;
  uint64_t m_instructions = 0;
};

VerifierBench& Bench() {
  static VerifierBench bench;
  return bench;
}

// Call it after the timing loop, when iterations() is final. 50,000 instructions over 20
// iterations are 100 blocks, so a run of 0.5 s shows 5m.
void Report(benchmark::State& state) {
  state.counters["instructions"] = double(Bench().Instructions());
  // Time per 10,000 instructions: the run time over the number of
  // 10,000-instruction blocks handled (shown in seconds, 1m = 1 ms).
  state.counters["per_10k"] = benchmark::Counter(double(state.iterations()) * double(Bench().Instructions()) / 1e4,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Verifier(benchmark::State& state) {
  // The first call to Bench() does the compiling and linking, so this test also keeps them out of
  // the timed loop.
  if (!Bench().Library()) {
    state.SkipWithError("the generated library did not link");
    return;
  }
  std::string problem;
  for (auto _ : state) benchmark::DoNotOptimize(GSRuntime::VerifyLibraryCode(*Bench().Library(), problem));
  Report(state);
}
BENCHMARK(BM_Verifier)->Unit(benchmark::kMillisecond);

void BM_LoaderChecks(benchmark::State& state) {
  if (!Bench().Library()) {
    state.SkipWithError("the generated library did not link");
    return;
  }
  for (auto _ : state) {
    // A new image for each iteration; making and releasing it is part of the measured time.
    GSRuntime::LibraryImage image;
    std::string problem;
    benchmark::DoNotOptimize(GSRuntime::LoadLibraryImage(Bench().Bytes(), image, problem));
  }
  Report(state);
}
BENCHMARK(BM_LoaderChecks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
