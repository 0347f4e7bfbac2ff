/*
 * Checks and mends the asset database on a background thread, in two to four stages chosen by the
 * depth, and collects what it finds for the connections that asked. Start launches the thread, Run
 * goes through the stages in order, and each stage hands its findings to Report, which appends
 * them to the current RepairRun. Progress, called from request handlers, copies out what a session
 * has not yet seen. One mutex guards the state shared between these threads, while the asset
 * mutation lock is taken by the stages around their changes. When both are needed, the asset lock
 * comes first and the repair's own mutex second.
 */
#include "daemon/KadRepair.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TextUtilities.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

// Findings kept for a client that has not asked for them yet; the rest go
// to the daemon's log only, and one message says how many they were.
constexpr size_t kMaxPendingMessages = 1000;
// Lines of a failed integrity check passed on.
constexpr size_t kMaxDamageLines = 5;

}  // namespace

// What one run found, kept for every connection that asked for that run
// until each has collected it or gone.
struct RepairRun {
  // Only ever appended to: each listener remembers its place as a count, so removing or reordering
  // entries would make it miss or repeat findings.
  std::vector<Message> messages;
  // Set once, after the closing message is in the list, so a reader that sees it under the lock
  // has the whole list before it.
  bool finished = false;
};

class KadRepair {
 public:
  // The thread uses this object, and destroying a std::thread that is still joinable ends the
  // process, so the thread is joined first.
  ~KadRepair() { Stop(); }

  // Starts a run, or (one running) lets a connection (session not 0) wait
  // for the running one and hear all of it. False when one ran already.
  bool Start(DaemonContext& c, uint32_t depth, uint64_t session, uint32_t txid);
  void Stop();
  // Progress for op 4: whether the run this session waits for still runs;
  // its messages not yet collected move to messages.
  bool Progress(uint64_t session, float& fraction, std::string& status, uint32_t& txid, std::vector<Message>& messages);
  // The connection has gone: what was kept for it goes too.
  void Forget(uint64_t session);
  void SetStageHook(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stageHook = std::move(hook);
  }

 private:
  void Run(DaemonContext& c, uint32_t depth);
  void Report(uint32_t type, const std::string& text, const KUID* asset = nullptr);
  // The run's last words, kept whatever the number of findings before them.
  void ReportEnd(uint32_t type, const std::string& text);
  void BeginStage(int stage, int stages, const char* name);
  // Done of total in the current stage.
  void Advance(size_t done, size_t total);
  // Asked between stages and between assets only. The database check and the finishing of
  // interrupted changes, once begun, run to their end.
  bool Stopping() const { return m_stop.load(); }

  void CheckDatabaseFile(DaemonContext& c, bool full);
  void FinishInterruptedChanges(DaemonContext& c, uint32_t depth);
  void ReadConfigurations(DaemonContext& c);
  void AddUnlistedFolders(DaemonContext& c);

  // Holding the run by shared pointer keeps its messages alive after a later Start has replaced
  // m_run. collected is both the number of messages handed over and the index of the next one.
  struct Listener {
    uint32_t txid = 0;
    std::shared_ptr<RepairRun> run;
    size_t collected = 0;
  };

  // Guards the thread handle, the progress values, the run with its messages, the listeners and
  // the hook. The counters further down are used by the repair thread alone and need no lock.
  std::mutex m_lock;
  std::thread m_thread;
  bool m_running = false;
  float m_fraction = 0;
  std::string m_status;
  std::shared_ptr<RepairRun> m_run = std::make_shared<RepairRun>();  // the running or last run
  std::map<uint64_t, Listener> m_listeners;  // by session
  std::function<void(int)> m_stageHook;
  std::atomic<bool> m_stop{false};
  // The repair thread's own.
  int m_stage = 0;
  // Starts at 1 because progress is divided by it.
  int m_stages = 1;
  std::string m_stageName;
  int m_mended = 0;  // messages so far: each names a problem found
  // Findings beyond the kept ones, and the gravest of their types.
  size_t m_dropped = 0;
  uint32_t m_droppedType = kMessageNote;
};

