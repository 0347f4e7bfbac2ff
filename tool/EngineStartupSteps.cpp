/*
 * Gives each start-up and shut-down operation its plain form, in most cases one call passed on to
 * the engine, the folders or the daemon connection. A few do more: they set a fatal-error handler
 * around the installation paths, register the texture compressor for as long as the content
 * archives are open, or fill in the options of the database. EngineStartup and EngineShutdown each
 * ask GetEngineStartupSteps for the object to use, so a substitute has to stay installed until
 * both have run.
 */
#include "tool/EngineStartupSteps.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "assetdb/KADConnection.h"
#include "assetdb/KADRendezvous.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSettings.h"
#include "assetdb/KADTransferToken.h"
#include "foundation/files/CoreConstants.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "platform/os/Process.h"
#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/PluginType.h"
#include "platform/zun/standard/Rand.h"
#include "render/textures/AsciiTextureCompressor.h"
#include "render/textures/KorvexResourceDatabase.h"
#include "soup/ArchiveCache.h"
#include "soup/InterfaceTextDB.h"
#include "commandline/ResultsLog.h"
#include "tool/StartupValidation.h"
#include "tasks/TextureConvertTask.h"

StartupValidation& EngineStartupSteps::Validation() { return GetStartupValidation(); }

// The leading "::" reaches the free function of the same name; without it the method would call
// itself without end. The same holds for the other methods here that share a name with a free
// function.
bool EngineStartupSteps::GetExecutablePath(Zun::FilePath& out) { return ::GetExecutablePath(out); }

// getcwd counts the terminating zero, so with room 4096 the longest path that fits has 4095
// characters.
bool EngineStartupSteps::GetWorkingFolder(char* buffer, size_t room) { return getcwd(buffer, room) != nullptr; }

// Changes the folder of the whole process, so relative paths used on other threads move with it.
bool EngineStartupSteps::ChangeWorkingFolder(const Zun::FilePath& folder) { return chdir(folder.c_str()) == 0; }

// Constructs the object and no more. Init is a step of its own, so that it can be repeated on the
// same object after a failure. The caller owns the result and gives it back through DestroyOS.
Zun::OS* EngineStartupSteps::CreateOS(const char* applicationName, const char* optionText) {
  return new Zun::OS(applicationName, optionText, nullptr, nullptr);
}
Zun::ResourceSystem* EngineStartupSteps::CreateResourceSystem() { return new Zun::ResourceSystem(); }
Zun::RenderKernel* EngineStartupSteps::CreateRenderKernel(float value) { return new Zun::RenderKernel(nullptr, value); }
bool EngineStartupSteps::InitOS(Zun::OS& os) { return os.Init(); }
// Adds to the OS's own options, the same ones InitLog and InitResourceSystem read later.
void EngineStartupSteps::AddOSOptions(Zun::OS& os, const char* text) { os.GetOptions().ProcessRaw(text); }
void EngineStartupSteps::InitLog(Zun::OS& os) { Zun::Log::Init(os.GetOptions()); }
void EngineStartupSteps::InitResourceSystem(Zun::ResourceSystem& resources, Zun::OS& os) {
  resources.Init(os.GetOptions());
}
void EngineStartupSteps::Randomise() { GlobalRand().Randomise(); }
bool EngineStartupSteps::InitRenderKernel(Zun::RenderKernel& kernel, Zun::OS& os) { return kernel.Init(&os, nullptr); }
void EngineStartupSteps::DestroyRenderKernel(Zun::RenderKernel* kernel) { delete kernel; }
void EngineStartupSteps::DestroyResourceSystem(Zun::ResourceSystem* resources) { delete resources; }
void EngineStartupSteps::DestroyOS(Zun::OS* os) { delete os; }
bool EngineStartupSteps::LookupPluginType(Zun::PluginType** type, const Zun::UId& uid, const char* name) {
  return Zun::PluginBase::LookupPluginType(type, uid, name);
}
// Uses the pointer unchecked; callers test for null first.
void EngineStartupSteps::ReleasePluginType(Zun::PluginType* type) { type->Release(); }

void EngineStartupSteps::InitialiseNetwork() { ::InitialiseNetwork(); }
void EngineStartupSteps::ShutdownNetwork() { ::ShutdownNetwork(); }

