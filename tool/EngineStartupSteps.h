#pragma once
// Every call that engine start-up and shut-down make outside their own file,
// one operation per call, so the order is visible in one place and a test can
// record it and make any step fail. The plain operations call the engine,
// the validation library, the network, the installation folders, the daemon
// connection and the interface text table.

#include <cstdint>
#include <string>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

namespace Zun {
class OS;
class PluginType;
class RenderKernel;
class ResourceSystem;
struct UId;
}  // namespace Zun

class StartupValidation;

class EngineStartupSteps {
 public:
  virtual ~EngineStartupSteps() = default;

  // The validation library (GetStartupValidation).
  virtual StartupValidation& Validation();

  // The process.
  virtual bool GetExecutablePath(Zun::FilePath& out);
  // False when the folder cannot be read or is longer than the room given.
  virtual bool GetWorkingFolder(char* buffer, size_t room);
  virtual bool ChangeWorkingFolder(const Zun::FilePath& folder);

  // The engine objects.
  virtual Zun::OS* CreateOS(const char* applicationName, const char* optionText);
  virtual Zun::ResourceSystem* CreateResourceSystem();
  virtual Zun::RenderKernel* CreateRenderKernel(float value);
  virtual bool InitOS(Zun::OS& os);
  virtual void AddOSOptions(Zun::OS& os, const char* text);
  virtual void InitLog(Zun::OS& os);
  virtual void InitResourceSystem(Zun::ResourceSystem& resources, Zun::OS& os);
  virtual void Randomise();
  virtual bool InitRenderKernel(Zun::RenderKernel& kernel, Zun::OS& os);
  virtual void DestroyRenderKernel(Zun::RenderKernel* kernel);
  virtual void DestroyResourceSystem(Zun::ResourceSystem* resources);
  virtual void DestroyOS(Zun::OS* os);
  virtual bool LookupPluginType(Zun::PluginType** type, const Zun::UId& uid, const char* name);
  virtual void ReleasePluginType(Zun::PluginType* type);

  // Sockets and TLS.
  virtual void InitialiseNetwork();
  virtual void ShutdownNetwork();

  // Installation and user-data folders.
  virtual void InitialiseInstallationPaths(const Zun::FilePath& installationFolder);
  virtual void CreateUserDataFolders();
  virtual void ReleaseContentArchives();

  // The daemon connection. handshakeByte is the last byte of the open
  // options (the byte the daemon gets in the handshake).
  virtual void OpenDatabase(uint8_t handshakeByte);
  virtual bool IsDatabaseOpen();
  virtual bool DaemonWasFull();
  // The daemon accepted the connection but gave no handshake answer in time.
  virtual bool DaemonDidNotAnswer();
  // Why the daemon's rendezvous, or the port it names, was refused; empty
  // when it was not.
  virtual std::string RendezvousRefusal();
  virtual void CloseDatabase();
  // False when the request fails; value is then left alone.
  virtual bool ReadSetting(const char* section, const char* key, Zun::PString& value);
  virtual void CreateTransferToken();
  virtual void DeleteTransferToken();

  // Threads, the interface text and the archive cache.
  virtual void RecordMainThreadId();
  virtual void StopTaskQueue();
  virtual void CancelUnownedTasks();
  virtual void SelectInterfaceTextFile(const char* languageCode);
  virtual void MarkInterfaceTextUnloaded();
  virtual void ShutdownArchiveCache();
};

// The steps in force (the plain ones unless a test installed others).
EngineStartupSteps& GetEngineStartupSteps();
// Installs steps (null: the plain ones); returns the ones replaced (null for
// the plain ones). The caller keeps ownership.
EngineStartupSteps* SetEngineStartupStepsForTesting(EngineStartupSteps* steps);