// The shared pointer takes its deleter here, where the class is complete, so other files can hold
// and release a KadRepair knowing only its name.
std::shared_ptr<KadRepair> NewKadRepair() { return std::make_shared<KadRepair>(); }

// Joining the previous thread while holding the lock cannot deadlock: m_running turns false under
// this same lock in the last block of Run, so a thread seen as not running no longer needs it.
bool KadRepair::Start(DaemonContext& c, uint32_t depth, uint64_t session, uint32_t txid) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_running) {
    // A session has one listener. Asking again replaces it, so the running repair's findings are
    // handed over from the first one again, now under the new transaction id.
    if (session != 0) m_listeners[session] = Listener{txid, m_run, 0};
    return false;
  }
  // The last repair has said all it had to; its thread is ending or ended.
  if (m_thread.joinable()) m_thread.join();
  m_running = true;
  m_fraction = 0;
  m_status.clear();
  // Listeners of an earlier run keep that run until they have collected it.
  m_run = std::make_shared<RepairRun>();
  if (session != 0) m_listeners[session] = Listener{txid, m_run, 0};
  // An earlier Stop leaves the flag set, so it is cleared before the new thread can look at it.
  m_stop = false;
  // The context is captured by reference and must outlive the thread; StopRepair is what waits for
  // the thread before the context goes.
  m_thread = std::thread([this, &c, depth] { Run(c, depth); });
  return true;
}

// The thread is moved out under the lock but joined without it, because Run needs the lock to
// report and to finish; joining while holding it would wait forever. With no thread there is
// nothing to join, so a repeated call does no harm.
void KadRepair::Stop() {
  m_stop = true;
  std::thread ending;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ending = std::move(m_thread);
  }
  if (ending.joinable()) ending.join();
}

bool KadRepair::Progress(uint64_t session, float& fraction, std::string& status, uint32_t& txid,
                         std::vector<Message>& messages) {
  std::lock_guard<std::mutex> guard(m_lock);
  fraction = m_fraction;
  status = m_status;
  const auto it = m_listeners.find(session);
  // A session that waits for no run still learns the general progress; txid and messages keep the
  // values the caller gave them.
  if (it == m_listeners.end()) return m_running;
  Listener& l = it->second;
  txid = l.txid;
  // With 5 messages in the run and 3 collected, the last 2 are copied and collected becomes 5, so
  // the next call starts after them.
  messages.assign(l.run->messages.begin() + static_cast<std::ptrdiff_t>(l.collected), l.run->messages.end());
  l.collected = l.run->messages.size();
  if (!l.run->finished) return true;
  // Its run is over and all of it said: a later run is another's business.
  const bool current = l.run == m_run;
  // This also ends the life of l, which is why the comparison with the current run is made before
  // it.
  m_listeners.erase(it);
  // The fraction and status read above belong to a later run here, so they are replaced by those
  // of a finished one.
  if (!current) {
    fraction = 1.0f;
    status = "Finished";
  }
  return false;
}

// Only this session's hold on its run is dropped; the repair itself goes on. A session that has no
// listener is no error.
void KadRepair::Forget(uint64_t session) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_listeners.erase(session);
}

// Every finding is logged and counted, including those that no longer fit in the list, so the
// closing total covers them all.
void KadRepair::Report(uint32_t type, const std::string& text, const KUID* asset) {
  const std::string kuid = asset ? std::string(KUIDToString(*asset).c_str()) + " " : std::string();
  LogMessage("KadDaemon> repair: %s%s", kuid.c_str(), text.c_str());
  ++m_mended;
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_run->messages.size() >= kMaxPendingMessages) {
    // Left out, but never unheard of: an error among them must still fail
    // the repair for the client.
    ++m_dropped;
    // Taking the larger value gives the gravest type only while the type numbers rise with
    // gravity.
    m_droppedType = std::max(m_droppedType, type);
    return;
  }
  m_run->messages.push_back(MakeMessage(type, text, asset));
}

// Neither held to the limit nor counted as a problem, so a full list still gets its closing lines
// and the total stays that of the findings.
void KadRepair::ReportEnd(uint32_t type, const std::string& text) {
  LogMessage("KadDaemon> repair: %s", text.c_str());
  std::lock_guard<std::mutex> guard(m_lock);
  m_run->messages.push_back(MakeMessage(type, text));
}

