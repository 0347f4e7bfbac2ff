// Engine start-up and shut-down against a recording fake of every step they
// call: the order, the option texts, the render retries and what a partial
// start-up leaves for shut-down.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/standard/PluginType.h"
#include "tool/EngineStartup.h"
#include "tool/EngineStartupSteps.h"
#include "tool/StartupValidation.h"

namespace {

using Calls = std::vector<std::string>;

// Writes into the call list owned by RecordingSteps rather than one of its own, so validation
// calls and engine steps land in a single sequence and their relative order can be compared.
class RecordingValidation : public StartupValidation {
 public:
  explicit RecordingValidation(Calls& calls) : m_calls(calls) {}
  void CreateErrorHandler() override { m_calls.push_back("CreateErrorHandler"); }
  bool CreateDataManager(const std::string& folder) override {
    m_calls.push_back("CreateDataManager " + folder);
    return dataManagerCreated;
  }
  bool AttachEngine(const StartupContext& context) override {
    // The question mark is the failure signal: if one of the three engine objects is still null
    // here, the recorded text no longer matches the expected "AttachEngine" and the list
    // comparison fails.
    m_calls.push_back(context.os && context.resourceSystem && context.renderKernel ? "AttachEngine" : "AttachEngine?");
    return true;
  }
  void RegisterKorvexBumpVertexType() override { m_calls.push_back("RegisterKorvexBumpVertexType"); }
  void ReleaseKorvexBumpVertexTypes() override { m_calls.push_back("ReleaseKorvexBumpVertexTypes"); }
  void DestroyDataManager() override { m_calls.push_back("DestroyDataManager"); }
  void DestroyErrorHandler() override { m_calls.push_back("DestroyErrorHandler"); }

  // Set to false to make CreateDataManager report failure; the call is recorded either way.
  bool dataManagerCreated = true;

 private:
  // A reference, so the list has to outlive this object. RecordingSteps keeps both as members.
  Calls& m_calls;
};

// Records every step; the engine objects are the real stand-ins, nothing
// else touches the process (no working folder change, no network, no daemon).
class RecordingSteps : public EngineStartupSteps {
 public:
  // Constructing the fake installs it for the code under test, and the destructor puts the earlier
  // steps back. EngineStartup and EngineShutdown must therefore both run while the fake is in
  // scope, or they would act on other steps.
  RecordingSteps() { m_previous = SetEngineStartupStepsForTesting(this); }
  ~RecordingSteps() override { SetEngineStartupStepsForTesting(m_previous); }