// The handler is in force for this one call, and the one before it is put back afterwards.
void EngineStartupSteps::InitialiseInstallationPaths(const Zun::FilePath& installationFolder) {
  // A folder the tool cannot work in ends the run as any failed command
  // does: an error line of the results and a failed status.
  const InstallationFatalHandler previous = SetInstallationFatalHandler([](const char* message) {
    // No command is running yet whose log could take the message, so the handler makes one of its
    // own.
    ResultsLog log;
    PostResultMessage(&log, kResultError, PropertyHandle(), Zun::String(message));
    // Printed before the process ends, since nothing later in start-up or in EngineShutdown gets
    // to run.
    PrintResultsLog(log);
    OSSupport::EndProcess(-1);
  });
  ::InitialiseInstallationPaths(installationFolder);
  SetInstallationFatalHandler(previous);
}
namespace {

// Registered by address, so it has static storage and outlives the time between
// CreateUserDataFolders and ReleaseContentArchives.
AsciiTextureCompressor g_textureCompressor;

}  // namespace

void EngineStartupSteps::CreateUserDataFolders() {
  // The content sets opened here are mounted by the texture layer's
  // databases, and the texture layer compresses what the conversion task
  // finds in them.
  KorvexResourceDatabase::InstallArchiveCacheHooks();
  // Registered before the call below opens the content sets, so the compressor is there from the
  // first one on.
  SetTextureCompressor(&g_textureCompressor);
  ::CreateUserDataFolders();
}
void EngineStartupSteps::ReleaseContentArchives() {
  ::ReleaseContentArchives();
  // Withdrawn after the archives are released, the reverse of the order in which they were set up.
  SetTextureCompressor(nullptr);
}

// Returns nothing: the caller learns the outcome from IsDatabaseOpen, and the reason for a failure
// from DaemonWasFull, DaemonDidNotAnswer and RendezvousRefusal. Options not set here keep their
// defaults.
void EngineStartupSteps::OpenDatabase(uint8_t handshakeByte) {
  KADOpenDatabaseOptions options;
  // Start-up never lets a request start the daemon by itself.
  options.flags[2] = 0;
  options.flags[3] = 0;
  options.handshakeOption = handshakeByte;
  KADOpenDatabase(options);
}
bool EngineStartupSteps::IsDatabaseOpen() { return KADIsDatabaseOpen(); }
bool EngineStartupSteps::DaemonWasFull() { return KADDaemonWasFull(); }
bool EngineStartupSteps::DaemonDidNotAnswer() { return KADDaemonDidNotAnswer(); }
std::string EngineStartupSteps::RendezvousRefusal() { return KADDaemonRefusal(); }
void EngineStartupSteps::CloseDatabase() { KADCloseDatabase(); }
bool EngineStartupSteps::ReadSetting(const char* section, const char* key, Zun::PString& value) {
  return KADReadSetting(Zun::PString(section), Zun::PString(key), value);
}
void EngineStartupSteps::CreateTransferToken() { KADCreateTransferToken(); }
void EngineStartupSteps::DeleteTransferToken() { KADDeleteTransferToken(); }

void EngineStartupSteps::RecordMainThreadId() { ::RecordMainThreadId(); }
void EngineStartupSteps::StopTaskQueue() { ThreadTaskQueue::Singleton().Stop(); }
void EngineStartupSteps::CancelUnownedTasks() { ThreadTaskQueue::Singleton().CancelTasksOfOwner(0, false); }
void EngineStartupSteps::SelectInterfaceTextFile(const char* languageCode) { ::SelectInterfaceTextFile(languageCode); }
void EngineStartupSteps::MarkInterfaceTextUnloaded() { ::MarkInterfaceTextUnloaded(); }
void EngineStartupSteps::ShutdownArchiveCache() { ArchiveCache::Shutdown(); }

namespace {

// Borrowed, not owned: whoever installs an object must take it out again before destroying it, or
// the next GetEngineStartupSteps returns a reference to a dead object.
EngineStartupSteps* g_installed = nullptr;

}  // namespace

// Looks at g_installed on each call, so a change counts from the next call on; a reference fetched
// earlier, such as the one EngineStartup holds while it runs, stays with the old object.
EngineStartupSteps& GetEngineStartupSteps() {
  // Built on the first call and kept until the process ends, so the reference stays valid between
  // start-up and shut-down.
  static EngineStartupSteps plain;
  return g_installed ? *g_installed : plain;
}

// Returning the replaced object lets installations nest. Installing A returns null and then B
// returns A; passing A and then null puts things back step by step.
EngineStartupSteps* SetEngineStartupStepsForTesting(EngineStartupSteps* steps) {
  EngineStartupSteps* previous = g_installed;
  g_installed = steps;
  return previous;
}