// The hook is copied under the lock and called after its release, so a hook may ask for progress
// or block without holding up other callers.
void KadRepair::BeginStage(int stage, int stages, const char* name) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stage = stage;
    m_stages = stages;
    m_stageName = name;
    m_fraction = static_cast<float>(stage) / static_cast<float>(stages);
    m_status = name;
    hook = m_stageHook;
  }
  if (hook) hook(stage);
}

// Each stage has an equal share of the whole. In stage 2 of 4 with 50 of 200 done, the fraction is
// (2 + 0.25) / 4 = 0.5625. An empty total counts as a completed stage rather than dividing by
// zero.
void KadRepair::Advance(size_t done, size_t total) {
  std::lock_guard<std::mutex> guard(m_lock);
  const float within = total ? static_cast<float>(done) / static_cast<float>(total) : 1.0f;
  m_fraction = (static_cast<float>(m_stage) + within) / static_cast<float>(m_stages);
  // Two 20-digit numbers with the words around them need 48 bytes with the end mark, so the text
  // always fits.
  char count[64];
  std::snprintf(count, sizeof count, " (%zu of %zu)", done, total);
  m_status = m_stageName + count;
}

// A connection of its own, read-only, so the check runs beside the
// daemon's writes (the database is in write-ahead-log mode).
void KadRepair::CheckDatabaseFile(DaemonContext& c, bool full) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(c.databasePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    Report(kMessageError, std::string("The database file cannot be opened for its check: ") +
                              (db ? sqlite3_errmsg(db) : "out of memory"));
    // SQLite usually returns a handle even when opening fails, and it must be closed as well;
    // closing a null one does nothing.
    sqlite3_close(db);
    return;
  }
  sqlite3_stmt* statement = nullptr;
  // The check stops after this many damages; a row may hold several of
  // them, a line each, under a heading line that names the database.
  const std::string sql = std::string(full ? "PRAGMA integrity_check(" : "PRAGMA quick_check(") +
                          std::to_string(kMaxDamageLines) + ")";
  std::vector<std::string> lines;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      const std::string row = text ? reinterpret_cast<const char*>(text) : "";
      // A row "*** in database main ***\nA\nB" gives the lines A and B. Once the last piece is
      // taken, at stands one past the row's length and the loop ends. The limit is tested here
      // too, since one row may hold many lines.
      for (size_t at = 0; at <= row.size() && lines.size() < kMaxDamageLines;) {
        size_t end = row.find('\n', at);
        if (end == std::string::npos) end = row.size();
        const std::string line = row.substr(at, end - at);
        if (!line.empty() && line.rfind("*** ", 0) != 0) lines.push_back(line);
        at = end + 1;
      }
    }
    // A check that breaks off with an error adds SQLite's own message, so an incomplete check is
    // not passed over in silence.
    if (step != SQLITE_DONE) lines.emplace_back(sqlite3_errmsg(db));
  } else {
    lines.emplace_back(sqlite3_errmsg(db));
  }
  // Finalized before the close, which SQLite refuses while a statement is open. The error texts
  // were copied earlier because they belong to the connection.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  if (lines.size() == 1 && lines[0] == "ok") return;
  for (const std::string& line : lines) Report(kMessageError, "The database file is damaged: " + line);
}