  StartupValidation& Validation() override { return validation; }
  bool GetExecutablePath(Zun::FilePath& out) override {
    calls.push_back("GetExecutablePath");
    // The folders in the expected calls derive from this path: "/opt/korvex/bin/" for the working
    // folder, "/opt/korvex/bin/DAVData/" for the data manager and "/opt/korvex/" for the
    // installation. Changing it means changing those texts too. The path is filled in even when
    // failure is reported.
    out = Zun::FilePath("/opt/korvex/bin/KorvexUtil");
    return programPathReadable;
  }
  bool GetWorkingFolder(char* buffer, size_t room) override {
    calls.push_back("GetWorkingFolder");
    std::strncpy(buffer, "/home/user/work", room);
    return true;
  }
  bool ChangeWorkingFolder(const Zun::FilePath& folder) override {
    calls.push_back(std::string("ChangeWorkingFolder ") + folder.c_str());
    return true;
  }
  Zun::OS* CreateOS(const char* name, const char* options) override {
    calls.push_back(std::string("CreateOS ") + name + "|" + options);
    // Recording alone is not enough here: the base class makes the object that ends up in the
    // context and that later steps receive, and its options decide what UsesNullRenderer answers.
    return EngineStartupSteps::CreateOS(name, options);
  }
  Zun::ResourceSystem* CreateResourceSystem() override {
    calls.push_back("CreateResourceSystem");
    return EngineStartupSteps::CreateResourceSystem();
  }
  Zun::RenderKernel* CreateRenderKernel(float value) override {
    // The cast keeps the recorded text short, "8" instead of the "8.000000" that to_string gives
    // for a float; a fractional part would be dropped.
    calls.push_back("CreateRenderKernel " + std::to_string(static_cast<int>(value)));
    return EngineStartupSteps::CreateRenderKernel(value);
  }
  bool InitOS(Zun::OS&) override {
    calls.push_back("InitOS");
    // Counts the failures down. With osFailures at 1, the first call lowers it to 0 and returns
    // false, and the second finds 0 and returns true. With 2, both the first try and the retry
    // fail.
    return osFailures == 0 || --osFailures < 0;
  }
  void AddOSOptions(Zun::OS& os, const char* text) override {
    calls.push_back(std::string("AddOSOptions ") + text);
    // Passed on to the real object so that the added option takes effect; InitRenderKernel below
    // reads it back through UsesNullRenderer.
    EngineStartupSteps::AddOSOptions(os, text);
  }
  void InitLog(Zun::OS&) override { calls.push_back("InitLog"); }
  void InitResourceSystem(Zun::ResourceSystem&, Zun::OS&) override { calls.push_back("InitResourceSystem"); }
  void Randomise() override { calls.push_back("Randomise"); }
  bool InitRenderKernel(Zun::RenderKernel&, Zun::OS& os) override {
    // The " null" suffix shows which renderer was in force at the moment of the call, which tells
    // a retry from a first try.
    calls.push_back(std::string("InitRenderKernel") + (os.UsesNullRenderer() ? " null" : ""));
    // The same countdown as in InitOS, kept separately so that either stage can fail on its own.
    return kernelFailures == 0 || --kernelFailures < 0;
  }
  void DestroyRenderKernel(Zun::RenderKernel* kernel) override {
    calls.push_back("DestroyRenderKernel");
    EngineStartupSteps::DestroyRenderKernel(kernel);
  }
  void DestroyResourceSystem(Zun::ResourceSystem* resources) override {
    calls.push_back("DestroyResourceSystem");
    EngineStartupSteps::DestroyResourceSystem(resources);
  }
  void DestroyOS(Zun::OS* os) override {
    calls.push_back("DestroyOS");
    EngineStartupSteps::DestroyOS(os);
  }
  bool LookupPluginType(Zun::PluginType** type, const Zun::UId& uid, const char* name) override {
    // The name is recorded as given, and a "?" is added when the identifier is not the expected
    // one, so a wrong identifier breaks the comparison even if the name is right.
    calls.push_back(std::string("LookupPluginType ") + name + (uid == Zun::UId("4C414E80-BBDA-11d4-9AD7-0001025364B8") ? "" : "?"));
    return EngineStartupSteps::LookupPluginType(type, uid, name);
  }
  void ReleasePluginType(Zun::PluginType* type) override {
    // The name is read before the base class releases the type, while the pointer is still good to
    // use.
    calls.push_back(std::string("ReleasePluginType ") + type->GetName());
    EngineStartupSteps::ReleasePluginType(type);
  }
  void InitialiseNetwork() override { calls.push_back("InitialiseNetwork"); }
  void ShutdownNetwork() override { calls.push_back("ShutdownNetwork"); }
  void InitialiseInstallationPaths(const Zun::FilePath& folder) override {
    calls.push_back(std::string("InitialiseInstallationPaths ") + folder.c_str());
  }
  void CreateUserDataFolders() override { calls.push_back("CreateUserDataFolders"); }
  void ReleaseContentArchives() override { calls.push_back("ReleaseContentArchives"); }
  void OpenDatabase(uint8_t handshakeByte) override {
    calls.push_back("OpenDatabase " + std::to_string(handshakeByte));
  }
  bool IsDatabaseOpen() override {
    calls.push_back("IsDatabaseOpen");
    return databaseOpen;
  }
  void CloseDatabase() override { calls.push_back("CloseDatabase"); }
  bool ReadSetting(const char* section, const char* key, Zun::PString& value) override {
    calls.push_back(std::string("ReadSetting ") + section + " " + key);
    // An unreadable setting leaves value untouched, as distinct from a setting that is read
    // successfully but is empty, which is what the default language gives.
    if (settingReadable) value = Zun::PString(language.c_str());
    return settingReadable;
  }
  void CreateTransferToken() override { calls.push_back("CreateTransferToken"); }
  void DeleteTransferToken() override { calls.push_back("DeleteTransferToken"); }
  void RecordMainThreadId() override { calls.push_back("RecordMainThreadId"); }
  void StopTaskQueue() override { calls.push_back("StopTaskQueue"); }
  void CancelUnownedTasks() override { calls.push_back("CancelUnownedTasks"); }
  void SelectInterfaceTextFile(const char* code) override {
    calls.push_back(std::string("SelectInterfaceTextFile ") + code);
  }
  void MarkInterfaceTextUnloaded() override { calls.push_back("MarkInterfaceTextUnloaded"); }
  void ShutdownArchiveCache() override { calls.push_back("ShutdownArchiveCache"); }

