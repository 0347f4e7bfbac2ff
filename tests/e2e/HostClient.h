#pragma once
// A client of the real daemon that hands commands to the daemon's command
// host through the daemon's test relay (operation 9001), as the daemon's own
// callers would, and reads the answers.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assetdb/KADOperationTable.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/support/RunningPrograms.h"

namespace e2e {

constexpr uint32_t kNoteMessages = 3;

struct Relay {
  bool answered = false;
  std::vector<uint8_t> answer;
};

class HostClient {
 public:
  bool Open(uint16_t port, const std::string& database) { return m_client.Open(port, database); }

  // The daemon relays command to its host; not answered when it has none.
  Relay Send(const std::vector<uint8_t>& command) {
    std::vector<KadTest::Frame> notes;
    const auto reply = m_client.Call(kKADOpTestHostRelay, ++m_txid, command, &notes, 60000);
    Relay relay;
    if (!reply) return relay;
    relay.answered = true;
    for (const KadTest::Frame& note : notes)
      if (note.word == kNoteMessages) relay.answered = false;
    relay.answer = reply->payload;
    return relay;
  }

  // Waits until a host has registered (an unknown command is answered).
  bool WaitForHost() {
    for (int i = 0; i < 600; ++i) {
      if (Send(KadTest::Writer().U32(4).Bytes()).answered) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool CloseDaemon() { return m_client.Call(kKADOpCloseDaemon, ++m_txid, {}).has_value(); }

  // Stores one of the daemon's settings.
  bool WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
    return m_client.Call(kKADOpWriteSetting, ++m_txid, KadTest::Writer().Str(section).Str(key).Str(value).Bytes())
        .has_value();
  }

 private:
  KadTest::Client m_client;
  uint32_t m_txid = 0;
};

// The tool running as the command host of a root's daemon (in a thread of
// the test), and a client of that daemon that hands it commands. Finish
// ends the daemon, which ends the host, and gives the host's run.
class HostedRun {
 public:
  // options: further arguments of the host's command line ("-zunlog").
  explicit HostedRun(const InstallationRoot& root, const std::vector<std::string>& options = {})
      : m_thread([this, &root, options] {
          std::vector<std::string> arguments = {"kadcommandhost"};
          arguments.insert(arguments.end(), options.begin(), options.end());
          m_run = root.Run(arguments);
        }) {
    opened = daemon.Open(root.DaemonPort(), root.DatabasePath());
    registered = opened && daemon.WaitForHost();
  }
  ~HostedRun() { Finish(); }
  HostedRun(const HostedRun&) = delete;
  HostedRun& operator=(const HostedRun&) = delete;

  const ProcessResult& Finish() {
    if (m_thread.joinable()) {
      if (opened) daemon.CloseDaemon();
      m_thread.join();
    }
    return m_run;
  }

  HostClient daemon;
  bool opened = false;
  bool registered = false;

 private:
  ProcessResult m_run;
  // Last: the host's thread writes m_run.
  std::thread m_thread;
};

// An archive command (2 save, 3 install) of the given key for the KUIDs.
inline std::vector<uint8_t> ArchiveCommand(uint32_t id, uint32_t key, const std::string& path,
                                           const std::vector<KadTest::WireKuid>& kuids) {
  KadTest::Writer w;
  w.U32(id).U32(key).PStr(path).U32(static_cast<uint32_t>(kuids.size()));
  for (const KadTest::WireKuid& k : kuids) w.Kuid(k.user, k.content, k.version);
  return w.Bytes();
}

// The process running the program at path, 0 when none.
inline pid_t ProcessOf(const std::string& path) { return ProcessRunning(path); }

// An entry of a results log as an answer carries it: its type and text.
using LogEntry = std::pair<uint32_t, std::string>;

// Reads the results log at the front of an answer; its entries.
inline std::vector<LogEntry> ReadLogEntries(KadTest::Reader& r) {
  std::vector<LogEntry> entries;
  r.U32();
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    const uint32_t type = r.U32();
    entries.emplace_back(type, r.Str());
    if (r.U32() != 0) {
      r.Str();
      r.Str();
    }
  }
  return entries;
}

// The same; its texts.
inline std::vector<std::string> ReadLog(KadTest::Reader& r) {
  std::vector<std::string> texts;
  for (const LogEntry& entry : ReadLogEntries(r)) texts.push_back(entry.second);
  return texts;
}

}  // namespace e2e
