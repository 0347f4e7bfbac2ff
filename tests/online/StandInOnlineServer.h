#pragma once
// A stand-in online-access server on UDP loopback, run on its own thread:
// login with a challenge (and the scrambled answer), budgets, messages with
// an echo peer and a mailbox for users who are away, groups, and faults
// (drop, duplicate, reorder, silence, an oversize body, the close notice).
//
// It speaks through the same reliable-datagram endpoint as the client, one
// endpoint per client address, and reads its clock from the function it is
// given, so a test's fake clock drives both sides' timetables.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/containers/KUID.h"

class StandInOnlineServer {
 public:
  struct Settings {
    std::string challenge = "Kx7-challenge";
    std::string challengeError;  // sent in the challenge reply when not empty
    std::string credential = "correct horse";
    std::string loginError;      // sent in the login reply when not empty
    bool replyWithBudgets = true;  // type 4, else type 3
    bool multiplayer = true;
    uint32_t minuteBudget = 600;
    uint32_t hourBudget = 36000;
    std::string echoPeer = "echo";
  };
  struct Faults {
    double drop = 0.0;       // each datagram either way
    double duplicate = 0.0;  // each datagram the server sends
    double reorder = 0.0;    // a sent datagram held back behind the next
    bool silent = false;     // nothing in or out
  };
  // What the server saw of one login.
  struct Login {
    std::string profile;
    std::string application;
    std::vector<uint8_t> sessionId;
    uint8_t trailer = 0;
    std::string credential;  // after unscrambling; empty until the answer came
  };

  StandInOnlineServer(std::function<double()> clock, Settings settings);
  ~StandInOnlineServer();
  StandInOnlineServer(const StandInOnlineServer&) = delete;
  StandInOnlineServer& operator=(const StandInOnlineServer&) = delete;

  // Opens the socket and starts the thread; false when the socket failed.
  bool Start();
  void Stop();
  uint16_t Port() const { return m_port; }

  void SetFaults(const Faults& faults);
  // Sends the close notice to the user's session and forgets it.
  void CloseSession(const std::string& profile);
  // Queues a packet whose body is longer than any receiver takes.
  void SendOversizeBody(const std::string& profile);

  // Datagrams the faults dropped, duplicated and reordered so far.
  struct Tally {
    size_t dropped = 0, duplicated = 0, reordered = 0;
  };
  Tally Faulted() const;
  std::vector<Login> Logins() const;
  // Packet types received from the user, in order.
  std::vector<uint8_t> TypesFrom(const std::string& profile) const;
  size_t SessionCount() const;
  size_t MailboxSize(const std::string& profile) const;
  // Members of the group with their statuses.
  std::map<std::string, uint8_t> GroupMembers(const std::string& cookie) const;
  // The group's mode flags (0 for a group it does not have).
  uint32_t GroupFlags(const std::string& cookie) const;

 private:
  class Session;
  class FaultyTransport;
  struct Member {
    uint8_t status = 1;
    uint32_t flags = 0;
  };
  struct Group {
    uint32_t flags = 0;
    std::vector<std::pair<std::string, Member>> members;
  };
  struct Mail {
    KUID kuid;
    std::string from;
    std::vector<uint8_t> soupBytes;
  };

  void Run();
  void Handle(Session& session, class TMEPacket& packet);
  Session* Online(const std::string& profile);
  void Broadcast(const std::string& cookie, const std::vector<std::pair<std::string, Member>>& changes);
  void Reap();

  std::function<double()> m_clock;
  Settings m_settings;
  uint16_t m_port = 0;
  std::atomic<bool> m_running{false};
  std::thread m_thread;

  mutable std::mutex m_lock;  // everything below
  Faults m_faults;
  std::vector<std::function<void()>> m_commands;
  std::vector<Login> m_logins;
  std::map<std::string, std::vector<uint8_t>> m_typesFrom;
  std::map<std::string, std::vector<Mail>> m_mailboxes;
  std::map<std::string, Group> m_groups;
  uint32_t m_nextGroup = 0;

  // Thread-owned (the socket first: sessions hold peers it points at).
  struct Net;
  std::unique_ptr<Net> m_net;
};
