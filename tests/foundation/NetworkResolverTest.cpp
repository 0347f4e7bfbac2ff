#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/transports/Network.h"

namespace {

// A lookup that answers "<n>.test" with 10.0.0.<n>, records the order of the
// names it was asked, and holds names the test has blocked until released.
struct FakeLookup {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> asked;
  std::set<std::string> blocked;

  static FakeLookup& Get() {
    static FakeLookup instance;
    return instance;
  }

  static bool Answer(const char* host, uint32_t* ip) {
    FakeLookup& f = Get();
    std::unique_lock<std::mutex> hold(f.lock);
    f.asked.push_back(host);
    f.changed.notify_all();
    f.changed.wait(hold, [&] { return f.blocked.count(host) == 0; });
    unsigned n = 0;
    if (std::sscanf(host, "%u.test", &n) != 1 || n > 255) return false;
    *ip = htonl(0x0A000000u | n);
    return true;
  }

  void Block(const std::string& host) {
    std::lock_guard<std::mutex> hold(lock);
    blocked.insert(host);
  }
  void Release(const std::string& host) {
    std::lock_guard<std::mutex> hold(lock);
    blocked.erase(host);
    changed.notify_all();
  }
  void WaitUntilAsked(const std::string& host) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return std::find(asked.begin(), asked.end(), host) != asked.end(); });
  }
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> hold(lock);
    return asked;
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    asked.clear();
    blocked.clear();
  }
};

sockaddr_in Sentinel() {
  sockaddr_in a;
  std::memset(&a, 0xAB, sizeof(a));
  return a;
}

bool IsSentinel(const sockaddr_in& a) {
  sockaddr_in s = Sentinel();
  return std::memcmp(&a, &s, sizeof(a)) == 0;
}

class NetworkResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeLookup::Get().Reset();
    m_previousLookup = SetHostLookupForTesting(FakeLookup::Answer);
    AddNetworkReference();
  }
  void TearDown() override {
    DropReference();
    SetHostLookupForTesting(m_previousLookup);
    SetResolveTimeoutForTesting(5000);
  }
  // The last release waits for the resolver thread to end.
  void DropReference() {
    if (m_holding) ReleaseNetworkReference();
    m_holding = false;
  }

  HostLookup m_previousLookup = nullptr;
  bool m_holding = true;
};

// Answered on the calling thread: they resolve even with no network
// reference held, when no resolver thread runs.
TEST_F(NetworkResolverTest, LocalhostInAnyCaseAndDottedAddressesResolveWithoutALookup) {
  struct Case {
    const char* name;
    uint32_t address;
  };
  const Case cases[] = {{"LOCALHOST", INADDR_LOOPBACK}, {"localhost", INADDR_LOOPBACK}, {"LocalHost", INADDR_LOOPBACK},
                        {"127.0.0.1", INADDR_LOOPBACK}, {"10.1.2.3", 0x0A010203u}};
  for (const bool holding : {true, false}) {
    if (!holding) DropReference();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (holding ? "" : ", no reference held"));
      sockaddr_in a = Sentinel();
      ASSERT_TRUE(ResolveHostName(c.name, 8080, &a));
      EXPECT_EQ(a.sin_family, AF_INET);
      EXPECT_EQ(a.sin_port, htons(8080));
      EXPECT_EQ(a.sin_addr.s_addr, htonl(c.address));
      EXPECT_EQ(std::memcmp(a.sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);
    }
  }
  EXPECT_TRUE(FakeLookup::Get().Asked().empty());
}

TEST_F(NetworkResolverTest, NamesResolveThroughTheLookupOrFail) {
  sockaddr_in a = Sentinel();
  ASSERT_TRUE(ResolveHostName("7.test", 21, &a));
  EXPECT_EQ(a.sin_addr.s_addr, htonl(0x0A000007u));
  EXPECT_EQ(a.sin_port, htons(21));
  EXPECT_FALSE(ResolveHostName("unknown.example", 21, &a));
  EXPECT_FALSE(ResolveHostName(nullptr, 21, &a));
}

