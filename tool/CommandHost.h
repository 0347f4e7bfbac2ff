#pragma once
// The tool as the daemon's command host (`kadcommandhost`): it registers
// with request 140, keeps the link alive with request 0 about every 5 s,
// receives each command as a daemon note of kind 1, carries it out on the
// main thread and posts the answer as request 141.
//
// Commands (u32 fields little-endian; a pooled string and a string are a
// u32 length and the bytes; a KUID is its 8-byte stream form):
//   0 validate          {id, content set, asset folder}        -> log, bool
//   1 texture convert   {id, content set, string folder}       -> log, u32
//   2 archive save      {id, key, path, u32 n, n x KUID}       -> log, u32 0/1
//   3 archive install   {id, key, path, u32 n, n x KUID}       -> log, u32 n, the KUIDs not installed
// "log" is the command's own results log in its wire form. A command whose
// fields cannot be read, and an unknown command, get an empty answer.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class ResultsLog;
class TStream;

enum KADCommandHostCommand : uint32_t {
  KAD_CMDHOST_VALIDATE = 0,
  KAD_CMDHOST_TEXTURECONVERT = 1,
  KAD_CMDHOST_ARCHIVE_SAVETODISK = 2,
  KAD_CMDHOST_ARCHIVE_INSTALL = 3,
};

// Takes the mark a daemon puts in the environment of the command host it
// starts. Such a process never starts a daemon itself: it serves the daemon
// that started it, and that one alone. Called before start-up connects.
void TakeDaemonHostMark();

// Serves the daemon until the connection ends or a close is requested
// (SIGINT, SIGTERM, SIGHUP), or, started by a daemon, that daemon has ended;
// then finishes the queued tasks. Returns 0.
int RunCommandHost();

// Carries out one command read from payload and writes its answer.
void CommandHostCallback(TStream& payload, TStream& reply);

// Runs the validation of the asset in folder (relative to the content set)
// as a main-thread task and returns its answer.
bool StartValidateAssetTask(const Zun::PString& contentSet, const Zun::FilePath& folder, ResultsLog& log);
