/*
 * Runs the postponed set-up of queued objects and keeps each client and its manager in agreement
 * about membership. The kQueued bit and m_manager on the client mirror an entry in the manager's
 * list, so joining and leaving update both sides. RunQueue completes the clients in turn, and each
 * one takes itself out through Unqueue.
 */
#include "foundation/containers/DelayedInitClient.h"

DelayedInitClient::~DelayedInitClient() { Unqueue(); }

void DelayedInitClient::Queue(DelayedInitManager& manager) {
  if ((m_flags & kAllStagesDone) == kAllStagesDone || (m_flags & kQueued)) return;
  m_flags |= kQueued;
  m_manager = &manager;
  manager.Append(this);
}

void DelayedInitClient::Unqueue() {
  if (!(m_flags & kQueued)) return;
  if (m_manager) m_manager->Remove(this);
  m_manager = nullptr;
  m_flags &= static_cast<uint8_t>(~kQueued);
}

void DelayedInitClient::RunPendingStages() {
  // The base stage sets the done bit, so an override that does not call it runs again on the next
  // pass.
  if (!(m_flags & kStage1Done)) InitStage1();
  if (!(m_flags & kStage2Done)) InitStage2();
  if (!(m_flags & kStage3Done)) InitStage3();
}

void DelayedInitClient::Complete() {
  RunPendingStages();
  Unqueue();
}

DelayedInitManager::~DelayedInitManager() {
  // The fields are reset directly because Unqueue would call Remove and erase entries from the
  // list being walked.
  m_queue.ForEach([](DelayedInitClient* client) {
    if (!client) return;
    client->m_manager = nullptr;
    client->m_flags &= static_cast<uint8_t>(~DelayedInitClient::kQueued);
  });
}

void DelayedInitManager::Append(DelayedInitClient* client) { m_queue.Append(client); }

void DelayedInitManager::Remove(DelayedInitClient* client) {
  using Iterator = PointerChunkList<DelayedInitClient>::Iterator;
  auto* first = m_queue.FirstBlock();
  if (!first) return;
  // A client usually leaves right after joining, so the last entry is tried first.
  auto* lastBlock = first->prev;
  // A block that falls empty is unlinked, so the last block has at least one item.
  Iterator it{&lastBlock->items[lastBlock->count - 1], first, lastBlock};
  if (*it.item != client) it = m_queue.FindIf([client](DelayedInitClient* c) { return c == client; });
  if (it.AtEnd()) return;
  // Erasing would shift later items and could free the block the walk stands on.
  if (m_iterating) {
    *it.item = nullptr;  // the walk holds an iterator into the list
  } else {
    m_queue.Erase(it);
  }
}

DelayedInitClient* DelayedInitManager::QueueEntry(uint32_t n) const {
  DelayedInitClient** entry = m_queue.At(n);
  return entry ? *entry : nullptr;
}

void DelayedInitManager::RunQueue() {
  if (m_iterating) return;  // a stage that asks for the walk again joins the walk under way
  m_iterating = true;
  // Next reads the live item count, so clients appended by a running stage are reached too.
  for (auto it = m_queue.Begin(); !it.AtEnd(); m_queue.Next(it)) {
    if (DelayedInitClient* client = *it.item) client->Complete();
  }
  m_iterating = false;
  // Completed clients left null entries behind.
  for (auto it = m_queue.Begin(); !it.AtEnd();) {
    if (*it.item) {
      m_queue.Next(it);
    } else {
      // Erase already returns the following entry; stepping again would skip one.
      it = m_queue.Erase(it);
    }
  }
}