void KadRepair::FinishInterruptedChanges(DaemonContext& c, uint32_t depth) {
  // Held for the whole stage, so no other change comes between its steps. The moves come first: a
  // folder still waiting to be moved into place would otherwise look missing when the rows are
  // checked against the disk.
  std::lock_guard<std::mutex> lock(c.assetMutation);
  const MovesResult moves = CarryOutMoves(*c.database);
  if (moves.moved)
    Report(kMessageNote, "Finished " + std::to_string(moves.moved) + " folder moves that were left half done.");
  // A source path in failed means that a move could not be made and is still recorded. A reason
  // without one means that all were made but the sync failed.
  if (!moves.failed.src.empty())
    Report(kMessageError, MoveFailureText(moves) + "; the daemon makes the move at its next request.");
  else if (!moves.reason.empty())
    Report(kMessageError, "The folder moves left half done are made, but not known to be on the disk: " + moves.reason +
                              ".");
  if (const int staged = ClearStagingFolders(*c.database))
    Report(kMessageNote, "Removed " + std::to_string(staged) + " half-built asset folders.");
  for (const KUID& kuid : c.editOwners.TakeBackAbandoned(c))
    Report(kMessageNote, "A command that did not end left the asset open for edit; its edit was taken back.", &kuid);
  for (const KUID& kuid : MarkAssetsWithoutFolder(*c.database))
    Report(kMessageWarning, "The files of this asset are missing; it is no longer installed.", &kuid);
  // Depths are compared as ranges, not exact values: 20 ends here, while 50 and above go on.
  if (depth < kRepairPatcher) return;
  for (const std::string& name : SetAsideStrayEditCopies(*c.database))
    Report(kMessageNote, "The edit copy \"" + EscapeControlCharacters(name) +
                             "\" belonged to no open asset; moved to the backups.");
  // Rows marked not installed whose files are there (again).
  for (AssetRow row : c.database->AllAssets()) {
    if (row.installed || row.openForEdit) continue;
    const std::string folder = AssetFolderPath(row.location, row.folder);
    std::error_code ec;
    // The form with an error code is used because an exception leaving the repair thread would end
    // the daemon.
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    const TDBTagHandle config = LoadAssetConfig(folder);
    // The folder must name this very asset; one that now holds another asset, or names none, must
    // not bring the row back.
    if (config.IsNull() || !(config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID) == row.kuid)) continue;
    std::vector<AssetRef> refs;
    DeriveAssetRow(row, refs, config);
    row.installed = true;
    row.faulty = false;
    if (c.database->PutAsset(row, refs))
      Report(kMessageNote, "The files of this asset were found; it is installed again.", &row.kuid);
  }
}

namespace {

// Compares the descriptive fields and the faulty mark, not the place or the times. If
// DeriveAssetRow comes to fill another field, it must be added here, or a change in that field
// alone is never written.
bool SameRecord(const AssetRow& a, const AssetRow& b) {
  return a.name == b.name && a.kind == b.kind && a.description == b.description && a.categoryClass == b.categoryClass &&
         a.categoryRegion == b.categoryRegion && a.categoryEra == b.categoryEra && a.build == b.build &&
         a.author == b.author && a.faulty == b.faulty;
}

std::vector<AssetRef> StoredReferences(KadDatabase& database, const KUID& kuid) {
  std::vector<AssetRef> refs = database.References(kuid, 0);
  for (const AssetRef& r : database.References(kuid, 1)) refs.push_back(r);
  return refs;
}

// Taken by value so both can be sorted: the order of the references does not matter, but their
// number does, so a reference listed twice differs from one listed once.
bool SameReferences(std::vector<AssetRef> a, std::vector<AssetRef> b) {
  const auto order = [](const AssetRef& x, const AssetRef& y) {
    return std::tie(x.rel, x.ref.user, x.ref.content, x.ref.version) <
           std::tie(y.rel, y.ref.user, y.ref.content, y.ref.version);
  };
  std::sort(a.begin(), a.end(), order);
  std::sort(b.begin(), b.end(), order);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AssetRef& x, const AssetRef& y) {
    return x.rel == y.rel && x.ref == y.ref;
  });
}

}  // namespace

