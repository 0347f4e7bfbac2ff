#include "tool/CommandHost.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "assetdb/KADConnection.h"
#include "assetdb/KADOperationTable.h"
#include "assetdb/KADSpecCache.h"
#include "assetdb/ValidateAssetTask.h"
#include "commandline/ResultsLog.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/crash/CrashHandlers.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "foundation/threads/TrimResourceMemory.h"
#include "platform/os/Process.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/Time.h"
#include "soup/ArchiveCache.h"
#include "tasks/TextureConvertTask.h"
#include "tool/AssetArchiveFile.h"

namespace {

// The loop's wait for the task signal, and how many passes make a liveness
// request (about 5 s).
constexpr uint32_t kServiceWaitMs = 50;
constexpr uint32_t kLivenessPasses = 100;
constexpr uint32_t kDrainPauseMs = 10;
// A daemon that stops answering must not freeze the host in its liveness
// request.
constexpr uint32_t kLivenessTimeoutMs = 5000;
// A main-thread task of both class bits, waited for: on the main thread it
// runs at once.
constexpr uint32_t kValidateTaskFlags = kThreadTaskMainThread | kThreadTaskClass2 | kThreadTaskClass4;

const char* const kCommandNames[] = {"KAD_CMDHOST_VALIDATE", "KAD_CMDHOST_TEXTURECONVERT",
                                     "KAD_CMDHOST_ARCHIVE_SAVETODISK", "KAD_CMDHOST_ARCHIVE_INSTALL"};
constexpr uint32_t kCommandCount = sizeof kCommandNames / sizeof kCommandNames[0];

// The KUID count and list of the archive commands. The count is not
// trusted: reading stops at the first short read, so it can never ask for
// more than the payload holds.
void ReadKUIDList(TStream& payload, KUIDList& list) {
  uint32_t count = 0;
  payload.ReadU32(count);
  for (uint32_t i = 0; i < count && payload.Error() == TStream::kErrorNone; ++i) {
    KUID kuid;
    payload.ReadKUID(kuid);
    if (payload.Error() == TStream::kErrorNone) KUIDListAppend(list, kuid);
  }
}

// The daemon that started this process as its host; 0 when none did.
pid_t g_startingDaemon = 0;

// A daemon's host whose daemon has gone (it is no longer this process's
// parent) has nothing left to serve, whatever it may be connected to now.
bool StartingDaemonGone() { return g_startingDaemon != 0 && getppid() != g_startingDaemon; }

void FinishCommand() {
  ReportLeakedSpecs(KADSpecCache::Instance());
  TrimResourceMemory();
}

}  // namespace

bool StartValidateAssetTask(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log) {
  ValidateAssetTask task(contentSet, folder, log);
  PostThreadTask(ThreadTaskQueue::Singleton(),
                 new TCXCallbackCPPVoidPtr<ValidateAssetTask>(&task, &ValidateAssetTask::Run), kValidateTaskFlags,
                 0);
  return task.Result();
}

