// Asset information (operation 21) through the daemon over loopback, on one
// connection, on eight and on 64, beside the same point query run in-process on
// the same SQLite database of 10,000 assets; and one request's round trip
// through the program's own client beside a bare loopback TCP exchange of the
// same bytes. Prints the ratios at the end.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "assetdb/KADConnection.h"
#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/TBuffer.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadServer.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/KadTestClient.h"

namespace {

// Six benchmarks share one World, built on first use, which holds a filled SQLite database and a
// KadServer running on its own thread. Each benchmark does its setup before its timed loop, then
// reports its iteration count as items processed. RatioReporter turns the resulting rate into
// nanoseconds per item, stored under the benchmark's name, and main finds those entries by name
// prefix to print the ratios. The names given at registration and the prefixes in main therefore
// have to change together, as do the user formula in the INSERT, in InfoRequest and in
// SqlitePointQuery.
constexpr int kAssets = 10000;

void NoFatal(const char*) {}

// Members are destroyed in reverse order, so the server goes before the context and database it
// was built on, and the temporary folder holding the database file goes last.
struct World {
  ZunTest::ScopedTempFolder temp;
  Kad::KadDatabase database;
  Kad::DaemonContext context;
  std::unique_ptr<Kad::KadServer> server;
  std::thread runner;

  // The rows are in place before the server listens, and listening has succeeded before the thread
  // starts, so whoever gets a World can connect at once.
  World() {
    SetInstallationFatalHandler(NoFatal);
    InitialiseInstallationPaths(Zun::FilePath(temp.Path().c_str()));
    std::string error;
    if (!database.Open(Database(), error)) std::abort();
    // The recursion starts at 0 and stops once i reaches kAssets - 1, giving contents 0 to 9999.
    // Row 98, for example, gets user 1000 + 98 % 97 = 1001 and content 98.
    database.Execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kAssets - 1) +
        ") INSERT INTO asset(user, content, version, installed, folder, name, category_class, build) "
        "SELECT 1000 + i % 97, i, 0, 1, 'kuid ' || (1000 + i % 97) || ' ' || i, 'Asset ' || i, 'XW', 3.4 FROM n");
    context.database = &database;
    context.databasePath = Database();
    server = std::make_unique<Kad::KadServer>(context);
    if (!server->Listen(Kad::ServerOptions(), error)) std::abort();
    runner = std::thread([this] { server->Run(); });
  }
  // The stop request has to come before the join, which waits for Run to return. Destroying a
  // thread that is still joinable would end the process.
  ~World() {
    server->RequestStop();
    runner.join();
  }
  std::string Database() const { return temp.Join("UserData/assets.tdx"); }
};

// Initialisation of a local static runs once even when 64 benchmark threads arrive together; the
// others wait for it. Its destructor stops the server at process exit.
World& TheWorld() {
  static World world;
  return world;
}

// Builds 12 bytes, three 32-bit values with the low byte first. For i = 98 they are 62 00 00 00,
// then E9 03 00 00 (user 1001), then four FF bytes.
std::vector<uint8_t> InfoRequest(int i) {
  std::vector<uint8_t> out;
  const uint32_t content = static_cast<uint32_t>(i);
  // The mask keeps the low 25 bits, which leaves the users here, 1000 to 1096, unchanged.
  const uint32_t packed = static_cast<uint32_t>(1000 + i % 97) & 0x1FFFFFFu;
  for (const uint32_t v : {content, packed, 0xFFFFFFFFu})
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
  return out;
}

