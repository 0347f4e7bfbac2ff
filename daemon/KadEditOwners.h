#pragma once
// Edits a command opened for its own work (the assets vrqparse installs and
// commits at its end, the asset a commit opens): each carries its owner in
// the database, this run of the daemon and the connection that opened it.
// A command that ends as it should says so (operation 55, or the goodbye
// of the connection), and what it left open is the user's from then on. One
// that ends with an error, that goes without a goodbye (killed), or whose
// daemon was killed under it, left its work half done: its edits are taken
// back, as if it had never opened them, as it ends, by the next request that
// looks at assets, by the next start of the daemon, or by a repair, which
// names them. An edit the user opened and kept before stays exactly as it is.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/containers/KUID.h"

namespace Kad {

struct DaemonContext;
struct EditOwner;
struct Session;

class EditOwners {
 public:
  // This run's number (KadDatabase::BeginRun); 0 until the daemon serves.
  void SetRun(int64_t run) { m_run = run; }
  int64_t Run() const { return m_run; }
  // A connection has begun, or ended: abandoned when its client went
  // without its goodbye word. One the daemon itself ended (as it stops) is
  // not the client's doing: what it opened stays, as the user's.
  void Began(uint64_t session);
  void Ended(DaemonContext& c, Session& session, bool abandoned);
  // Some connection that owned edits ended without its goodbye.
  bool Abandoned() const { return m_abandoned.load(); }

  // Records session as the owner of an edit it is about to open (the asset
  // is not open for edit yet).
  void Own(DaemonContext& c, Session& session, const KUID& kuid);
  // Takes back every edit whose owner has gone, under the asset mutation
  // lock, which the caller holds; returns the assets taken back.
  std::vector<KUID> TakeBackAbandoned(DaemonContext& c);
  // The command of session ended: its edits become the user's, or, when it
  // failed, are taken back (under the asset mutation lock, which the
  // caller holds). Returns the assets whose edit could not be taken back
  // (a full disk): they go when the connection ends, or with a repair.
  std::vector<KUID> CommandEnded(DaemonContext& c, Session& session, bool failed);

 private:
  bool Live(int64_t run, uint64_t session);
  // Takes back the edits of the owners take picks; left receives those
  // that could not be.
  std::vector<KUID> TakeBack(DaemonContext& c, const std::function<bool(const EditOwner&)>& take,
                             std::vector<KUID>* left = nullptr);

  int64_t m_run = 0;
  std::mutex m_lock;
  std::set<uint64_t> m_live;
  std::atomic<bool> m_abandoned{false};
};

}  // namespace Kad
