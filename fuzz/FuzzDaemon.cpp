#include "fuzz/FuzzDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/threads/MainThread.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "foundation/transports/Network.h"
#include "platform/zun/standard/File.h"
#include "tests/assetdb/FakeDaemon.h"

namespace FuzzDaemon {
namespace {

struct State {
  std::unique_ptr<KadFake::FakeDaemon> fake;
  int fd = -1;      // the connection the tool holds now; -1 once it ended
  int ending = -1;  // one the daemon ended, closed once the tool is done with it
};

uint16_t g_port = 0;
std::string g_root;

State& Get() {
  static State* state = [] {
    auto* s = new State;
    RegisterMainThread("fuzz daemon");
    AddNetworkReference();
    SetInstallationFatalHandler([](const char*) {});
    char folder[] = "/tmp/kad-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_root = folder;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(g_root, ignored);
    });
    if (!InitialiseInstallationPaths(Zun::FilePath(folder))) std::abort();
    s->fake = std::make_unique<KadFake::FakeDaemon>();
    g_port = s->fake->Port();
    KADSetDaemonPortFinder([] { return static_cast<uint32_t>(g_port); });
    KADSetDaemonLauncher([] { return 1u; });
    auto opened = std::async(std::launch::async, [] { return KADOpenDatabase(KADOpenDatabaseOptions()); });
    s->fd = s->fake->NextConnection();
    if (!opened.get() || s->fd < 0) std::abort();
    return s;
  }();
  return *state;
}

}  // namespace

const std::string& Root() {
  Get();
  return g_root;
}

void Serve(const std::function<void()>& client, Answer how, const std::vector<uint8_t>& bytes) {
  State& s = Get();
  if (s.ending >= 0) close(s.ending);
  s.ending = -1;
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) std::abort();
  std::thread tool([&] {
    client();
    const char byte = 1;
    if (write(done[1], &byte, 1) != 1) std::abort();
  });
  for (;;) {
    if (s.fd < 0) {
      // A tool whose connection ended makes a new one for its next request.
      pollfd wait{done[0], POLLIN, 0};
      if (poll(&wait, 1, 1) > 0) break;
      s.fd = s.fake->NextConnection(0);
      continue;
    }
    pollfd wait[2] = {{done[0], POLLIN, 0}, {s.fd, POLLIN, 0}};
    if (poll(wait, 2, -1) <= 0) continue;
    if (wait[0].revents) break;
    const std::optional<KadFake::Request> request = KadFake::ReadRequest(s.fd, 5000);
    if (!request) {
      close(s.fd);  // the tool ended it
      s.fd = -1;
      continue;
    }
    if (!request->txid) continue;  // posted: nothing awaits an answer
    if (how == Answer::kReply) {
      KadFake::Write(s.fd, KadFake::Reply(request->txid, bytes));
    } else {
      KadFake::Write(s.fd, bytes);
      KadFake::Write(s.fd, KadFake::Reply(request->txid, {}));
      shutdown(s.fd, SHUT_WR);
      s.ending = s.fd;
      s.fd = -1;
    }
  }
  tool.join();
  close(done[0]);
  close(done[1]);
  while (ThreadTaskQueue::Singleton().RunPendingThreadTasks(GetThreadTaskBit()) != 0) {
  }
}

}  // namespace FuzzDaemon
