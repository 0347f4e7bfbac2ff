// A GS program with threads and messages, from its source through the
// tool's compile command to the interpreter: the library the tool writes is
// loaded beside the root's core library and run with a router.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/File.h"
#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSStrMath.h"
#include "script/runtime/GSString.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

using namespace GSRuntime;
using e2e::kOK;

constexpr const char* kTrains = R"(include "gs.gs"

class Train isclass GameObject
{
  public GameObject depot;
  public float delay;
  thread void Run(void) {
    Sleep(delay);
    PostMessage(depot, "Train", "Arrived", 0.5);
  }
  public void Go(GameObject d, float seconds) { depot = d; delay = seconds; Run(); }
};

class Depot isclass GameObject
{
  public int arrived = 0;
  public string log = "";
  public Train[] trains = new Train[0];
  thread void Yard(void) {
    Message msg;
    wait() {
      on "Train", "Arrived", msg: {
        arrived = arrived + 1;
        log = log + msg.src.GetId() + ";";
        if (arrived < 3) continue;
      }
    }
    string[] ids = Str.Tokens(log, ";");
    log = "done " + ids.size() + " " + Str.ToInt("  " + arrived) + " " + (int)Math.Sqrt(16.0);
    trains = null;
  }
  public void Main(void) {
    Yard();
    int i;
    for (i = 0; i < 3; i++) {
      Train t = new Train();
      trains[i] = t;
      t.Go(me, 1.0 + (float)i);
    }
  }
  public int Arrived(void) { return arrived; }
  public string Log(void) { return log; }
};
)";

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

void Collect(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Lines().emplace_back(text);
}

// The runtime, holding the root's libraries and the one compiled into
// work/out; gone again with this object.
class CompiledLibrary {
 public:
  CompiledLibrary(const InstallationRoot& root, const char* name) {
    Lines().clear();
    ScriptLogCallback = Collect;
    GetGSMachine().Shutdown();
    g_initialiserRunner = RunInitialiserInInterpreter;
    AddRuntimeNatives();
    if (!Zun::File::Subst("libraries", Zun::FilePath(root.Join("libraries").c_str()), true) ||
        !Zun::File::Subst("e2eout", Zun::FilePath(root.Join("work/out").c_str()), true) ||
        !GetGSMachine().AddLibraryFolder(Zun::PString("libraries")) ||
        !GetGSMachine().AddLibraryFile(Zun::PString("e2eout"), "", name))
      return;
    m_library = GetGSMachine().GetLibraryByName(name);
  }
  ~CompiledLibrary() {
    GetGSMachine().Shutdown();
    ScriptLogCallback = nullptr;
    Zun::File::Unsubst("libraries");
    Zun::File::Unsubst("e2eout");
  }
  GSLibrary* Library() const { return m_library; }

 private:
  GSLibrary* m_library = nullptr;
};

// Compiles work/<name>.gs of the root, with the root's scripts to include,
// into work/out.
ProcessResult CompileIntoOut(const InstallationRoot& root, const char* name, const char* source) {
  const std::string path = std::string("work/") + name + ".gs";
  if (!root.WriteFile(path, source) || !root.WriteFile("work/out/.keep", "")) return ProcessResult{};
  return root.Run({"compile", root.Join(path), "-i" + root.Join("scripts"), "-p" + root.Join("work/out")});
}

std::string StringResult(GSGameObject& object, const char* signature) {
  Slot result;
  if (!RunScriptFunction(object, signature, {}, &result)) return "<failed>";
  const GSString* text = StringOf(result.Ref());
  std::string value = text ? text->text : "<null>";
  ReleaseReference(result.Ref());
  return value;
}

TEST(ScriptRunTest, CompiledProgramRunsThreadsAndMessages) {
  InstallationRoot root;
  ASSERT_TRUE(std::filesystem::exists(root.Join("libraries/gs.gsl")));
  const ProcessResult r = CompileIntoOut(root, "trains", kTrains);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(std::filesystem::exists(root.Join("work/out/trains.gsl"))) << r.out;

  CompiledLibrary loaded(root, "trains.gsl");
  GSLibrary* library = loaded.Library();
  ASSERT_NE(library, nullptr) << ::testing::PrintToString(Lines());
  ASSERT_NE(GetMessageClass(), nullptr);

  GSContext context;
  GSRouter& router = context.CreateRouter();
  auto depot = std::make_unique<GSGameObject>();
  ASSERT_TRUE(depot->BindScriptInstance(library->FindClass("Depot"), &context));
  ASSERT_TRUE(router.AddNode(*depot));
  ASSERT_TRUE(RunScriptFunction(*depot, "$void@Depot::Main()", {}, nullptr)) << ::testing::PrintToString(Lines());
  EXPECT_EQ(router.NodeCount(), 4u);  // the depot and three trains
  for (int step = 0; step < 20 && router.NodeCount() > 1; ++step) router.Update(0.5f);
  Slot arrived;
  ASSERT_TRUE(RunScriptFunction(*depot, "$int@Depot::Arrived()", {}, &arrived));
  EXPECT_EQ(arrived.I32(), 3);
  EXPECT_EQ(StringResult(*depot, "$string@Depot::Log()"), "done 3 3 4");
  // The trains went once the depot let them go.
  EXPECT_EQ(router.NodeCount(), 1u);
  EXPECT_EQ(depot->ThreadCount(), 0u);
  EXPECT_EQ(Lines(), std::vector<std::string>{}) << ::testing::PrintToString(Lines());
}

