// Load and fault figures of the real KadDaemon program, too slow for the
// test run: its threads and memory with 1,000 idle clients, its peak
// memory under clients that send without reading, how long a request takes
// while forty installs wait for their clients' answers, and kill -9 at
// random moments of each write (install, commit, delete, repair), each
// followed by a restart, the database's integrity check and a look at the
// asset, which must be whole or absent. Prints one table; exits non-zero
// when a run leaves a damaged database or a half asset.
//
//   kad_daemon_soak [runs per write, default 20]
//   kad_daemon_soak bounds      (only the floods, the unanswered questions, unread package
//                                entries, queued installs, a hostile log and request 21's pace)
//   kad_daemon_soak queued      (only the queued installs)

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/daemon/DaemonInstall.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;
using KadTest::Client;
using KadTest::DaemonInstall;
using KadTest::Reader;
using KadTest::Writer;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 120;
constexpr size_t kFileBytes = 96u << 10;

long StatusField(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

std::string IntegrityCheck(const std::string& database) {
  sqlite3* db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

// An asset folder of kFiles files of kFileBytes each (so a write takes a
// while), its configuration naming the KUID and the label.
void LayAsset(const std::string& folder, int content, const std::string& label) {
  fs::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:900:" << content << ">\nusername \"" << label << "\"\n";
  const std::string bytes(kFileBytes, static_cast<char>('a' + content % 26));
  for (int i = 0; i < kFiles; ++i) std::ofstream(folder + "/part" + std::to_string(i) + ".bin") << bytes;
}

// "whole" (row installed, folder complete), "absent" (no installed row, no
// folder in local) or what is wrong.
std::string AssetState(Client& client, const std::string& root, int content, uint32_t& txid) {
  const auto reply = client.Call(21, ++txid, Writer().Kuid(900, content).U32(0xFFFFFFFFu).Bytes());
  if (!reply) return "no answer";
  bool installed = false;
  if (!reply->payload.empty()) {
    Reader in(reply->payload);
    in.Kuid();
    in.Str();
    in.Str();
    in.Str();
    bool flags[18];
    for (bool& f : flags) f = in.Bool();
    installed = flags[3];
  }
  const std::string folder = root + "/UserData/local/kuid 900 " + std::to_string(content);
  std::error_code ec;
  const bool present = fs::is_directory(folder, ec);
  if (!installed) return present ? "folder without an installed row" : "absent";
  if (!present) return "installed row without a folder";
  if (!fs::exists(folder + "/config.txt")) return "folder without its configuration";
  for (int i = 0; i < kFiles; ++i) {
    const std::string file = folder + "/part" + std::to_string(i) + ".bin";
    if (!fs::exists(file, ec) || fs::file_size(file, ec) != kFileBytes) return "half a folder";
  }
  return "whole";
}

struct Tally {
  int runs = 0, killedMidway = 0, integrityOk = 0, whole = 0, absent = 0, bad = 0;
  std::vector<std::string> problems;
};

class Soak {
 public:
  pid_t Start(const std::string& parameters = "") {
    m_pid = m_install.Launch(parameters);
    m_port = m_install.WaitForPort();
    m_client = std::make_unique<Client>();
    if (m_port == 0 || !m_client->Open(m_port, m_install.Database())) {
      std::fprintf(stderr, "the daemon did not start\n");
      std::exit(2);
    }
    return m_pid;
  }
  void Stop() {
    m_client.reset();
    kill(m_pid, SIGTERM);
    m_install.WaitExit(m_pid, 10000);
  }
  Client& C() { return *m_client; }
  uint16_t Port() const { return m_port; }
  DaemonInstall& Install() { return m_install; }
  uint32_t& Txid() { return m_txid; }

  // Sends the request, kills the daemon after delay, restarts it and
  // judges the asset. cleanTime: how long the write takes when left alone
  // (a repair answers at once and goes on by itself). unlistedIsAbsent: a
  // folder the database does not list yet is the state before the write.
  void Fault(Tally& t, const std::vector<uint8_t>& request, uint32_t op, int content, std::chrono::microseconds delay,
             std::chrono::microseconds cleanTime, bool unlistedIsAbsent = false) {
    ++t.runs;
    C().SendRequest(op, ++m_txid, request);
    std::this_thread::sleep_for(delay);
    const bool finished = op == 3 ? delay >= cleanTime : C().ReadFrame(0).has_value();
    kill(m_pid, SIGKILL);
    m_install.WaitExit(m_pid, 10000);
    if (!finished) ++t.killedMidway;
    m_client.reset();
    Start();
    const std::string integrity = IntegrityCheck(m_install.Database());
    if (integrity == "ok") ++t.integrityOk;
    std::string state = AssetState(C(), m_install.Root(), content, m_txid);
    if (unlistedIsAbsent && state == "folder without an installed row") state = "absent";
    if (state == "whole") {
      ++t.whole;
    } else if (state == "absent") {
      ++t.absent;
    } else {
      ++t.bad;
    }
    if (integrity != "ok" || (state != "whole" && state != "absent"))
      t.problems.push_back("kuid 900 " + std::to_string(content) + ": integrity " + integrity + ", asset " + state);
  }

 private:
  DaemonInstall m_install;
  pid_t m_pid = -1;
  uint16_t m_port = 0;
  std::unique_ptr<Client> m_client;
  uint32_t m_txid = 0;
};

// How long a clean run of the request takes, for the range of kill moments.
std::chrono::microseconds Timed(Client& client, uint32_t op, uint32_t& txid, const std::vector<uint8_t>& request) {
  const auto t0 = Clock::now();
  client.Call(op, ++txid, request, nullptr, 60000);
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
}

uint64_t OpenForEdit(Client& client, uint32_t& txid, int content) {
  const auto reply = client.Call(30, ++txid, Writer().Kuid(900, content).U8(1).Bytes());
  if (!reply) return 0;
  Reader in(reply->payload);
  return in.U64();
}

}  // namespace

namespace {

// A flood for some seconds against a fresh daemon: its peak resident size
// over what it held before, and how much the senders got sent.
void Flood(const char* name, size_t connections, const std::vector<uint8_t>& unit, bool once, int seconds) {
  Soak soak;
  const pid_t pid = soak.Start();
  const std::string folder = soak.Install().Temp().Join("incoming/wagon");
  fs::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:500:1>\nusername \"Wagon\"\ndescription \""
                                        << std::string(4000, 'p') << "\"\n";
  soak.C().Call(39, ++soak.Txid(), Writer().Str(folder).U32(0).U8(0).Bytes());
  const long before = StatusField(pid, "VmHWM");
  std::vector<std::unique_ptr<Client>> senders;
  std::vector<std::thread> threads;
  std::atomic<size_t> sent{0};
  for (size_t i = 0; i < connections; ++i) {
    senders.push_back(std::make_unique<Client>());
    senders.back()->Open(soak.Port(), soak.Install().Database());
  }
  for (auto& c : senders)
    threads.emplace_back([&, client = c.get()] {
      do {
        if (!client->Send(unit)) break;
        sent += unit.size();
      } while (!once);
    });
  long peak = before;
  std::vector<long> served;
  for (int tenth = 0; tenth < seconds * 10; ++tenth) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, StatusField(pid, "VmHWM"));
  }
  // Another client meanwhile: a request's round trip.
  const auto t0 = Clock::now();
  const bool answered = soak.C().Call(0, ++soak.Txid(), {}).has_value();
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
  std::printf("%-22s %-12zu %-14.1f %-16ld %s %.1f ms\n", name, connections, sent.load() / 1048576.0,
              (peak - before) / 1024, answered ? "answered in" : "NOT ANSWERED", took.count() / 1000.0);
  for (auto& c : senders) c->Shutdown();
  for (auto& t : threads) t.join();
  senders.clear();
  soak.Stop();
}

