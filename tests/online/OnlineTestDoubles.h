/*
 * These doubles surround the online client endpoint so that a test can drive it and inspect the
 * outcome. The endpoint asks the daemon double for credentials and transfers, and hands incoming
 * messages and group events to the client and group doubles, which record them in public fields.
 * Time moves when the test advances the clock, and a transfer finishes when the test completes it.
 * A packet body can also be fed straight into the endpoint's handler, with no server behind it.
 */
#pragma once
// Stand-ins for what the online client meets above and below it: the
// daemon's requests, a script client, a script group, and a clock the test
// moves.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/KADTransfer.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlineDaemonRequests.h"
#include "online/TMEPacket.h"

// Seconds moved by the test; safe to read from the server's thread.
class TestClock {
 public:
  // Time is held as whole microseconds so that Advance can be one atomic add. A start of 1.0 is
  // stored as 1000000, and Advance(0.25) makes it 1250000, which Now returns as 1.25. Fractions of
  // a microsecond are cut off.
  explicit TestClock(double start = 1.0) : m_micros(static_cast<int64_t>(start * 1e6)) {}
  double Now() const { return static_cast<double>(m_micros.load()) / 1e6; }
  void Advance(double seconds) { m_micros.fetch_add(static_cast<int64_t>(seconds * 1e6)); }
  // The callable captures this clock by pointer, so the clock must outlive whatever holds it.
  std::function<double()> Function() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<int64_t> m_micros;
};

class FakeDaemon final : public OnlineDaemonRequests {
 public:
  struct Transfer {
    bool complete = false;
    uint32_t result = 0;
  };

  std::string profile = "alice";
  std::string credential = "correct horse";
  int refusedNotices = 0;
  int transfersBegun = 0;
  int transfersEnded = 0;
  std::string lastURL;
  // Holds the open transfers: BeginTransfer allocates the key and EndTransfer deletes it. Asking
  // about a transfer that has already ended makes at() throw std::out_of_range.
  std::map<KADTransfer*, Transfer> transfers;

  Zun::String GetOnlineServiceRecord() override { return Zun::String(profile.c_str()); }
  Zun::String GetOnlineCredential() override { return Zun::String(credential.c_str()); }
  void NotifyOnlineLoginRefused() override { ++refusedNotices; }
  KADTransfer* BeginTransfer(const URLParts& url, uint32_t option) override {
    auto* transfer = new KADTransfer;
    transfer->url = url;
    transfers[transfer] = Transfer{};
    lastURL = std::string(url.scheme) + "://";
    ++transfersBegun;
    (void)option;
    return transfer;
  }
  bool IsTransferComplete(KADTransfer* transfer) override { return transfers.at(transfer).complete; }
  uint32_t GetTransferState(KADTransfer* transfer) override { return transfers.at(transfer).result; }
  void EndTransfer(KADTransfer* transfer) override {
    transfers.erase(transfer);
    delete transfer;
    ++transfersEnded;
  }
  // Finishes every open transfer with result.
  void CompleteTransfers(uint32_t result) {
    // Affects the transfers open at this moment; one begun later starts incomplete again.
    for (auto& [record, state] : transfers) state = Transfer{true, result};
  }
};

class TestClient final : public OnlineAccessClientBase {
 public:
  explicit TestClient(KUID kuid) : m_kuid(kuid) {}
  std::vector<std::unique_ptr<OnlineAccessClientEndpoint::Message>> received;
  void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) override {
    received.push_back(std::move(message));
  }
  KUID GetClientKUID() const override { return m_kuid; }

 private:
  KUID m_kuid;
};

// A group as a script keeps it: request id, cookie, users and messages.
class TestGroup final : public OnlineAccessClientEndpoint::OnlineGroup {
 public:
  struct User {
    uint8_t status = 0;
    uint32_t flags = 0;
  };
  uint32_t requestId = 0;
  Zun::PString cookie;
  std::map<std::string, User> users;
  std::vector<std::pair<std::string, User>> changes;
  std::vector<std::unique_ptr<OnlineAccessClientEndpoint::GroupMessage>> messages;
  int disconnected = 0;
  std::vector<OnlineAccessClientBase*> clientsRemoved;

  // Zero means no request is pending, so an id of 0 never matches. OnConnected clears the id and
  // sets the cookie, which ends the wait.
  bool IsWaitingForRequest(uint32_t id) override { return requestId != 0 && id == requestId && cookie.IsNull(); }
  void OnConnected(const Zun::PString& newCookie, TMEPacket& packet) override {
    cookie = newCookie;
    requestId = 0;
    users.clear();
    // The packet carries the full list, so the old users are cleared first rather than merged.
    for (auto& [name, user] : ReadUserList(packet)) users[name] = user;
  }
  void OnUserChange(TMEPacket& packet) override {
    for (auto& [name, user] : ReadUserList(packet)) {
      changes.emplace_back(name, user);
      // Status 255 marks a user who left: the event stays in changes, but the user goes from
      // users.
      if (user.status == 255)
        users.erase(name);
      else
        users[name] = user;
    }
  }
  void OnDisconnected() override {
    ++disconnected;
    cookie = Zun::PString();
  }
  void OnClientRemoved(OnlineAccessClientBase* client) override { clientsRemoved.push_back(client); }
  bool HasCookie(const Zun::PString& other) override {
    // Two null cookies do not count as equal, so a disconnected group matches nothing.
    return !cookie.IsNull() && !other.IsNull() && std::string(cookie.c_str()) == other.c_str();
  }
  void OnMessage(std::unique_ptr<OnlineAccessClientEndpoint::GroupMessage> message) override {
    messages.push_back(std::move(message));
  }

  static std::vector<std::pair<std::string, User>> ReadUserList(TMEPacket& packet) {
    uint8_t low = 0, high = 0;
    packet.ReadU8(low, 0);
    packet.ReadU8(high, 0);
    // The count arrives low byte first: bytes 2 and 1 give 2 + 256 = 258.
    const uint32_t count = low | (high << 8);
    std::vector<std::pair<std::string, User>> list;
    // Checking the error before each entry keeps a short packet with a large count from looping up
    // to 65535 times.
    for (uint32_t i = 0; i < count && packet.Error() == 0; ++i) {
      Zun::String name;
      packet.ReadPacketString(name);
      User user;
      packet.ReadU8(user.status, 0);
      packet.ReadU32(user.flags, 0);
      list.emplace_back(name.c_str(), user);
    }
    return list;
  }
};

// The endpoint with its packet handler open to tests.
class TestableEndpoint final : public OnlineAccessClientEndpoint {
 public:
  using OnlineAccessClientEndpoint::OnlineAccessClientEndpoint;
  using OnlineAccessClientEndpoint::HandlePacket;
  // Hands the endpoint a packet with this body, as the link would.
  void Receive(const std::vector<uint8_t>& body) {
    TMEPacket packet;
    packet.ReplaceBody(body.data(), static_cast<uint32_t>(body.size()));
    HandlePacket(packet);
  }
};