void CommandHostCallback(TStream& payload, TStream& reply) {
  uint32_t id = 0;
  payload.ReadU32(id);
  if (id >= kCommandCount) {
    LogMessage("CommandHostCallback> unsupported commandID=%d", static_cast<int>(id));
    FinishCommand();
    return;
  }
  LogMessage("CommandHostCallback> %s", kCommandNames[id]);

  Zun::PString contentSet;
  Zun::String folder;
  Zun::PString path;
  uint32_t key = 0;
  KUIDList list;
  switch (id) {
    case KAD_CMDHOST_VALIDATE:
      payload.ReadPString(contentSet);
      payload.ReadPString(path);
      break;
    case KAD_CMDHOST_TEXTURECONVERT:
      payload.ReadPString(contentSet);
      payload.ReadString(folder);
      break;
    default:
      payload.ReadU32(key);
      payload.ReadPString(path);
      ReadKUIDList(payload, list);
      break;
  }
  if (payload.Error() != TStream::kErrorNone) return;

  CachedArchiveHandle archive;
  ResultsLog log;
  // The answer must fit what the daemon takes; the fields after the log
  // take a few bytes (an install's, a KUID list).
  const uint64_t logRoom = kKADMostHostAnswerBytes - 64;
  switch (id) {
    case KAD_CMDHOST_VALIDATE: {
      archive = GetContentSetArchivePath(contentSet);
      const bool valid = StartValidateAssetTask(contentSet, Zun::FilePath(path.c_str()), log);
      log.WriteToStream(reply, 0, logRoom);
      reply.WriteBool(valid);
      break;
    }
    case KAD_CMDHOST_TEXTURECONVERT: {
      archive = GetContentSetArchivePath(contentSet);
      const uint32_t result = ConvertTexturesInPath(contentSet, Zun::FilePath(folder), log);
      log.WriteToStream(reply, 0, logRoom);
      reply.WriteU32(result);
      break;
    }
    case KAD_CMDHOST_ARCHIVE_SAVETODISK: {
      const uint32_t result = WriteAssetArchiveFile(key, Zun::FilePath(path.c_str()), list, log);
      log.WriteToStream(reply, 0, logRoom);
      reply.WriteU32(result);
      break;
    }
    default: {
      InstallAssetArchive(key, list, Zun::FilePath(path.c_str()), log);
      log.WriteToStream(reply, 0, logRoom - uint64_t{12} * KUIDListCount(list));
      reply.WriteU32(KUIDListCount(list));
      list.ForEach([&](const KUID& kuid) { reply.WriteKUID(kuid); });
      break;
    }
  }
  LogMessage("CommandHostCallback> complete");
  FinishCommand();
}

void TakeDaemonHostMark() {
  const char* mark = std::getenv(kKADHostOfDaemonVariable);
  if (!mark) return;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(mark, &end, 10);
  // Nothing this process starts is that daemon's host.
  unsetenv(kKADHostOfDaemonVariable);
  if (errno != 0 || end == mark || *end != '\0' || pid <= 1 || pid != static_cast<pid_t>(pid)) return;
  g_startingDaemon = static_cast<pid_t>(pid);
  // The host never starts a daemon. Asked to, it ends once its own daemon
  // has gone; otherwise that daemon is only slow to answer, and is tried
  // again.
  KADSetDaemonLauncher([]() -> uint32_t {
    if (StartingDaemonGone()) {
      LogMessage("KADCommandHost> the daemon that started this host is gone; the host ends");
      OSSupport::EndProcess(0);
    }
    return 0;
  });
}

int RunCommandHost() {
  if (StartingDaemonGone()) {
    LogMessage("KADCommandHost> the daemon that started this host is gone");
    return 0;
  }
  KADSetHostCommandHandler(&CommandHostCallback);
  TBuffer empty;
  KADPostRequest(kKADOpRegisterHost, empty);
  InstallCrashAndConsoleHandlers(false);
  DisableConsoleCloseButton();
  LogMessage("KADCommandHost");

  ThreadTaskQueue& queue = ThreadTaskQueue::Singleton();
  uint32_t passes = 0;
  while (KADIsConnected()) {
    if (WasConsoleCloseRequested()) break;
    if (StartingDaemonGone()) break;
    WaitForThreadTaskSignal(kServiceWaitMs);
    if (++passes % kLivenessPasses == 0) {
      TBuffer request, reply;
      KADSendRequestTimed(kKADOpLiveness, request, reply, kLivenessTimeoutMs);
    }
    ServiceMainThread(queue);
  }

  KADSetHostCommandHandler(nullptr);
  DisarmCrashHandlers();
  LogMessage("KADCommandHost shutting down...");
  // Commands already queued still run, so none is left half done.
  for (;;) {
    if (queue.RunPendingThreadTasks(0) != 0) continue;
    if (!queue.HasPendingTasks()) break;
    Zun::Time::Delay(kDrainPauseMs);
  }
  return 0;
}
