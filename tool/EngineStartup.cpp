/*
 * Brings up the validation library, the engine objects, the network, the folders and the daemon
 * connection in one fixed order, and takes them down again. Both directions work through the steps
 * object from GetEngineStartupSteps. The three engine pointers are kept in the caller's context
 * and the rest is noted in g_state, where a flag is set just before the step it covers. A failed
 * start-up returns at once without undoing anything, so the caller still has to run
 * EngineShutdown, which uses those pointers and flags to find what was reached.
 */
#include "tool/EngineStartup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PluginType.h"
#include "tool/EngineStartupSteps.h"
#include "tool/StartupValidation.h"

char SavedWorkingFolder[kSavedWorkingFolderRoom];

namespace {

// The engine option text for {null renderer, log to standard output}.
const char* const kEngineOptionTexts[2][2] = {
    {"-render=OpenGL -hidewindow -LogFile=/dev/null ", "-render=OpenGL -hidewindow -LogStdOut "},
    {"-NullRender -LogFile=/dev/null ", "-NullRender -LogStdOut "},
};

// Shared by the retry of the OS and that of the render kernel, so one run can print it twice.
const char* const kRenderRetryLine = "Unable to load render kernel. Retrying with -NullRender.\n";

// The image plug-in type held for the whole run.
const char* const kHeldPluginTypeUId = "4C414E80-BBDA-11d4-9AD7-0001025364B8";
const char* const kHeldPluginTypeName = "bmp";

// What start-up made that is not in the context. Each piece is cleared once
// shut-down has released it, so a second shut-down does nothing more.
struct StartupState {
  // Null while pluginHandle is set means that the lookup found no type.
  Zun::PluginType* heldPluginType = nullptr;
  bool pluginHandle = false;
  // Covers the error handler, the data manager and the vertex types together: after an early
  // failure shut-down makes all three release calls, even for those not yet made.
  bool validation = false;
  bool network = false;
  bool folders = false;
  bool database = false;
  bool token = false;
};

// One per process, while the engine objects belong to a context, so a start-up must be paired with
// a shut-down on the same context.
StartupState g_state;

// Adds no line end; each text brings its own.
void WriteError(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Fills the program-wide handle: a found type replaces the one held; a type
// that is not found leaves the handle as it was.
void FillPluginTypeHandle(EngineStartupSteps& steps) {
  g_state.pluginHandle = true;
  Zun::PluginType* found = nullptr;
  if (!steps.LookupPluginType(&found, Zun::UId(kHeldPluginTypeUId), kHeldPluginTypeName)) return;
  // The old type is released only after a successful lookup, so a failed one cannot leave a
  // released pointer in the handle.
  if (g_state.heldPluginType) steps.ReleasePluginType(g_state.heldPluginType);
  g_state.heldPluginType = found;
}

}  // namespace

// Compares whole words after lower-casing and passes over the rest, which may belong to a command.
// "-ZunLog" sets zunLog, but "-norender" sets nothing, because that word has no dash.
StartupOptions ReadStartupOptions(int argc, char** argv) {
  const Zun::PString noRender("norender");
  const Zun::PString zunLog("-zunlog");
  const Zun::PString noKadClient("-nokadclient");
  StartupOptions options;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    const Zun::PString word = Zun::PString(argv[i]).ToLower();
    if (word == noRender) options.noRender = true;
    if (word == zunLog) options.zunLog = true;
    if (word == noKadClient) options.noKadClient = true;
  }
  return options;
}

const char* EngineOptionText(const StartupOptions& options) {
  // With noRender set and zunLog not, this picks [1][0], "-NullRender -LogFile=/dev/null ".
  return kEngineOptionTexts[options.noRender ? 1 : 0][options.zunLog ? 1 : 0];
}

