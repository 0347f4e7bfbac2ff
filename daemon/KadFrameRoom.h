#pragma once
// The room large request frames take while they are read and carried
// out, shared by all the clients (or the command host's own), so a few
// large frames cannot hold all the daemon's memory.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Kad {

class KadServer;
class KadClientConnection;

// The room large request frames may hold together, from their header
// until their request is carried out. A frame that cannot get room waits
// (its connection is not read from) until room is given back. whose: whose
// frames they are, for the log.
class KadFrameRoom {
 public:
  KadFrameRoom(KadServer& server, size_t limit, const char* whose)
      : m_server(server), m_limit(limit), m_whose(whose) {}
  // Room for bytes, or false; then waiter is looked at again once room is
  // given back.
  bool Take(size_t bytes, const std::shared_ptr<KadClientConnection>& waiter);
  void Give(size_t bytes);
  size_t Used();

 private:
  KadServer& m_server;
  const size_t m_limit;
  const char* const m_whose;
  std::mutex m_lock;
  size_t m_used = 0;
  bool m_shortageTold = false;
  std::vector<std::weak_ptr<KadClientConnection>> m_waiters;
};

// Room held for one large frame, given back when it goes.
class KadRoomHold {
 public:
  KadRoomHold() = default;
  KadRoomHold(KadFrameRoom* room, size_t bytes) : m_room(room), m_bytes(bytes) {}
  KadRoomHold(KadRoomHold&& other) noexcept : m_room(other.m_room), m_bytes(other.m_bytes) { other.m_room = nullptr; }
  KadRoomHold& operator=(KadRoomHold&& other) noexcept {
    if (this != &other) {
      Release();
      m_room = other.m_room;
      m_bytes = other.m_bytes;
      other.m_room = nullptr;
    }
    return *this;
  }
  ~KadRoomHold() { Release(); }
  bool Held() const { return m_room != nullptr; }
  void Release() {
    if (m_room) m_room->Give(m_bytes);
    m_room = nullptr;
  }

 private:
  KadFrameRoom* m_room = nullptr;
  size_t m_bytes = 0;
};

}  // namespace Kad