  // The calls from the first one whose text begins with `name`.
  Calls From(const std::string& name) const {
    // rfind with position 0 matches only at the start of the text, so "CreateOS" finds "CreateOS
    // KorvexUtil|..." whatever its options are. The result runs to the end of the list, not just
    // over matching calls.
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].rfind(name, 0) == 0) return Calls(calls.begin() + static_cast<long>(i), calls.end());
    // With no match the list is empty, so a caller's at(0) throws and the test fails instead of
    // reading past the end.
    return {};
  }

  Calls calls;
  // Bound to calls, which is declared first and so is destroyed last.
  RecordingValidation validation{calls};
  bool programPathReadable = true;
  // How many InitOS calls fail before one succeeds; kernelFailures does the same for
  // InitRenderKernel.
  int osFailures = 0;
  int kernelFailures = 0;
  bool databaseOpen = true;
  bool settingReadable = true;
  std::string language;

 private:
  EngineStartupSteps* m_previous = nullptr;
};

struct StartupRun {
  int result = 0;
  std::string err;
};

// Runs EngineStartup with stderr captured. The arguments are taken by value because argv needs
// writable characters, and the pointers are good only until this function returns. The list must
// not be empty, since argv[0] is also passed as the program name. The unnamed parameter makes a
// caller have a fake installed first.
StartupRun StartUp(RecordingSteps&, StartupContext& context, std::vector<std::string> arguments = {"KorvexUtil", "version"}) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  testing::internal::CaptureStderr();
  StartupRun run;
  run.result = EngineStartup(context, argv[0], static_cast<int>(argv.size()), argv.data());
  run.err = testing::internal::GetCapturedStderr();
  return run;
}

// The engine objects go down in the reverse of their creation: render kernel, resource system, OS.
// What was built on them, such as the plugin type, goes earlier. Also used by the test without a
// database, whose start-up gets just as far.
const Calls kShutdownOfAFullStartup = {
    "StopTaskQueue",       "ReleasePluginType bmp", "CloseDatabase",          "CancelUnownedTasks",
    "DeleteTransferToken", "ReleaseKorvexBumpVertexTypes", "DestroyDataManager", "DestroyErrorHandler",
    "ReleaseContentArchives", "ShutdownNetwork",   "ShutdownArchiveCache",   "DestroyRenderKernel",
    "DestroyResourceSystem", "DestroyOS"};

TEST(EngineStartupTest, StartsAndShutsDownInTheirFixedOrder) {
  RecordingSteps steps;
  StartupContext context;
  const StartupRun run = StartUp(steps, context);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(context.os && context.resourceSystem && context.renderKernel);
  // Joined with OR so that one check shows the three words are zero.
  EXPECT_EQ(context.word2 | context.word3 | context.word5, 0u);
  // The folder from before ChangeWorkingFolder is the one kept, which is why GetWorkingFolder has
  // to come first in the list below.
  EXPECT_STREQ(SavedWorkingFolder, "/home/user/work");
  const Calls startup = {
      "CreateErrorHandler",
      "GetExecutablePath",
      "GetWorkingFolder",
      "ChangeWorkingFolder /opt/korvex/bin/",
      "CreateDataManager /opt/korvex/bin/DAVData/",
      "CreateOS KorvexUtil|-render=OpenGL -hidewindow -LogFile=/dev/null ",
      "CreateResourceSystem",
      "CreateRenderKernel 8",
      "InitOS",
      "InitLog",
      "InitResourceSystem",
      "Randomise",
      "InitRenderKernel",
      "AttachEngine",
      "RegisterKorvexBumpVertexType",
      "InitialiseNetwork",
      "InitialiseInstallationPaths /opt/korvex/",
      "CreateUserDataFolders",
      "OpenDatabase 1",
      "RecordMainThreadId",
      "ReadSetting internet language",
      "SelectInterfaceTextFile US",
      "MarkInterfaceTextUnloaded",
      "LookupPluginType bmp",
      "CreateTransferToken",
      "IsDatabaseOpen"};
  EXPECT_EQ(steps.calls, startup);

  // Emptied so that the next comparison covers the shut-down alone.
  steps.calls.clear();
  EXPECT_FALSE(EngineShutdown(context));
  EXPECT_EQ(steps.calls, kShutdownOfAFullStartup);
  EXPECT_TRUE(!context.os && !context.resourceSystem && !context.renderKernel);

  // Everything is down: a second shut-down only repeats the steps that
  // hold nothing of their own.
  steps.calls.clear();
  // The first shut-down left the context's pointers null, so the steps that take those objects
  // down are skipped.
  EngineShutdown(context);
  EXPECT_EQ(steps.calls, (Calls{"StopTaskQueue", "CancelUnownedTasks", "ShutdownArchiveCache"}));
}