// A decimal literal above the largest int keeps the value it always compiled
// to, and the compile says so on its line; -2147483648 is the smallest int.
TEST(ScriptRunTest, DecimalLiteralsOutOfRangeAreWarnedOfOnTheirLine) {
  InstallationRoot root;
  const ProcessResult r = CompileIntoOut(root, "literals", R"(include "gs.gs"
class Literals isclass GameObject
{
  public string Values(void) {
    int m = -2147483648;
    int n = 2147483648;
    int k = 99999999999999999999999999999999;
    int j = -2147483649;
    int i = 0000000000002147483647;
    string same = "no";
    if (m == -2147483647 - 1) same = "yes";
    return m + " " + n + " " + k + " " + j + " " + i + " " + same;
  }
};
)");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "! <NULL> : literals.gs(6) : int constant out of range, taken as 2147483647, line 6.\n"
            "! <NULL> : literals.gs(7) : int constant out of range, taken as 2147483647, line 7.\n"
            "! <NULL> : literals.gs(8) : int constant out of range, taken as 2147483647, line 8.\n"
            "OK (0 Errors, 3 Warnings)\n");

  CompiledLibrary loaded(root, "literals.gsl");
  ASSERT_NE(loaded.Library(), nullptr) << ::testing::PrintToString(Lines());
  GSContext context;
  auto object = std::make_unique<GSGameObject>();
  ASSERT_TRUE(object->BindScriptInstance(loaded.Library()->FindClass("Literals"), &context));
  EXPECT_EQ(StringResult(*object, "$string@Literals::Values()"),
            "-2147483648 2147483647 2147483647 -2147483647 2147483647 yes");
}