// Runs once in each benchmark thread, so the local client gives every thread its own connection.
void DaemonAssetInfo(benchmark::State& state) {
  World& world = TheWorld();
  KadTest::Client client;
  if (!client.Open(world.server->Port(), world.Database())) {
    state.SkipWithError("no connection");
    return;
  }
  // Spreads the threads' starting points over the assets: thread 1 begins at 1237, and thread 63
  // at 77931, which the modulo below brings to 7931.
  int i = static_cast<int>(state.thread_index()) * 1237;
  uint32_t tx = 1;
  for (auto _ : state) {
    const auto reply = client.Call(21, tx++, InfoRequest(i++ % kAssets));
    // An empty payload counts as a failure too, so a lookup that finds nothing is not timed as an
    // answer.
    if (!reply || reply->payload.empty()) {
      state.SkipWithError("no record");
      return;
    }
  }
  // Items are summed over the threads, so with several connections the time per item reflects
  // total throughput, not one request's wait. If 8 threads each finish 1,000 requests in 100 ms,
  // that is 12.5 us per item although each request took about 100 us.
  state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is needed for the rate because the client thread spends much of a round trip
// blocked, which CPU time would leave out.
BENCHMARK(DaemonAssetInfo)->Name("op21_loopback/connections:1")->UseRealTime();
BENCHMARK(DaemonAssetInfo)->Name("op21_loopback/connections:8")->Threads(8)->UseRealTime();
BENCHMARK(DaemonAssetInfo)->Name("op21_loopback/connections:64")->Threads(64)->UseRealTime();

// The handler alone, without sockets or threads.
void HandlerAssetInfo(benchmark::State& state) {
  World& world = TheWorld();
  int i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> request = InfoRequest(i++ % kAssets);
    Kad::Response response;
    Kad::HandleOperation(world.context, 21, 1, request.data(), request.size(), response);
    benchmark::DoNotOptimize(response.reply.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandlerAssetInfo)->Name("op21_handler/in_process")->UseRealTime();

// The floor under every request: a round trip that does no work.
void DaemonLiveness(benchmark::State& state) {
  World& world = TheWorld();
  KadTest::Client client;
  if (!client.Open(world.server->Port(), world.Database())) {
    state.SkipWithError("no connection");
    return;
  }
  uint32_t tx = 1;
  for (auto _ : state) {
    if (!client.Call(0, tx++, {})) {
      state.SkipWithError("no reply");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DaemonLiveness)->Name("op0_loopback/connections:1")->UseRealTime();

// The program's own client (the connection every command uses) asking for
// asset information, one request after the other on one connection.
void ToolAssetInfo(benchmark::State& state) {
  World& world = TheWorld();
  // The library may call this function several times while it settles on an iteration count. The
  // static makes registration and opening happen once, and a failed opening is remembered for
  // later calls.
  static const bool opened = [] {
    RegisterMainThread("kad daemon bench");
    AddNetworkReference();
    // Set before the database is opened, so the finder can already supply the port of the server
    // running in this process.
    KADSetDaemonPortFinder([] { return uint32_t{TheWorld().server->Port()}; });
    KADSetDaemonLauncher([] { return 0u; });
    return KADOpenDatabase(KADOpenDatabaseOptions());
  }();
  (void)world;
  if (!opened) {
    state.SkipWithError("no connection");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> bytes = InfoRequest(i++ % kAssets);
    TBuffer request;
    request.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    request.Rewind();
    TBuffer reply;
    if (!KADSendRequest(21, request, reply) || reply.Length() == 0) {
      state.SkipWithError("no record");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ToolAssetInfo)->Name("op21_tool/connections:1")->UseRealTime();

// What stands under any round trip: the same bytes over a loopback TCP
// connection, a request frame of operation 21 out and a reply frame of the
// size the daemon answers with back, by a thread that does nothing else.
void LoopbackExchange(benchmark::State& state) {
  World& world = TheWorld();
  KadTest::Client client;
  if (!client.Open(world.server->Port(), world.Database())) {
    state.SkipWithError("no connection");
    return;
  }
  // One real answer, fetched outside the timed loop, supplies the reply size: 12 bytes of header
  // plus the payload, so a 200-byte payload gives 212 bytes.
  const auto answer = client.Call(21, 1, InfoRequest(0));
  if (!answer) {
    state.SkipWithError("no record");
    return;
  }
  const std::vector<uint8_t> request = KadTest::RequestBytes(21, 2, InfoRequest(1));
  const std::vector<uint8_t> reply(12 + answer->payload.size(), 0x5A);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one; getsockname then writes it back into this
  // address, which the client side connects to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no socket");
    return;
  }
  // TCP may move fewer bytes than asked, so this repeats until n are done: after 100 of 212 bytes
  // it asks for 112 more at offset 100. A closed peer or an error gives false, and MSG_NOSIGNAL
  // keeps a send to a closed peer from raising SIGPIPE.
  const auto exact = [](int fd, void* bytes, size_t n, bool send) {
    for (size_t done = 0; done < n;) {
      const ssize_t k = send ? ::send(fd, static_cast<uint8_t*>(bytes) + done, n - done, MSG_NOSIGNAL)
                             : ::recv(fd, static_cast<uint8_t*>(bytes) + done, n - done, 0);
      if (k <= 0) return false;
      done += static_cast<size_t>(k);
    }
    return true;
  };
  const int one = 1;
  // Captures locals by reference, so it must be joined before the function returns. Its loop ends
  // when the client closes and the receive yields zero bytes.
  std::thread server([&] {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> in(request.size());
    std::vector<uint8_t> out(reply);
    while (exact(fd, in.data(), in.size(), false) && exact(fd, out.data(), out.size(), true)) {
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<uint8_t> out(request);
  std::vector<uint8_t> in(reply.size());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no connection");
  } else {
    for (auto _ : state) {
      if (!exact(fd, out.data(), out.size(), true) || !exact(fd, in.data(), in.size(), false)) {
        state.SkipWithError("exchange failed");
        // Leaves only the loop, because the socket and thread still have to be cleaned up below.
        break;
      }
    }
  }
  // Closing the client side first is what ends the echo loop; joining before that would wait
  // forever.
  if (fd >= 0) close(fd);
  server.join();
  close(listener);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoopbackExchange)->Name("loopback_echo/connections:1")->UseRealTime();

// The statement is prepared once outside the loop, so only binding, stepping, reading one column
// and resetting are timed.
void SqlitePointQuery(benchmark::State& state) {
  World& world = TheWorld();
  sqlite3* db = nullptr;
  sqlite3_open_v2(world.Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT user, content, version, installed, location, folder, open_for_edit, name, kind, "
                     "description, keywords, category_class, category_region, category_era, build, faulty, warnings, "
                     "locally_modified, user_flag, author, installed_at, modified_at FROM asset "
                     "WHERE user = ?1 AND content = ?2 AND version = 0",
                     -1, &stmt, nullptr);
  int i = 0;
  for (auto _ : state) {
    const int content = i % kAssets;
    sqlite3_bind_int(stmt, 1, 1000 + content % 97);
    sqlite3_bind_int(stmt, 2, content);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
      state.SkipWithError("no row");
      break;
    }
    // Column 7, counted from zero, is the name. It is read before the reset, which invalidates the
    // text pointer.
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 7));
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(stmt);
    ++i;
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SqlitePointQuery)->Name("sqlite_point_query/in_process")->UseRealTime();

// Keeps each run's time per item so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate rows such as mean and median are passed over.
      if (run.run_type != Run::RT_Iteration) continue;  // repetitions: the last run counts
      const auto items = run.counters.find("items_per_second");
      // A rate of 50,000 items per second becomes 20,000 ns. A run without a positive rate adds no
      // entry.
      if (items != run.counters.end() && items->second.value > 0) perItem[run.benchmark_name()] = 1e9 / items->second.value;
    }
  }
  std::map<std::string, double> perItem;  // ns per item
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double bare = 0, floor = 0, echo = 0, tool = 0;
  // Prefixes are compared because the library appends parts such as the real-time marker to the
  // registered name. A benchmark that was filtered out leaves its figure at 0, and the checks
  // below then skip the ratios that need it.
  for (const auto& [name, ns] : reporter.perItem) {
    if (name.rfind("sqlite_point_query", 0) == 0) bare = ns;
    if (name.rfind("op0_loopback", 0) == 0) floor = ns;
    if (name.rfind("loopback_echo", 0) == 0) echo = ns;
    if (name.rfind("op21_tool", 0) == 0) tool = ns;
  }
  if (echo > 0 && tool > 0)
    std::printf("op21_tool/connections:1: %.1f us per request = %.2fx a bare loopback exchange of the same bytes "
                "(%.1f us); aim <= 2x\n",
                tool / 1000, tool / echo, echo / 1000);
  if (bare > 0 && floor > 0) {
    // With a query of 5,000 ns, an empty round trip of 30,000 and a request of 40,000, the last
    // figure is 40,000 / 45,000 = 0.89; up to 1 meets the aim. The map sorts by name, so 64
    // connections print before 8.
    for (const auto& [name, ns] : reporter.perItem)
      if (name.rfind("op21_loopback", 0) == 0)
        std::printf("%s: %.1f us per request = %.1fx the bare query (%.2f us) + %.1fx the empty round trip (%.1f us); "
                    "aim <= 3x query + round trip: %.2f\n",
                    name.c_str(), ns / 1000, ns / bare, bare / 1000, ns / floor, floor / 1000,
                    ns / (3 * bare + floor));
  }
  benchmark::Shutdown();
  return 0;
}