// Forty installs waiting for their clients' answers to the question before
// a replace; then the time other requests take meanwhile.
void UnansweredQuestions() {
  Soak soak;
  soak.Start("--ask-before-replace");
  const std::string folder = soak.Install().Temp().Join("incoming/shed");
  fs::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:523:600>\nusername \"Shed\"\n";
  soak.C().Call(39, ++soak.Txid(), Writer().Str(folder).U32(0).U8(0).Bytes());
  std::vector<std::unique_ptr<Client>> silent;
  int asked = 0;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(std::make_unique<Client>());
    silent.back()->Open(soak.Port(), soak.Install().Database());
    silent.back()->SendRequest(39, 1, Writer().Str(folder).U32(0).U8(1).Bytes());
  }
  for (auto& c : silent)
    if (c->ReadFrame(70000)) ++asked;
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const bool ok = soak.C().Call(21, ++soak.Txid(), Writer().Kuid(523, 600).U32(0xFFFFFFFFu).Bytes(), nullptr, 70000)
                        .has_value();
    ms.push_back(ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("\nforty installs waiting for an answer (%d asked): request 21 takes %.2f ms (median of 20, most %.2f)\n",
              asked, ms[ms.size() / 2], ms.back());
  silent.clear();
  soak.Stop();
}

// Twenty round trips of request 21 (an asset's record): median and most,
// in ms.
std::pair<double, double> InfoTrips(Client& client, uint32_t& txid, int content) {
  std::vector<double> ms;
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    const bool ok =
        client.Call(21, ++txid, Writer().Kuid(1000, content).U32(0xFFFFFFFFu).Bytes(), nullptr, 120000).has_value();
    ms.push_back(ok ? std::chrono::duration<double, std::milli>(Clock::now() - t0).count() : -1);
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

// An asset folder of files of noise (they do not shrink when packed).
std::string LayNoise(DaemonInstall& install, const std::string& name, int content, int files, size_t bytes) {
  const std::string folder = install.Temp().Join("incoming/" + name);
  fs::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:1000:" << content << ">\nusername \"" << name << "\"\n";
  uint64_t state = TestNoise::StateOf(static_cast<uint64_t>(content));
  std::string data(bytes, '\0');
  for (int f = 0; f < files; ++f) {
    TestNoise::Fill(data.data(), data.size(), state);
    std::ofstream(folder + "/part" + std::to_string(f) + ".wav", std::ios::binary) << data;
  }
  return folder;
}

// Forty clients ask for the package entry of an asset of four 5 MiB sounds
// (request 48) and never read it: the daemon's peak over what it held
// before, and request 21 meanwhile.
void UnreadArchives() {
  Soak soak;
  const pid_t pid = soak.Start();
  const std::string folder = LayNoise(soak.Install(), "sounds", 50, 4, size_t{5} << 20);
  soak.C().Call(39, ++soak.Txid(), Writer().Str(folder).U32(0).U8(0).Bytes(), nullptr, 60000);
  const long before = StatusField(pid, "VmHWM");
  std::vector<std::unique_ptr<Client>> readers;
  for (int i = 0; i < 40; ++i) {
    readers.push_back(std::make_unique<Client>());
    readers.back()->Open(soak.Port(), soak.Install().Database());
    readers.back()->SendRequest(48, 1, Writer().Kuid(1000, 50).U32(0).Bytes());
  }
  const auto [median, most] = InfoTrips(soak.C(), soak.Txid(), 50);
  int begun = 0;
  for (auto& c : readers)
    if (c->Receive(12, 120000)) ++begun;
  std::printf("\nforty clients leave a 21 MB package entry unread (%d begun): peak %ld MiB over idle; request 21 "
              "meanwhile %.2f ms (median of 20, most %.2f)\n",
              begun, (StatusField(pid, "VmHWM") - before) / 1024, median, most);
  readers.clear();
  soak.Stop();
}

// Forty clients each install a 48 MB asset folder (request 39): request 21
// meanwhile, while they queue for the asset lock.
void QueuedInstalls() {
  Soak soak;
  soak.Start();
  const std::string folder = LayNoise(soak.Install(), "heavy", 51, 48, size_t{1} << 20);
  const std::vector<uint8_t> request = Writer().Str(folder).U32(0).U8(0).Bytes();
  soak.C().Call(39, ++soak.Txid(), request, nullptr, 60000);
  std::vector<std::unique_ptr<Client>> installers;
  for (int i = 0; i < 40; ++i) {
    installers.push_back(std::make_unique<Client>());
    installers.back()->Open(soak.Port(), soak.Install().Database());
    installers.back()->SendRequest(39, 1, request);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto [median, most] = InfoTrips(soak.C(), soak.Txid(), 51);
  std::printf("forty installs queued for the asset lock: request 21 takes %.2f ms (median of 20, most %.2f)\n", median,
              most);
  for (auto& c : installers) {
    std::optional<KadTest::Frame> frame;
    do frame = c->ReadFrame(300000);
    while (frame && frame->tag != 0x7265706Cu);
  }
  installers.clear();
  soak.Stop();
}

// One client reconnecting with a wrong magic for that long: the log's growth.
void HostileLog(int seconds) {
  Soak soak;
  soak.Start();
  const std::string log = soak.Install().Temp().Join("UserData/KadDaemon.log");
  const auto size = [&] {
    std::error_code ec;
    uintmax_t n = 0;
    for (const char* suffix : {"", ".1"}) {
      const uintmax_t one = fs::file_size(log + suffix, ec);
      if (!ec) n += one;
    }
    return n;
  };
  const uintmax_t before = size();
  long connections = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ++connections) {
    Client c;
    if (!c.Connect(soak.Port())) continue;
    c.Send(KadTest::HandshakeBytes(soak.Install().Database(), 0x12345678));
    c.ClosedByPeer(5000);
  }
  std::printf("a client reconnecting with a wrong magic for %d s (%ld connections): the log grew by %.1f KiB\n",
              seconds, connections, (size() - before) / 1024.0);
  soak.Stop();
}

// Request 21 answered per second with 1, 8 and 64 clients asking at once.
void InfoThroughput() {
  Soak soak;
  soak.Start();
  const std::string folder = soak.Install().Temp().Join("incoming/shed");
  fs::create_directories(folder);
  std::ofstream(folder + "/config.txt") << "kuid <kuid:1000:52>\nusername \"Shed\"\n";
  soak.C().Call(39, ++soak.Txid(), Writer().Str(folder).U32(0).U8(0).Bytes());
  std::printf("request 21 throughput:");
  for (const int clients : {1, 8, 64}) {
    std::atomic<long> answered{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&] {
        Client c;
        if (!c.Open(soak.Port(), soak.Install().Database())) return;
        for (uint32_t tx = 1; !stop; ++tx)
          if (c.Call(21, tx, Writer().Kuid(1000, 52).U32(0xFFFFFFFFu).Bytes())) ++answered;
      });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads) t.join();
    std::printf(" %d clients %.0f/s;", clients, answered.load() / 3.0);
  }
  std::printf("\n");
  soak.Stop();
}