TEST(EngineStartupTest, OptionWordsInAnyCaseAnywhereChooseTheEngineOptions) {
  struct Case {
    std::vector<std::string> arguments;
    const char* engineOptions;
    uint8_t handshakeByte;
  };
  // "norender" replaces both the OpenGL and the hidden window option, "-zunlog" swaps the log file
  // for standard output, and "-NoKadClient" turns the handshake byte from 1 to 0.
  // "-nostartKadDaemon" changes neither value. A repeated word, as in the fourth case, adds its
  // option once.
  const Case cases[] = {
      {{"KorvexUtil", "version"}, "-render=OpenGL -hidewindow -LogFile=/dev/null ", 1},
      {{"KorvexUtil", "status", "NORENDER"}, "-NullRender -LogFile=/dev/null ", 1},
      {{"KorvexUtil", "-ZunLog", "version"}, "-render=OpenGL -hidewindow -LogStdOut ", 1},
      {{"KorvexUtil", "norender", "echo", "-zunlog", "norender"}, "-NullRender -LogStdOut ", 1},
      {{"KorvexUtil", "-NoKadClient", "version"}, "-render=OpenGL -hidewindow -LogFile=/dev/null ", 0},
      {{"KorvexUtil", "-nostartKadDaemon", "version"}, "-render=OpenGL -hidewindow -LogFile=/dev/null ", 1},
      {{"norender"}, "-NullRender -LogFile=/dev/null ", 1},  // argv[0] counts too
  };
  for (const Case& c : cases) {
    RecordingSteps steps;
    StartupContext context;
    StartUp(steps, context, c.arguments);
    const std::string label = c.arguments.back();
    EXPECT_EQ(steps.From("CreateOS").at(0), std::string("CreateOS KorvexUtil|") + c.engineOptions) << label;
    EXPECT_EQ(steps.From("OpenDatabase").at(0), "OpenDatabase " + std::to_string(c.handshakeByte)) << label;
    // Taken down inside the loop, while this case's fake is still installed; the next case brings
    // its own fake and context.
    EngineShutdown(context);
  }
}

TEST(EngineStartupTest, OneFailedEngineStartIsRetriedWithTheNullRenderer) {
  RecordingSteps steps;
  steps.osFailures = 1;
  StartupContext context;
  const StartupRun run = StartUp(steps, context);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.err, "Unable to load render kernel. Retrying with -NullRender.\n");
  // The retry adds the option to the existing OS and calls InitOS again; no object is created
  // anew. From there the sequence is the normal one, except that the render kernel now starts with
  // the null renderer.
  EXPECT_EQ(steps.From("InitOS"), (Calls{"InitOS", "AddOSOptions -NullRender", "InitOS", "InitLog", "InitResourceSystem",
                                         "Randomise", "InitRenderKernel null", "AttachEngine",
                                         "RegisterKorvexBumpVertexType", "InitialiseNetwork",
                                         "InitialiseInstallationPaths /opt/korvex/", "CreateUserDataFolders",
                                         "OpenDatabase 1", "RecordMainThreadId", "ReadSetting internet language",
                                         "SelectInterfaceTextFile US", "MarkInterfaceTextUnloaded",
                                         "LookupPluginType bmp", "CreateTransferToken", "IsDatabaseOpen"}));
  EngineShutdown(context);
}

