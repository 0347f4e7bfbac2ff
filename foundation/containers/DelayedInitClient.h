#pragma once

// Delayed initialisation: objects made in bulk queue themselves with a
// manager and finish their set-up in three stages once the whole batch
// exists. A derived class overrides the stages it needs, does its work and
// calls the base stage, which marks the stage done.

#include <cstdint>

#include "foundation/containers/ChunkListFamilies.h"

class DelayedInitManager;

class DelayedInitClient {
 public:
  static constexpr uint8_t kStage1Done = 1;
  static constexpr uint8_t kStage2Done = 2;
  static constexpr uint8_t kStage3Done = 4;
  static constexpr uint8_t kQueued = 8;
  static constexpr uint8_t kAllStagesDone = kStage1Done | kStage2Done | kStage3Done;

  DelayedInitClient() = default;
  DelayedInitClient(const DelayedInitClient&) = delete;
  DelayedInitClient& operator=(const DelayedInitClient&) = delete;
  // A client that dies while queued leaves its manager's queue.
  virtual ~DelayedInitClient();

  // Appends the client to the manager's queue, unless all stages are done or
  // it is already queued (with this or another manager).
  void Queue(DelayedInitManager& manager);
  // Takes the client out of the queue it is in; nothing when it is in none.
  void Unqueue();
  // Runs each stage whose done bit is clear, in order.
  void RunPendingStages();
  // RunPendingStages, then Unqueue.
  void Complete();

  uint8_t Flags() const { return m_flags; }
  bool IsQueued() const { return (m_flags & kQueued) != 0; }
  DelayedInitManager* Manager() const { return m_manager; }

 protected:
  virtual void InitStage1() { m_flags |= kStage1Done; }
  virtual void InitStage2() { m_flags |= kStage2Done; }
  virtual void InitStage3() { m_flags |= kStage3Done; }

  uint8_t m_flags = 0;

 private:
  friend class DelayedInitManager;

  DelayedInitManager* m_manager = nullptr;  // where the client is queued
};

class DelayedInitManager {
 public:
  DelayedInitManager() = default;
  DelayedInitManager(const DelayedInitManager&) = delete;
  DelayedInitManager& operator=(const DelayedInitManager&) = delete;
  // Clients still queued are let go: they forget this manager.
  virtual ~DelayedInitManager();

  // Completes every queued client in queue order, clients queued meanwhile
  // included; the queue is empty afterwards. A client unqueued or destroyed
  // during the walk leaves a null entry that the walk skips.
  void RunQueue();

  bool IsIterating() const { return m_iterating; }
  // Entries of the queue, null entries included.
  uint32_t QueueLength() const { return m_queue.Count(); }
  DelayedInitClient* QueueEntry(uint32_t n) const;

 private:
  friend class DelayedInitClient;

  void Append(DelayedInitClient* client);
  void Remove(DelayedInitClient* client);

  PointerChunkList<DelayedInitClient> m_queue;
  bool m_iterating = false;
};
