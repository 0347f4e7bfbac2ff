// A GS program with threads and messages, from its source through the
// tool's compile command to the interpreter: the library the tool writes is
// loaded beside the root's core library and run with a router.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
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
#include "tests/e2e/InstallationRoot.h"

namespace {

using namespace GSRuntime;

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

TEST(ScriptRunTest, CompiledProgramRunsThreadsAndMessages) {
  InstallationRoot root;
  ASSERT_TRUE(std::filesystem::exists(root.Join("libraries/gs.gsl")));
  ASSERT_TRUE(root.WriteFile("work/trains.gs", kTrains));
  ASSERT_TRUE(root.WriteFile("work/out/.keep", ""));
  const ProcessResult r =
      root.Run({"compile", root.Join("work/trains.gs"), "-i" + root.Join("scripts"), "-p" + root.Join("work/out")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_TRUE(std::filesystem::exists(root.Join("work/out/trains.gsl"))) << r.out;

  Lines().clear();
  ScriptLogCallback = Collect;
  GetGSMachine().Shutdown();
  g_initialiserRunner = RunInitialiserInInterpreter;
  AddRuntimeNatives();
  ASSERT_TRUE(Zun::File::Subst("libraries", Zun::FilePath(root.Join("libraries").c_str()), true));
  ASSERT_TRUE(Zun::File::Subst("e2eout", Zun::FilePath(root.Join("work/out").c_str()), true));
  ASSERT_TRUE(GetGSMachine().AddLibraryFolder(Zun::PString("libraries")));
  ASSERT_TRUE(GetGSMachine().AddLibraryFile(Zun::PString("e2eout"), "", "trains.gsl"));
  GSLibrary* library = GetGSMachine().GetLibraryByName("trains.gsl");
  ASSERT_NE(library, nullptr) << ::testing::PrintToString(Lines());
  ASSERT_NE(GetMessageClass(), nullptr);

  {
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
    Slot log;
    ASSERT_TRUE(RunScriptFunction(*depot, "$string@Depot::Log()", {}, &log));
    const GSString* text = StringOf(log.Ref());
    EXPECT_EQ(text ? text->text : "<null>", "done 3 3 4");
    ReleaseReference(log.Ref());
    // The trains went once the depot let them go.
    EXPECT_EQ(router.NodeCount(), 1u);
    EXPECT_EQ(depot->ThreadCount(), 0u);
    EXPECT_EQ(Lines(), std::vector<std::string>{}) << ::testing::PrintToString(Lines());
    depot.reset();
  }
  GetGSMachine().Shutdown();
  ScriptLogCallback = nullptr;
  Zun::File::Unsubst("libraries");
  Zun::File::Unsubst("e2eout");
}

}  // namespace
