#include "daemon/KadEditOwners.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "daemon/KadAssetFiles.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/LogMessage.h"
#include "soup/KUIDForms.h"

namespace Kad {

namespace fs = std::filesystem;

void EditOwners::Began(uint64_t session) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_live.insert(session);
}

void EditOwners::Ended(DaemonContext& c, Session& session, bool abandoned) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_live.erase(session.serial);
  }
  if (!session.ownsEdits.load()) return;
  if (!abandoned) {
    c.database->ClearEditOwners(m_run, session.serial);
  } else {
    LogMessage("KadDaemon> a connection that opened edits for its command ended without its goodbye");
    m_abandoned = true;
  }
}

void EditOwners::Own(DaemonContext& c, Session& session, const KUID& kuid) {
  // Work done without a connection (tests, the fuzz harness) has no owner
  // that could go.
  if (&session == &c.defaultSession) return;
  session.ownsEdits = true;
  c.database->SetEditOwner({kuid, m_run, session.serial});
}

bool EditOwners::Live(int64_t run, uint64_t session) {
  std::lock_guard<std::mutex> hold(m_lock);
  return run == m_run && m_live.count(session) != 0;
}

std::vector<KUID> EditOwners::TakeBackAbandoned(DaemonContext& c) {
  m_abandoned = false;
  std::vector<KUID> taken;
  for (const EditOwner& owner : c.database->EditOwners()) {
    if (Live(owner.run, owner.session)) continue;
    const std::optional<AssetRow> row = c.database->FindAsset(owner.kuid);
    // Committed or reverted since: nothing is left to take back.
    if (!row || !row->openForEdit) {
      c.database->ClearEditOwner(owner.kuid);
      continue;
    }
    // The edit copy holds nothing but the command's own work: it goes, by
    // way of the staging area, which the next start empties should the
    // daemon die before it is removed.
    std::vector<FolderMove> moves;
    const std::string staged = IsDirectory(EditFolder(*row)) ? NewStagingFolder() : std::string();
    if (!staged.empty()) moves.push_back({EditFolder(*row), (fs::path(staged) / "edit").string()});
    if (IsDirectory(EditFolder(*row)) && staged.empty()) continue;
    const bool ok = row->installed ? c.database->SetOpenForEdit(row->kuid, false, moves)
                                   : c.database->DeleteAsset(row->kuid, moves);
    if (!ok) continue;
    CarryOutPlannedMoves(*c.database);
    std::error_code ec;
    if (!staged.empty()) fs::remove_all(staged, ec);
    c.database->ClearEditOwner(owner.kuid);
    LogMessage("KadDaemon> took back the edit of %s that an unfinished command opened",
               KUIDToString(owner.kuid).c_str());
    taken.push_back(owner.kuid);
  }
  return taken;
}

}  // namespace Kad