TEST(EngineStartupTest, EngineThatFailsTwiceStopsStartUpAndShutDownTakesDownWhatWasMade) {
  RecordingSteps steps;
  steps.osFailures = 2;
  StartupContext context;
  const StartupRun run = StartUp(steps, context);
  EXPECT_EQ(run.result, 255);
  EXPECT_EQ(run.err,
            "Unable to load render kernel. Retrying with -NullRender.\n"
            "- Zun OS initialisation failed.\n");
  // The second failure ends start-up on the spot: no log, resource system or render kernel
  // initialisation follows.
  EXPECT_EQ(steps.calls.back(), "InitOS");

  steps.calls.clear();
  EngineShutdown(context);
  // Shorter than the full list because the plugin type, database, transfer token, archives and
  // network were not reached. The three engine objects are still destroyed, as they were created
  // before InitOS failed, and the vertex types are released although their registration did not
  // run.
  EXPECT_EQ(steps.calls, (Calls{"StopTaskQueue", "CancelUnownedTasks", "ReleaseKorvexBumpVertexTypes",
                                "DestroyDataManager", "DestroyErrorHandler", "ShutdownArchiveCache",
                                "DestroyRenderKernel", "DestroyResourceSystem", "DestroyOS"}));
}

TEST(EngineStartupTest, RenderKernelRetryAndFinalFailure) {
  {
    RecordingSteps steps;
    steps.kernelFailures = 1;
    StartupContext context;
    const StartupRun run = StartUp(steps, context);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.err, "Unable to load render kernel. Retrying with -NullRender.\n");
    // Position 0 is the failed first try and position 2 the retry, with the added option between
    // them. InitOS is not run again for a render kernel failure.
    EXPECT_EQ(steps.From("InitRenderKernel").at(2), "InitRenderKernel null");
    EngineShutdown(context);
  }
  {
    RecordingSteps steps;
    steps.kernelFailures = 2;
    StartupContext context;
    const StartupRun run = StartUp(steps, context);
    EXPECT_EQ(run.result, 255);
    EXPECT_EQ(run.err,
              "Unable to load render kernel. Retrying with -NullRender.\n"
              "- Unable to initialize render system\n\n");
    // The last call carries " null", so the final failure is that of the retry and not of the
    // first try.
    EXPECT_EQ(steps.calls.back(), "InitRenderKernel null");
    EngineShutdown(context);
  }
}

TEST(EngineStartupTest, EarlyFailuresAndTheirMessages) {
  {
    RecordingSteps steps;
    steps.validation.dataManagerCreated = false;
    StartupContext context;
    const StartupRun run = StartUp(steps, context);
    EXPECT_EQ(run.result, 255);
    EXPECT_EQ(run.err, "- DAVLib initialisation failed.\n");
    // The data manager comes before the engine objects, so none of them exists when this shut-down
    // runs.
    EXPECT_EQ(steps.calls.back(), "CreateDataManager /opt/korvex/bin/DAVData/");
    EngineShutdown(context);
  }
  {
    RecordingSteps steps;
    steps.programPathReadable = false;
    StartupContext context;
    const StartupRun run = StartUp(steps, context);
    EXPECT_EQ(run.result, 255);
    // Unlike the data manager failure, an unreadable program path gives only the result 255 and
    // prints nothing.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(steps.calls, (Calls{"CreateErrorHandler", "GetExecutablePath"}));
    EngineShutdown(context);
  }
}

// A closed database is noticed only by the last step, so the result is 255 although everything
// else is up. The caller still has to run the full shut-down.
TEST(EngineStartupTest, NoDatabaseFailsAfterTheWholeStartUpWithoutAMessageOfItsOwn) {
  RecordingSteps steps;
  steps.databaseOpen = false;
  // Covers a second fallback in the same run: when the setting cannot be read at all, the
  // interface text is "US".
  steps.settingReadable = false;
  StartupContext context;
  const StartupRun run = StartUp(steps, context);
  EXPECT_EQ(run.result, 255);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(steps.From("SelectInterfaceTextFile").at(0), "SelectInterfaceTextFile US");
  EXPECT_EQ(steps.calls.back(), "IsDatabaseOpen");
  steps.calls.clear();
  EngineShutdown(context);
  EXPECT_EQ(steps.calls, kShutdownOfAFullStartup);
}

TEST(EngineStartupTest, LanguageSettingChoosesTheInterfaceText) {
  // An empty stored value counts as no choice and becomes "US", while "fr" is passed on unchanged.
  for (const auto& [stored, chosen] : std::vector<std::pair<std::string, std::string>>{{"", "US"}, {"fr", "fr"}}) {
    RecordingSteps steps;
    steps.language = stored;
    StartupContext context;
    StartUp(steps, context);
    EXPECT_EQ(steps.From("SelectInterfaceTextFile").at(0), "SelectInterfaceTextFile " + chosen) << stored;
    EngineShutdown(context);
  }
}

}  // namespace
