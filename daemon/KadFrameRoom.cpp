// The shared room of large request frames, and the waking of the
// connections that waited for some of it.
#include "daemon/KadFrameRoom.h"

#include <algorithm>

#include "daemon/KadClientConnection.h"
#include "daemon/KadServer.h"
#include "foundation/files/LogMessage.h"

namespace Kad {

bool KadFrameRoom::Take(size_t bytes, const std::shared_ptr<KadClientConnection>& waiter) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_used + bytes <= m_limit) {
    m_used += bytes;
    return true;
  }
  m_waiters.push_back(waiter);
  if (!m_shortageTold) {
    // Once while room is short, not for every frame that waits.
    LogMessage("KadDaemon> a request of %zu bytes waits for room: %s hold %zu of %zu bytes", bytes, m_whose, m_used,
               m_limit);
    m_shortageTold = true;
  }
  return false;
}

void KadFrameRoom::Give(size_t bytes) {
  std::vector<std::weak_ptr<KadClientConnection>> waiters;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_used -= std::min(bytes, m_used);
    if (m_used == 0) m_shortageTold = false;
    waiters.swap(m_waiters);
  }
  for (const auto& weak : waiters)
    if (const std::shared_ptr<KadClientConnection> c = weak.lock()) m_server.WantsAttention(c);
}

size_t KadFrameRoom::Used() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_used;
}

}  // namespace Kad
