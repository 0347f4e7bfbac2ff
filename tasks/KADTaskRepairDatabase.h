#pragma once
// The task behind `repairdatabase`: asks the daemon to repair the database
// at a depth, then polls the repair's progress and status text for its
// owner until the daemon reports the repair over or the owner asks to stop.
// One repair runs in the process at a time. It runs on the calling thread.

#include <cstdint>

#include "assetdb/KADTask.h"

class KADTaskRepairDatabase : public KADTaskThread {
 public:
  // Depths the daemon knows (the command's word: none, "extended",
  // "patcher", "base").
  enum : uint32_t { kDepthDefault = 100, kDepthExtended = 150, kDepthPatcher = 50, kDepthBase = 20 };

  // progressTarget (may be null: the owner) receives the daemon's messages
  // about the repair.
  explicit KADTaskRepairDatabase(uint32_t depth, KADTask* progressTarget = nullptr);

  // Runs the repair to its end on the calling thread for owner; the thread
  // object itself is never started.
  void RunOnCurrentThread(KADTask* owner);
  void Run() override;

  KADTask* GetProgressTarget() const;
  static bool IsRepairRunning();
  // After Run: the daemon took the repair and then said it was over. False
  // when it stopped answering first (or the owner stopped the polling), so
  // the repair's end, and anything it found, never reached the owner.
  bool SeenToEnd() const { return m_seenToEnd; }

 private:
  uint32_t m_depth;
  KADTask* m_progressTarget;
  bool m_seenToEnd = false;
};