void KadRepair::ReadConfigurations(DaemonContext& c) {
  // Taken without the lock and used as a work list: only the kuids are relied on, since each row
  // is read again before use.
  const std::vector<AssetRow> rows = c.database->AllAssets();
  for (size_t i = 0; i < rows.size() && !Stopping(); ++i) {
    Advance(i, rows.size());
    // Taken anew for each asset, so other connections get their turn between two of them.
    std::lock_guard<std::mutex> lock(c.assetMutation);
    // Read again under the lock: another connection may have changed it.
    std::optional<AssetRow> found = c.database->FindAsset(rows[i].kuid);
    if (!found || !found->installed || found->openForEdit) continue;
    const AssetRow& stored = *found;
    const TDBTagHandle config = LoadAssetConfig(AssetFolderPath(stored.location, stored.folder));
    // Null both when the configuration cannot be read and when it names no kuid; the second case
    // falls into the foreign-kuid branch below.
    const KUID named = config.IsNull() ? kNullKUID : config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
    AssetRow fresh = stored;
    // Starting from the stored references lets an asset marked faulty keep them, as the two
    // problem branches leave them alone.
    std::vector<AssetRef> refs = StoredReferences(*c.database, stored.kuid);
    std::string problem;
    if (config.IsNull()) {
      problem = "The asset's configuration is missing or cannot be read; marked faulty.";
      fresh.faulty = true;
    } else if (!(named == stored.kuid)) {
      problem = ForeignKuidFinding(named) + "; marked faulty.";
      fresh.faulty = true;
    } else {
      DeriveAssetRow(fresh, refs, config);
      // An asset marked faulty earlier loses the mark once its configuration reads well and names
      // it.
      fresh.faulty = false;
    }
    // An asset that is already marked faulty and still has its problem equals its stored record,
    // so it is neither written nor reported again.
    if (SameRecord(fresh, stored) && SameReferences(refs, StoredReferences(*c.database, stored.kuid))) continue;
    if (!c.database->PutAsset(fresh, refs)) {
      Report(kMessageError, "The asset's record could not be updated.", &stored.kuid);
      continue;
    }
    if (!problem.empty())
      Report(kMessageError, problem, &stored.kuid);
    else
      Report(kMessageNote, "The asset's record was brought up to date from its configuration.", &stored.kuid);
  }
}

