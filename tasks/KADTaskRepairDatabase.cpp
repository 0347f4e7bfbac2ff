#include "tasks/KADTaskRepairDatabase.h"

#include <atomic>

#include "assetdb/KADRequests.h"
#include "platform/zun/standard/Thread.h"
#include "platform/zun/standard/Time.h"
#include "soup/InterfaceTextDB.h"

namespace {

constexpr uint32_t kFirstPollDelayMs = 1000;
constexpr uint32_t kPollDelayMs = 250;

// Set from the start request to the end of the polling. Taken in one step,
// so two threads can never both start a repair.
std::atomic<bool> g_repairRunning{false};

}  // namespace

KADTaskRepairDatabase::KADTaskRepairDatabase(uint32_t depth, KADTask* progressTarget)
    : m_depth(depth), m_progressTarget(progressTarget) {}

void KADTaskRepairDatabase::RunOnCurrentThread(KADTask* owner) {
  AttachTask(owner);
  SetRunningThreadId(Zun::Thread::CurrentId());
  Run();
  SetRunningThreadId(0);
}

KADTask* KADTaskRepairDatabase::GetProgressTarget() const { return m_progressTarget ? m_progressTarget : Task(); }

bool KADTaskRepairDatabase::IsRepairRunning() { return g_repairRunning.load(); }

void KADTaskRepairDatabase::Run() {
  KADTask* owner = Task();
  if (g_repairRunning.exchange(true)) {
    if (owner) owner->SetStatusText(GetLocalisedText(Zun::PString("$kadtask_repair_err_duplicate")));
    return;
  }
  m_seenToEnd = false;
  const bool started = KADStartRepair(m_depth, GetProgressTarget());
  Zun::Time::Delay(kFirstPollDelayMs);
  float fraction = 0;
  Zun::String status;
  bool answered = false;
  bool over = false;
  if (KADGetRepairProgress(fraction, status, &answered)) {
    for (;;) {
      if (owner) {
        owner->SetStatusText(status);
        owner->SetProgress(fraction);
      }
      Zun::Time::Delay(kPollDelayMs);
      // Only the polling stops: the daemon finishes the repair on its own.
      if (owner && owner->IsStopRequested()) break;
      if (!KADGetRepairProgress(fraction, status, &answered)) {
        over = answered;
        break;
      }
    }
  } else {
    over = answered;
  }
  m_seenToEnd = started && over;
  g_repairRunning.store(false);
}
