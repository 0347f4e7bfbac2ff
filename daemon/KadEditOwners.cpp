/*
 * Keeps track of which connection owns each edit a command opened, and undoes those edits when the
 * command or its connection does not end well. The database holds the owner records, each a KUID
 * with a run and a session serial; memory holds only the serials of the connections now open. Own
 * writes a record, a good ending clears it and leaves the edit open, and a bad one leads to
 * TakeBack, which both CommandEnded and TakeBackAbandoned use with their own test of the owner.
 * The session's ownsEdits and handsBackEdits flags decide which way an ending goes.
 */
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

// The serial leaves m_live before m_abandoned is set, so whoever sees the flag and scans the
// records already finds this owner gone. With the steps swapped, a scan could clear the flag while
// still taking the owner for live, and its edits would stay.
void EditOwners::Ended(DaemonContext& c, Session& session, bool abandoned) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_live.erase(session.serial);
  }
  if (!session.ownsEdits.load()) return;
  if (!abandoned && !session.handsBackEdits.load()) {
    c.database->ClearEditOwners(m_run, session.serial);
  } else {
    LogMessage(abandoned ? "KadDaemon> a connection that opened edits for its command ended without its goodbye"
                         : "KadDaemon> a connection ended whose failed command left edits to take back");
    m_abandoned = true;
  }
}

void EditOwners::Own(DaemonContext& c, Session& session, const KUID& kuid) {
  // Work done without a connection (tests, the fuzz harness) has no owner
  // that could go.
  if (&session == &c.defaultSession) return;
  // Set before the record is written: Ended and CommandEnded return early without this flag and
  // would leave the record untouched.
  session.ownsEdits = true;
  c.database->SetEditOwner({kuid, m_run, session.serial});
}

// The run is compared as well as the serial, so a record of run 3, session 7 is not live in run 4
// even while a session 7 is connected.
bool EditOwners::Live(int64_t run, uint64_t session) {
  std::lock_guard<std::mutex> hold(m_lock);
  return run == m_run && m_live.count(session) != 0;
}

std::vector<KUID> EditOwners::TakeBackAbandoned(DaemonContext& c) {
  // Cleared before the scan, not after it: a connection that ends while the scan runs sets it
  // again, and the next look is not lost.
  m_abandoned = false;
  return TakeBack(c, [this](const EditOwner& owner) { return !Live(owner.run, owner.session); });
}

std::vector<KUID> EditOwners::CommandEnded(DaemonContext& c, Session& session, bool failed) {
  std::vector<KUID> left;
  if (&session == &c.defaultSession || !session.ownsEdits.load()) return left;
  if (!failed) {
    // Those a failed command could not give back stay to be taken back.
    if (!session.handsBackEdits.load()) {
      c.database->ClearEditOwners(m_run, session.serial);
      session.ownsEdits = false;
    }
    return left;
  }
  const int64_t run = m_run;
  const uint64_t serial = session.serial;
  TakeBack(c, [run, serial](const EditOwner& owner) { return owner.run == run && owner.session == serial; }, &left);
  // ownsEdits is dropped only when nothing is left from this command or an earlier one, since
  // Ended needs it to reach the branch that marks the edits abandoned.
  if (!left.empty()) session.handsBackEdits = true;
  else if (!session.handsBackEdits.load()) session.ownsEdits = false;
  return left;
}

std::vector<KUID> EditOwners::TakeBack(DaemonContext& c, const std::function<bool(const EditOwner&)>& take,
                                       std::vector<KUID>* left) {
  std::vector<KUID> taken;
  for (const EditOwner& owner : c.database->EditOwners()) {
    if (!take(owner)) continue;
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
    // Stays empty when there is no edit folder to move; the check below tells that case from a
    // staging folder that could not be made.
    const std::string staged = IsDirectory(EditFolder(*row)) ? NewStagingFolder() : std::string();
    if (!staged.empty()) moves.push_back({EditFolder(*row), (fs::path(staged) / "edit").string()});
    std::string why;
    std::string reason;
    if (IsDirectory(EditFolder(*row)) && staged.empty())
      why = "the staging folder could not be made";
    else if (const std::string refused = FolderRefusingMoves(moves, &reason); !refused.empty())
      why = FolderRefusedText(refused, reason);
    else if (!(row->installed ? c.database->SetOpenForEdit(row->kuid, false, moves)
                              : c.database->DeleteAsset(row->kuid, moves)))
      why = KadDatabase::LastFailure();
    if (!why.empty()) {
      std::error_code ec;
      if (!staged.empty()) fs::remove_all(staged, ec);
      LogMessage("KadDaemon> the edit of %s that an unfinished command opened could not be taken back yet: %s",
                 KUIDToString(owner.kuid).c_str(), why.c_str());
      // The owner record is kept, so a later pass can try this asset again.
      if (left) left->push_back(owner.kuid);
      continue;
    }
    std::string failure;
    CarryOutPlannedMoves(*c.database, {}, &failure);
    std::error_code ec;
    // A move left for the next request still takes the edit copy there.
    if (!staged.empty() && !MovesLeftOver()) fs::remove_all(staged, ec);
    c.database->ClearEditOwner(owner.kuid);
    LogMessage("KadDaemon> took back the edit of %s that an unfinished command opened",
               KUIDToString(owner.kuid).c_str());
    taken.push_back(owner.kuid);
  }
  return taken;
}

}  // namespace Kad