void KadRepair::AddUnlistedFolders(DaemonContext& c) {
  const std::string local = GetDataFolderPath(Zun::PString("local")).c_str();
  if (local.empty()) return;
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the listing without an exception, and the names found so far are still worked
  // through. Links are left out, so a folder that lies elsewhere is not taken in.
  for (fs::directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting makes the outcome repeatable. When folders "a" and "b"
  // name the same unlisted kuid, "a" is added and "b" is reported as listed elsewhere.
  std::sort(names.begin(), names.end());
  // Rows marked not installed count as listed too; bringing those back is the work of the second
  // stage.
  std::set<std::string> listed;
  for (const AssetRow& row : c.database->AllAssets())
    if (row.location == "local") listed.insert(row.folder);
  for (size_t i = 0; i < names.size() && !Stopping(); ++i) {
    Advance(i, names.size());
    const std::string& name = names[i];
    if (listed.count(name)) continue;
    std::lock_guard<std::mutex> lock(c.assetMutation);
    const TDBTagHandle config = LoadAssetConfig(AssetFolderPath("local", name));
    const KUID kuid = config.IsNull() ? kNullKUID : config.GetKUID(GetAssetConfigKeys().kuid, kNullKUID);
    if (kuid.IsNull()) {
      Report(kMessageWarning,
             "The folder \"" + EscapeControlCharacters(name) +
                 "\" in local holds no asset configuration; left as it is.");
      continue;
    }
    // Listed, it would be an asset no command could name or remove.
    if (!IsNameableKUID(kuid)) {
      Report(kMessageWarning,
             "The folder \"" + EscapeControlCharacters(name) +
                 "\" in local names no asset by a valid kuid; left as it is.");
      continue;
    }
    if (c.database->FindAsset(kuid)) {
      Report(kMessageWarning,
             "The folder \"" + EscapeControlCharacters(name) +
                 "\" holds an asset the database lists elsewhere; left as it is.",
             &kuid);
      continue;
    }
    AssetRow row;
    row.kuid = kuid;
    row.location = "local";
    row.folder = name;
    row.installed = true;
    // When the files really arrived is not known, so both times are that of their discovery.
    row.installedAt = row.modifiedAt = static_cast<int64_t>(std::time(nullptr));
    std::vector<AssetRef> refs;
    DeriveAssetRow(row, refs, config);
    if (c.database->PutAsset(row, refs))
      Report(kMessageNote,
             "The asset in the folder \"" + EscapeControlCharacters(name) + "\" was added to the database.", &kuid);
  }
}

void KadRepair::Run(DaemonContext& c, uint32_t depth) {
  LogMessage("KadDaemon> repair of depth %u started", depth);
  m_mended = 0;
  m_dropped = 0;
  m_droppedType = kMessageNote;
  // Depths 20 and 50 both give two stages and differ only within the second; 100 gives three and
  // 150 four.
  const int stages = depth >= kRepairExtended ? 4 : depth >= kRepairDefault ? 3 : 2;
  BeginStage(0, stages, "Checking the database file");
  CheckDatabaseFile(c, depth >= kRepairExtended);
  if (!Stopping()) {
    BeginStage(1, stages, "Finishing interrupted changes");
    FinishInterruptedChanges(c, depth);
  }
  if (stages > 2 && !Stopping()) {
    BeginStage(2, stages, "Reading asset configurations");
    ReadConfigurations(c);
  }
  if (stages > 3 && !Stopping()) {
    BeginStage(3, stages, "Looking for unlisted asset folders");
    AddUnlistedFolders(c);
  }
  const int found = m_mended;
  // With 1005 findings, 1000 are kept, this line tells of the other 5, and the closing line says
  // 1005, so the run ends with 1002 messages.
  if (m_dropped)
    ReportEnd(m_droppedType, std::to_string(m_dropped) + " further findings are listed in the daemon's log only.");
  if (Stopping())
    ReportEnd(kMessageWarning, "The database repair was stopped before its end.");
  else if (found == 0)
    ReportEnd(kMessageNote, "Database repair finished: no problems found.");
  else
    ReportEnd(kMessageNote, "Database repair finished: " + std::to_string(found) + " problems found.");
  // Set together under one lock and after the closing words, so no caller can see the run finished
  // without them or start another in between.
  std::lock_guard<std::mutex> guard(m_lock);
  m_fraction = 1.0f;
  m_status = "Finished";
  m_run->finished = true;
  m_running = false;
}

// ---- the operations ----------------------------------------------------------

std::string ForeignKuidFinding(const KUID& named) {
  return std::string("The asset's configuration names ") + KUIDToString(named).c_str() + ", not this asset";
}

void StartRepair(DaemonContext& c, const Session& session, uint32_t txid, uint32_t depth, Response& out) {
  // Without a transaction id there is no request to attach messages to, so session 0 is passed and
  // no listener is made.
  if (c.repair->Start(c, depth, txid ? session.serial : 0, txid)) return;
  if (!txid) return;
  // Not a problem found: the findings of the running repair follow.
  Message m;
  // Sent with this reply rather than added to the run, where every other listener would receive it
  // as well.
  m.type = kMessageNote;
  m.text = "A database repair was already running; its findings follow.";
  out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, {m}));
}

void RepairProgress(DaemonContext& c, const Session& session, Response& out) {
  float fraction = 0;
  std::string status;
  uint32_t txid = 0;
  std::vector<Message> messages;
  const bool running = c.repair->Progress(session.serial, fraction, status, txid, messages);
  // The note goes out under the transaction id of the request that started or joined the repair,
  // not that of this one. The last findings may come with a reply that says the repair has ended.
  if (!messages.empty()) out.notes.emplace_back(kNoteMessages, BuildMessagesNotePayload(txid, messages));
  PutBool(out.reply, running);
  PutF32(out.reply, fraction);
  PutString(out.reply, status);
}

void StartBackgroundRepair(DaemonContext& c) {
  if (!c.repair->Start(c, kRepairDefault, 0, 0)) LogMessage("KadDaemon> a repair is running; no second one started");
}

void StopRepair(DaemonContext& c) { c.repair->Stop(); }

void ForgetRepairSession(DaemonContext& c, const Session& session) { c.repair->Forget(session.serial); }

// Stays set for later repairs until replaced; an empty function turns it off.
void SetRepairStageHook(DaemonContext& c, std::function<void(int stage)> hook) {
  c.repair->SetStageHook(std::move(hook));
}

}  // namespace Kad