void Bounds() {
  std::printf("\nflood                  connections  sent (MiB)     peak over (MiB)  another client\n");
  std::vector<uint8_t> posted;
  for (int i = 0; i < 4096; ++i) {
    const std::vector<uint8_t> one = KadTest::RequestBytes(90, 0, Writer().U32(7).Bytes());
    posted.insert(posted.end(), one.begin(), one.end());
  }
  Flood("(a) posted 90", 1, posted, false, 10);
  std::vector<uint8_t> unread;
  for (int i = 0; i < 1000; ++i) {
    const std::vector<uint8_t> one = KadTest::RequestBytes(20, 1, Writer().Kuid(500, 1).Bytes());
    unread.insert(unread.end(), one.begin(), one.end());
  }
  Flood("(b) 20 unread", 1, unread, false, 10);
  std::vector<uint8_t> cut = KadTest::Bytes({0x15, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
  cut.resize(cut.size() + (15u << 20), 0x33);
  Flood("(c) 16 MiB cut short", 16, cut, true, 5);
  std::vector<uint8_t> cut64 = KadTest::Bytes({0x15, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4});
  cut64.resize(cut64.size() + (63u << 20), 0x33);
  Flood("(c) 64 MiB cut short", 16, cut64, true, 5);
  UnansweredQuestions();
  UnreadArchives();
  QueuedInstalls();
  HostileLog(60);
  InfoThroughput();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "bounds") {
    Bounds();
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "queued") {
    QueuedInstalls();
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::mt19937 random(12345);

  // ---- 1,000 idle clients ----
  {
    Soak soak;
    const pid_t pid = soak.Start();
    const long threads0 = StatusField(pid, "Threads"), rss0 = StatusField(pid, "VmRSS");
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 1000; ++i) {
      idle.push_back(std::make_unique<Client>());
      if (!idle.back()->Open(soak.Port(), soak.Install().Database())) {
        std::fprintf(stderr, "client %d was not served\n", i);
        return 2;
      }
    }
    uint32_t tx = 0;
    for (auto& c : idle) c->Call(0, ++tx, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::printf("idle clients      daemon threads  VmRSS (KiB)\n");
    std::printf("0                 %-15ld %ld\n", threads0, rss0);
    std::printf("1000              %-15ld %ld\n", StatusField(pid, "Threads"), StatusField(pid, "VmRSS"));
    idle.clear();
    soak.Stop();
  }

  // ---- kill -9 during each write ----
  bool failed = false;
  std::printf("\nkill -9 at a random moment of each write, then restart, integrity check, asset state\n");
  std::printf("%-8s %5s %14s %13s %6s %7s %5s\n", "write", "runs", "killed midway", "integrity ok", "whole", "absent",
              "half");
  const auto report = [&](const char* name, const Tally& t) {
    std::printf("%-8s %5d %14d %13d %6d %7d %5d\n", name, t.runs, t.killedMidway, t.integrityOk, t.whole, t.absent,
                t.bad);
    for (const std::string& p : t.problems) std::printf("  %s\n", p.c_str());
    failed = failed || !t.problems.empty();
  };

  Soak soak;
  soak.Start();
  const std::string incoming = soak.Install().Root() + "/incoming";
  uint32_t& tx = soak.Txid();
  const auto install = [&](int content) {
    const std::string folder = incoming + "/a" + std::to_string(content);
    LayAsset(folder, content, "Installed");
    return Writer().Str(folder).U32(0).U8(0).Bytes();
  };

  // Runs of one write: the first left alone and timed, then each killed
  // at a random moment up to half again that time.
  const auto faultEach = [&](const char* name, int base, uint32_t op,
                             const std::function<std::vector<uint8_t>(int content)>& prepare,
                             const std::function<std::chrono::microseconds(const std::vector<uint8_t>&)>& runClean,
                             bool unlistedIsAbsent) {
    Tally t;
    std::chrono::microseconds clean{0};
    for (int i = 0; i <= runs; ++i) {
      const int content = base + i;
      const std::vector<uint8_t> request = prepare(content);
      if (i == 0) {
        clean = runClean(request);
        continue;
      }
      std::uniform_int_distribution<long> at(0, clean.count() * 3 / 2);
      soak.Fault(t, request, op, content, std::chrono::microseconds(at(random)), clean, unlistedIsAbsent);
    }
    report(name, t);
    return clean;
  };
  const auto timed = [&](uint32_t op) {
    return [&soak, &tx, op](const std::vector<uint8_t>& request) { return Timed(soak.C(), op, tx, request); };
  };

  // Install: a new asset each run.
  const auto installTime = faultEach("install", 100, 39, install, timed(39), false);
  // Commit: an installed asset opened for edit and given new files.
  const auto commitTime = faultEach(
      "commit", 200, 34,
      [&](int content) {
        soak.C().Call(39, ++tx, install(content), nullptr, 60000);
        const uint64_t handle = OpenForEdit(soak.C(), tx, content);
        LayAsset(soak.Install().Root() + "/UserData/editing/kuid 900 " + std::to_string(content), content, "Committed");
        return Writer().U64(handle).U32(0).Bytes();
      },
      timed(34), false);
  // Delete: an installed asset deleted.
  const auto deleteTime = faultEach(
      "delete", 300, 36,
      [&](int content) {
        soak.C().Call(39, ++tx, install(content), nullptr, 60000);
        return Writer().Kuid(900, content).U8(0).Bytes();
      },
      timed(36), false);
  // Repair (extended): a folder the database does not list yet, with every
  // asset so far to go through. The request answers at once; the repair
  // goes on by itself until its progress says it has ended.
  const auto repairTime = faultEach(
      "repair", 400, 3,
      [&](int content) {
        LayAsset(soak.Install().Root() + "/UserData/local/kuid 900 " + std::to_string(content), content, "Found");
        return Writer().U32(150).Bytes();
      },
      [&](const std::vector<uint8_t>& request) {
        const auto t0 = Clock::now();
        soak.C().Call(3, ++tx, request);
        for (;;) {
          const auto progress = soak.C().Call(4, ++tx, {});
          if (!progress || !Reader(progress->payload).Bool()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
      },
      true);
  std::printf("\nclean times: install %.1f ms, commit %.1f ms, delete %.1f ms, extended repair %.1f ms (%d files of %zu "
              "KiB per asset)\n",
              installTime.count() / 1000.0, commitTime.count() / 1000.0, deleteTime.count() / 1000.0,
              repairTime.count() / 1000.0, kFiles, kFileBytes >> 10);
  soak.Stop();
  return failed ? 1 : 0;
}