// Each message of a compile is one line behind its prefix, in the output
// and in the build log (control bytes escaped), placed at its file and line
// when it has one, and a source that cannot be read is named as its writer
// named it, never by where the compiler looked for it, with why.
TEST(ScriptRunTest, CompileMessagesAreOneLineEachAndNameSourcesAsWritten) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/dup.gs", R"(class A
{
  public int F(int x) {
    switch (x) { case 1: return 1; case 1: return 2; default: return 0; }
    return 0;
  }
};
)"));
  ASSERT_TRUE(root.WriteFile("work/inc.gs", "include \"NoSuch.gs\"\nclass B {};\n"));
  std::string labels;
  for (int i = 0; i < 65536; ++i) labels += "    case " + std::to_string(i) + ": return 1;\n";
  ASSERT_TRUE(root.WriteFile("work/sw.gs", "class S\n{\n  public int F(int x) {\n    switch (x) {\n" + labels +
                                               "      default: return 0;\n    }\n    return 0;\n  }\n};\n"));
  // An include named with a terminal's escape, a tab and a line feed.
  ASSERT_TRUE(root.WriteFile("work/ctl.gs", "include \"a\x1b[31mb\tc\nd.gs\"\nclass C {};\n"));
  // Larger than a source may be; sparse, so nothing of it is written.
  ASSERT_TRUE(root.WriteFile("work/huge.gs", ""));
  std::filesystem::resize_file(root.Join("work/huge.gs"), (uint64_t{64} << 20) + 1);
  ASSERT_TRUE(root.WriteFile("work/notimpl.gs", "class A\n{\n  void g();\n};\n"));
  ASSERT_TRUE(root.WriteFile("work/native.gs", "class A\n{\n  native void g() { }\n};\n"));
  ASSERT_TRUE(root.WriteFile("work/deep.gs", "class A\n{\n  void f()\n  {\n" + std::string(200, '{') +
                                                 std::string(200, '}') + "\n  }\n};\n"));
  std::string strings = "class A\n{\n  string f(void)\n  {\n    string s;\n";
  for (int i = 0; i < 65537; ++i) strings += "    s = \"s" + std::to_string(i) + "\";\n";
  ASSERT_TRUE(root.WriteFile("work/strings.gs", strings + "    return s;\n  }\n};\n"));
  const std::string scripts = "-i" + root.Join("scripts");
  struct Case {
    std::vector<std::string> args;
    std::string messages;
  };
  const Case cases[] = {
      {{"compile", "-blog.txt", "dup.gs"},
       "dup.gs(4) : case has duplicate value, line 4\n"
       "Internal Code Generation Error...\n"},
      {{"compile", "-blog.txt", scripts, "inc.gs"},
       "Could not read file 'nosuch.gs'.\n"
       ".. while compiling 'nosuch.gs'\n"
       ".. while compiling 'inc.gs'\n"},
      {{"compile", "-blog.txt", "sw.gs"},
       "sw.gs(4) : too many cases in switch, line 4.\n"
       "Internal Code Generation Error...\n"},
      {{"compile", "-blog.txt", "ctl.gs"},
       "Could not read file 'a\\x1b[31mb\\tc\\nd.gs'.\n"
       ".. while compiling 'a\\x1b[31mb\\tc\\nd.gs'\n"
       ".. while compiling 'ctl.gs'\n"},
      {{"compile", "-blog.txt", "huge.gs"},
       "Could not read file 'huge.gs': it is larger than the 64 MiB a script source may be.\n"
       ".. while compiling 'huge.gs'\n"},
      {{"compile", "-blog.txt", "notimpl.gs"},
       "notimpl.gs(3) : Function g not implemented\n"
       "Internal Code Generation Error...\n"},
      {{"compile", "-blog.txt", "native.gs"},
       "native.gs(3) : Native function g has been implemented\n"
       "Internal Code Generation Error...\n"},
      {{"compile", "-blog.txt", "deep.gs"},
       "deep.gs(5) : Stack overflow; code nested too deep.\n"
       ".. while compiling 'deep.gs'\n"},
      {{"compile", "-blog.txt", "strings.gs"},
       "strings.gs(65542) : Internal compiler error: too many strings.\n"
       "Internal Code Generation Error...\n"},
      {{"compile", "-blog.txt", scripts, "none.gs"},
       "Could not read file 'none.gs'.\n"
       ".. while compiling 'none.gs'\n"},
  };
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(root.Join("work/log.txt"));
    const ProcessResult r = root.Run(c.args, inWork);
    EXPECT_EQ(r.exitCode, 255);
    std::string shown;
    size_t count = 0;
    for (size_t at = 0; at < c.messages.size(); at = c.messages.find('\n', at) + 1, ++count)
      shown += "- <NULL> : " + c.messages.substr(at, c.messages.find('\n', at) + 1 - at);
    EXPECT_EQ(r.out, shown + "OK (" + std::to_string(count) + " Errors, 0 Warnings)\n");
    EXPECT_EQ(root.ReadFile("work/log.txt"), c.messages);
  }
}

// The built-in manual's worked example compiles as the manual shows it,
// with the installation root put where it says <root>.
TEST(ScriptRunTest, TheManualsExampleCompilesAsShown) {
  InstallationRoot root;
  const ProcessResult manual = root.Run({"compile", "-d"});
  ASSERT_EQ(manual.exitCode, 0);
  const std::string& text = manual.out;
  const size_t example = text.find("A small game object class:\n\n");
  const size_t with = text.find("Compile it with:\n\n", example);
  ASSERT_NE(example, std::string::npos);
  ASSERT_NE(with, std::string::npos);
  std::string source;
  for (size_t at = text.find("\n\n", example) + 2; at < with;) {
    const size_t end = text.find('\n', at);
    source += text.substr(at, end - at).substr(std::min<size_t>(2, end - at)) + "\n";
    at = end + 1;
  }
  const size_t start = with + std::strlen("Compile it with:\n\n");
  std::string command = text.substr(start, text.find('\n', start) - start);
  ASSERT_EQ(command.rfind("  compile ", 0), 0u) << command;
  for (size_t at = command.find("<root>"); at != std::string::npos; at = command.find("<root>"))
    command.replace(at, 6, root.Path());
  std::vector<std::string> args;
  for (size_t at = command.find_first_not_of(' '); at != std::string::npos; at = command.find_first_not_of(' ', at)) {
    const size_t end = command.find(' ', at);
    args.push_back(command.substr(at, end - at));
    at = end;
  }
  ASSERT_TRUE(root.WriteFile("work/lamp.gs", source));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const ProcessResult r = root.Run(args, inWork);
  EXPECT_EQ(r.exitCode, 0) << source;
  EXPECT_EQ(r.out, kOK);
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/lamp.gsl")));
}