// The program path parameter is left unnamed and unused; the folder comes from GetExecutablePath
// instead.
uint8_t EngineStartup(StartupContext& context, const char*, int argc, char** argv) {
  constexpr uint8_t kFailed = 255;
  EngineStartupSteps& steps = GetEngineStartupSteps();

  g_state.validation = true;
  steps.Validation().CreateErrorHandler();

  Zun::FilePath programFolder;
  if (!steps.GetExecutablePath(programFolder)) return kFailed;
  programFolder.Normalize().DelName();

  // Has to come before the change of folder below, or the program's folder would be saved as the
  // caller's. A failed read may leave anything in the buffer, so it is emptied.
  if (!steps.GetWorkingFolder(SavedWorkingFolder, sizeof SavedWorkingFolder)) SavedWorkingFolder[0] = '\0';
  // A failed change does not end start-up: the folders below are built from programFolder, not
  // from the working folder.
  steps.ChangeWorkingFolder(programFolder);

  Zun::FilePath definitionFolder(programFolder);
  definitionFolder.AddPath("DAVData/");
  definitionFolder.ReplaceForwardSlashes();
  if (!steps.Validation().CreateDataManager(definitionFolder.c_str())) {
    WriteError("- DAVLib initialisation failed.\n");
    return kFailed;
  }

  const StartupOptions options = ReadStartupOptions(argc, argv);
  context.os = steps.CreateOS("KorvexUtil", EngineOptionText(options));
  context.resourceSystem = steps.CreateResourceSystem();
  context.renderKernel = steps.CreateRenderKernel(8.0f);
  // The pointers are already in the context, so when one is null shut-down still destroys the
  // others.
  if (!context.os || !context.resourceSystem || !context.renderKernel) return kFailed;
  Zun::OS& os = *context.os;

  // The second attempt uses the same OS object with "-NullRender" added to its options. It is made
  // even when "norender" had already asked for that.
  if (!steps.InitOS(os)) {
    WriteError(kRenderRetryLine);
    steps.AddOSOptions(os, "-NullRender");
    if (!steps.InitOS(os)) {
      WriteError("- Zun OS initialisation failed.\n");
      return kFailed;
    }
  }
  // The log and the resource system read the OS options, so they wait until the retry above can no
  // longer change them.
  steps.InitLog(os);
  steps.InitResourceSystem(*context.resourceSystem, os);
  steps.Randomise();

  // The OS can start where the render kernel does not, so the kernel has a fallback of its own.
  if (!steps.InitRenderKernel(*context.renderKernel, os)) {
    WriteError(kRenderRetryLine);
    steps.AddOSOptions(os, "-NullRender");
    if (!steps.InitRenderKernel(*context.renderKernel, os)) {
      WriteError("- Unable to initialize render system\n\n");
      return kFailed;
    }
  }

  steps.Validation().AttachEngine(context);
  steps.Validation().RegisterKorvexBumpVertexType();
  g_state.network = true;
  steps.InitialiseNetwork();

  // The definition folder lies in the program's folder, one below the
  // installation root.
  Zun::FilePath installationFolder(definitionFolder);
  // For example, "/opt/tool/bin/DAVData/" becomes "/opt/tool/bin/" and then "/opt/tool/".
  installationFolder.PrevDir().PrevDir();
  g_state.folders = true;
  steps.InitialiseInstallationPaths(installationFolder);
  steps.CreateUserDataFolders();

  g_state.database = true;
  // "-nokadclient" does not skip the connection; it just changes the handshake byte from 1 to 0.
  steps.OpenDatabase(options.noKadClient ? 0 : 1);
  // Said before the interface texts can be read: they come from the
  // database's settings.
  if (steps.DaemonWasFull())
    WriteError("- The asset-database daemon is serving as many tools as it can; try again later.\n");
  if (steps.DaemonDidNotAnswer()) WriteError("- The asset-database daemon did not answer; try again later.\n");
  // None of these three messages ends start-up; the return at the end decides by whether the
  // database is open.
  if (const std::string refusal = steps.RendezvousRefusal(); !refusal.empty()) WriteError(("- " + refusal + "\n").c_str());

  steps.RecordMainThreadId();

  Zun::PString language;
  steps.ReadSetting("internet", "language", language);
  // Covers a request that failed, which leaves the text empty, as well as an empty setting.
  if (language.IsEmpty()) language = Zun::PString("US");
  steps.SelectInterfaceTextFile(language.c_str());
  steps.MarkInterfaceTextUnloaded();

  FillPluginTypeHandle(steps);
  g_state.token = true;
  steps.CreateTransferToken();

  // Without a database the run fails only here, with everything else already made and left to
  // shut-down.
  return steps.IsDatabaseOpen() ? 0 : kFailed;
}

// The calls outside an if (the task queue stop, the cancelling of tasks and the archive cache
// shut-down) run on each call, also after a failed start-up, so those steps must bear being
// repeated or having nothing to do.
bool EngineShutdown(StartupContext& context) {
  EngineStartupSteps& steps = GetEngineStartupSteps();
  steps.StopTaskQueue();
  if (g_state.pluginHandle) {
    if (g_state.heldPluginType) steps.ReleasePluginType(g_state.heldPluginType);
    g_state.heldPluginType = nullptr;
    g_state.pluginHandle = false;
  }
  if (g_state.database) {
    steps.CloseDatabase();
    g_state.database = false;
  }
  steps.CancelUnownedTasks();
  if (g_state.token) {
    steps.DeleteTransferToken();
    g_state.token = false;
  }
  if (g_state.validation) {
    // The reverse of the order in which they were made. It comes before the engine objects are
    // destroyed, since AttachEngine gave the library the context that holds them.
    steps.Validation().ReleaseKorvexBumpVertexTypes();
    steps.Validation().DestroyDataManager();
    steps.Validation().DestroyErrorHandler();
    g_state.validation = false;
  }
  if (g_state.folders) {
    steps.ReleaseContentArchives();
    g_state.folders = false;
  }
  if (g_state.network) {
    steps.ShutdownNetwork();
    g_state.network = false;
  }
  steps.ShutdownArchiveCache();
  // The kernel was initialised with the OS and the resource system with its options, so the OS
  // goes last. Clearing each pointer keeps a second call from deleting it again.
  if (context.renderKernel) steps.DestroyRenderKernel(context.renderKernel);
  context.renderKernel = nullptr;
  if (context.resourceSystem) steps.DestroyResourceSystem(context.resourceSystem);
  context.resourceSystem = nullptr;
  if (context.os) steps.DestroyOS(context.os);
  context.os = nullptr;
  return false;
}
