#include "fuzz/FuzzDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/SignalUndo.h"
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

// The scripted daemon answers the handshake at once; a connection that got
// no answer in this time will get none, and an input must not wait the tool's
// ten seconds for it.
constexpr int kHandshakeWaitMs = 250;

// The threads of the process that have not ended (an ended thread not yet
// joined is none of them).
int LiveThreads() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  char text[4096];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) std::abort();
  text[length] = 0;
  const char* line = strstr(text, "\nThreads:");
  if (!line) std::abort();
  return atoi(line + 9);
}

State& Get() {
  static State* state = [] {
    auto* s = new State;
    RegisterMainThread("fuzz daemon");
    AddNetworkReference();
    SetInstallationFatalHandler([](const char*) {});
    // The watcher of ending signals lives as long as the process once a
    // command first needs it; started here, it is no thread of an input's,
    // which each input waits to see end.
    SignalUndo::SetLastWords("interrupted");
    SignalUndo::SetLastWords(std::string());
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
    KADSetHandshakeWait(kHandshakeWaitMs);
    auto opened = std::async(std::launch::async, [] { return KADOpenDatabase(KADOpenDatabaseOptions()); });
    s->fd = s->fake->NextConnection();
    if (!opened.get() || s->fd < 0) std::abort();
    return s;
  }();
  return *state;
}

// Answers what the tool sends on its link, reconnected when it ended, until
// done (the tool's thread has finished) says so.
void AnswerUntil(State& s, Answer how, const std::vector<uint8_t>& bytes, const std::function<bool()>& done,
            int doneFd) {
  for (;;) {
    if (s.fd < 0) {
      // A tool whose connection ended makes a new one for its next request.
      if (done()) return;
      pollfd wait{doneFd, POLLIN, 0};
      if (poll(&wait, 1, 1) > 0 && done()) return;
      s.fd = s.fake->NextConnection(0);
      continue;
    }
    pollfd wait[2] = {{doneFd, POLLIN, 0}, {s.fd, POLLIN, 0}};
    if (poll(wait, 2, doneFd < 0 ? 10 : -1) < 0) continue;
    if (done()) return;
    if (!wait[1].revents) continue;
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
  const int before = LiveThreads();
  int done[2];
  if (pipe2(done, O_CLOEXEC) != 0) std::abort();
  std::atomic<bool> finished{false};
  std::thread tool([&] {
    client();
    finished = true;
    const char byte = 1;
    if (write(done[1], &byte, 1) != 1) std::abort();
  });
  AnswerUntil(s, how, bytes, [&] { return finished.load(); }, done[0]);
  tool.join();
  close(done[0]);
  close(done[1]);
  // What the input started beside the request ends before the next input
  // (and before a leak check): the notes the connection handed to the main
  // thread run first (a daemon's question starts a thread to answer it),
  // then the threads end: one answering a question, which may reconnect to
  // send its answer, and the one reading the link for notes, which ends
  // with the link. The daemon keeps answering meanwhile.
  for (;;) {
    const bool ran = ThreadTaskQueue::Singleton().RunPendingThreadTasks(GetThreadTaskBit()) != 0;
    if (LiveThreads() <= before) {
      if (!ran) break;
      continue;
    }
    if (s.fd >= 0) {
      shutdown(s.fd, SHUT_RDWR);
      close(s.fd);
      s.fd = -1;
    }
    // A while at a time: a thread that reconnected may be reading again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    AnswerUntil(s, how, bytes, [&] { return LiveThreads() <= before || std::chrono::steady_clock::now() > until; },
                -1);
  }
}

}  // namespace FuzzDaemon