// The largest the process's resident memory has grown since the mark was
// last cleared, in bytes, as the kernel tells it.
uint64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}
void ClearPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A thread that yields between bursts runs each burst within the runaway
// limit, yet what it keeps from one burst to the next is bounded too: the
// delayed messages a context holds stop at a cap (what is dropped is said in
// one line a frame), and arrays that are kept stop the script as a runaway.
TEST(ScriptRunTest, WhatAScriptKeepsAcrossFramesIsBounded) {
  InstallationRoot root;
  const ProcessResult r = CompileIntoOut(root, "growing", R"(include "gs.gs"
class Box
{
  public int[] data;
};
class Poster isclass GameObject
{
  thread void Flood(void) {
    int i;
    while (1) {
      for (i = 0; i < 100000; i++) PostMessage(me, "Flood", "Tick", 1000.0);
      Sleep(0.01);
    }
  }
  public void Main(void) { Flood(); }
};
class Keeper isclass GameObject
{
  Box[] boxes = new Box[0];
  thread void Keep(void) {
    int n = 0;
    while (1) {
      Box b = new Box();
      b.data = new int[4000000];
      boxes[n] = b;
      n++;
      Sleep(0.01);
    }
  }
  public void Main(void) { Keep(); }
};
)");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  CompiledLibrary loaded(root, "growing.gsl");
  ASSERT_NE(loaded.Library(), nullptr) << ::testing::PrintToString(Lines());
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr int kFrames = 40;
  // The class's Main run in a context of its own for the frames; false when
  // it could not start. before: the peak resident size when it started.
  const auto run = [&](GSContext& context, GSGameObject& object, const char* cls, uint64_t& before) {
    GSRouter& router = context.CreateRouter();
    if (!object.BindScriptInstance(loaded.Library()->FindClass(cls), &context) || !router.AddNode(object)) return false;
    ClearPeakResident();
    before = PeakResidentBytes();
    if (!RunScriptFunction(object, (std::string("$void@") + cls + "::Main()").c_str(), {}, nullptr)) return false;
    for (int frame = 0; frame < kFrames; ++frame) router.Update(0.05f);
    return true;
  };
  {
    SCOPED_TRACE("delayed messages");
    GSContext context;
    auto poster = std::make_unique<GSGameObject>();
    uint64_t before = 0;
    ASSERT_TRUE(run(context, *poster, "Poster", before));
    const GSRouter& router = *context.Router();
    EXPECT_EQ(router.DelayedCount(), GSRouter::kMaxDelayedMessages);
    EXPECT_EQ(poster->ThreadCount(), 1u);  // the script goes on
    // Unbounded, 40 frames held 4,000,000 messages (about 280 MB).
    EXPECT_LT(PeakResidentBytes() - before, 96 * kMiB);
    size_t dropLines = 0;
    for (const std::string& line : Lines()) {
      if (line.rfind("GSRouter> 100000 delayed messages were dropped: at most 100000 wait", 0) == 0) ++dropLines;
      else ADD_FAILURE() << line;
    }
    EXPECT_GE(dropLines, size_t{kFrames / 2});
    EXPECT_LE(dropLines, size_t{kFrames});
    Lines().clear();
  }
  {
    SCOPED_TRACE("kept arrays");
    GSContext context;
    auto keeper = std::make_unique<GSGameObject>();
    uint64_t before = 0;
    ASSERT_TRUE(run(context, *keeper, "Keeper", before));
    EXPECT_EQ(keeper->ThreadCount(), 0u);
    // 32 MB a frame: unbounded, 40 frames kept 1.28 GB.
    EXPECT_LT(PeakResidentBytes() - before, kLiveBytesLimit + 64 * kMiB);
    EXPECT_LE(context.liveBytes, kLiveBytesLimit);
    const std::string all = ::testing::PrintToString(Lines());
    EXPECT_NE(all.find("past the 268435456 it may hold"), std::string::npos) << all;
    EXPECT_NE(all.find("ER_Timeout"), std::string::npos) << all;
    Lines().clear();
  }
}

TEST(ScriptRunTest, ScriptWordsWorkFromTheCallersFolder) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/Src/Hello.gs", "include \"gs.gs\"\nclass Hello isclass GameObject\n{\n};\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  ASSERT_TRUE(root.WriteFile("work/Src/Twice.gs", "class Twice\n{\n  public int Of(int x) { return x * 2; }\n};\n"));
  ProcessResult r = root.Run({"encrypt", "Src/Hello.gs"}, inWork);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/Src/Hello.gse")));
  r = root.Run({"Compile", "Src/Twice.gs"}, inWork);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out, kOK);
  EXPECT_TRUE(std::filesystem::exists(root.Join("work/Src/Twice.gsl")));
  // The batch goes on in the program's folder after each script word, so
  // a relative output of listbuilds lands there.
  ASSERT_TRUE(root.WriteFile("work/batch.txt", "compile Src/NoSuch.gs\nlistbuilds builds.txt\n"));
  r = root.Run({std::string("@").append(root.Join("work/batch.txt"))}, inWork);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(root.ReadFile("bin/builds.txt").rfind("KadDaemon 45607", 0), 0u) << root.ReadFile("bin/builds.txt");
}

}  // namespace