TEST_F(NetworkResolverTest, RequestsAreAnsweredInQueueOrder) {
  FakeLookup& lookup = FakeLookup::Get();
  lookup.Block("1.test");
  sockaddr_in first = Sentinel(), second = Sentinel();
  std::atomic<bool> firstOk{false}, secondOk{false};

  std::thread a([&] { firstOk = ResolveHostName("1.test", 1, &first); });
  lookup.WaitUntilAsked("1.test");
  std::thread b([&] { secondOk = ResolveHostName("2.test", 2, &second); });
  while (PendingResolveRequests() < 2) std::this_thread::yield();
  // The second request waits behind the first lookup.
  EXPECT_EQ(lookup.Asked(), std::vector<std::string>{"1.test"});
  lookup.Release("1.test");
  a.join();
  b.join();

  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(first.sin_addr.s_addr, htonl(0x0A000001u));
  EXPECT_EQ(second.sin_addr.s_addr, htonl(0x0A000002u));
  EXPECT_EQ(lookup.Asked(), (std::vector<std::string>{"1.test", "2.test"}));
  EXPECT_EQ(PendingResolveRequests(), 0u);
}

TEST_F(NetworkResolverTest, AnswerArrivingAfterTheTimeoutIsDropped) {
  FakeLookup& lookup = FakeLookup::Get();
  SetResolveTimeoutForTesting(30);
  lookup.Block("9.test");
  sockaddr_in a = Sentinel();
  EXPECT_FALSE(ResolveHostName("9.test", 9, &a));
  EXPECT_EQ(PendingResolveRequests(), 0u);

  lookup.WaitUntilAsked("9.test");
  lookup.Release("9.test");
  DropReference();  // waits for the resolver to finish its late lookup
  EXPECT_TRUE(IsSentinel(a));
}

TEST_F(NetworkResolverTest, WithoutANetworkReferenceNoResolverRuns) {
  DropReference();
  SetResolveTimeoutForTesting(20);
  sockaddr_in a = Sentinel();
  EXPECT_FALSE(ResolveHostName("3.test", 3, &a));
  EXPECT_TRUE(FakeLookup::Get().Asked().empty());
  EXPECT_TRUE(IsSentinel(a));
}

TEST_F(NetworkResolverTest, ResolverRestartsAfterItHasRunDry) {
  sockaddr_in a = Sentinel();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(ResolveHostName("4.test", 4, &a));
  }
  EXPECT_EQ(FakeLookup::Get().Asked().size(), 3u);
}

// The last reference going takes the resolver away and waits for it. A
// reference taken again meanwhile starts a new resolver; the old one, once
// its lookup returns, must leave rather than serve the queue beside it: two
// resolvers would each ask for the same names, and the old one's exit would
// mark the new, still running one as finished, to be waited for under the
// network lock it needs.
TEST_F(NetworkResolverTest, ResolverOfADroppedReferenceStopsServing) {
  FakeLookup& lookup = FakeLookup::Get();
  lookup.Block("1.test");
  lookup.Block("2.test");
  sockaddr_in first = Sentinel(), second = Sentinel();
  std::atomic<bool> firstOk{false}, secondOk{false};
  std::thread a([&] { firstOk = ResolveHostName("1.test", 1, &first); });
  lookup.WaitUntilAsked("1.test");

  std::thread release([&] { DropReference(); });  // waits for the busy resolver
  while (NetworkReferenceCount() != 0) std::this_thread::yield();
  AddNetworkReference();
  std::thread b([&] { secondOk = ResolveHostName("2.test", 2, &second); });
  while (PendingResolveRequests() < 2) std::this_thread::yield();

  lookup.Release("1.test");
  a.join();
  lookup.Release("2.test");
  b.join();
  release.join();
  ReleaseNetworkReference();

  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
  EXPECT_EQ(second.sin_addr.s_addr, htonl(0x0A000002u));
  const std::vector<std::string> asked = lookup.Asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "2.test"), 1) << "both resolvers served the queue";

  // A later request still finds a resolver.
  AddNetworkReference();
  sockaddr_in third = Sentinel();
  EXPECT_TRUE(ResolveHostName("3.test", 3, &third));
  ReleaseNetworkReference();
}

}  // namespace
