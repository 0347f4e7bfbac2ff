#pragma once
// The daemon's store: the SQLite database "assets.tdx" (WAL, synchronous
// FULL), its schema and migrations, and the queries of the operations. One
// connection, used under one lock: every call is a short statement or one
// transaction, so a committed change is on disk before the call returns.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/containers/KUID.h"

struct sqlite3;

namespace Kad {
class StatementCache;
}

namespace Kad {

struct AssetRow {
  KUID kuid;
  bool installed = false;
  std::string location = "local";
  std::string folder;
  bool openForEdit = false;
  std::string name, kind, description, keywords;
  std::string categoryClass, categoryRegion, categoryEra;
  double build = 0;
  bool faulty = false;
  bool warnings = false;
  bool locallyModified = false;
  uint32_t userFlag = 0;
  std::string author;
  int64_t installedAt = 0;
  int64_t modifiedAt = 0;
  // Installed from the download service (so offered there).
  bool onService = false;
  bool archived = false;
  KUID parent;
  // Filled by FindAsset: some dependency (rel 0) is not installed.
  bool missingDependencies = false;
};

// A folder rename planned in the same transaction as the rows it belongs
// to: if the daemon dies before it is done, start-up finishes it.
struct FolderMove {
  std::string src;
  std::string dst;
};

// An edit a command opened for its own work, and who opened it: a run of
// the daemon and a connection of that run.
// How a change of one asset's row went.
enum class RowChange { kChanged, kNoRow, kFailed };

struct EditOwner {
  KUID kuid;
  int64_t run = 0;
  uint64_t session = 0;
};

struct AssetRef {
  int rel = 0;  // 0 dependency (kuid-table), 1 obsolete-table
  KUID ref;
};

// One row with its references, as written by PutAssets.
struct AssetWrite {
  AssetRow row;
  std::vector<AssetRef> refs;
};

// A listing of asset rows: the SQL condition over the row (its table
// named "a"), with the texts its "?" stand for, in order; and which
// answers that need other rows (the newest installed version of its
// content, whether an installed asset obsoletes it, whether a dependency of
// it is missing or faulty) ride along with each row.
struct AssetQuery {
  std::string where = "1";
  std::vector<std::string> texts;
  bool newest = false;
  bool obsoleted = false;
  bool missingDependencies = false;
  bool faultyDependencies = false;
};

// Those answers, for one row (each false or -1 when not asked for).
struct RowFacts {
  int newestInstalled = -1;  // -1: no version of it is installed
  bool obsoleted = false;
  bool faultyDependencies = false;
};

class KadDatabase {
 public:
  static constexpr int kSchemaVersion = 3;

  KadDatabase();
  ~KadDatabase();
  KadDatabase(const KadDatabase&) = delete;
  KadDatabase& operator=(const KadDatabase&) = delete;

  // Opens or creates the file and brings its schema up to date; false with
  // a reason when it cannot.
  bool Open(const std::string& path, std::string& error);
  void Close();

  // The user number of generated KUIDs (stored, so it survives restarts).
  void SetKuidUser(int32_t user);
  // (kuid user, next content, 0); the counter step is committed before the
  // KUID is returned, so a restart never issues it again. Null on failure.
  KUID GenerateKUID();
  // Why the calling thread's last change failed, in the system's words
  // where the system refused it ("No space left on device").
  static std::string LastFailure();

  // Settings: section and key matched ignoring case.
  std::optional<std::string> ReadSetting(const std::string& section, const std::string& key);
  bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);
  // A yes/no setting: "0", "false", "no" and "off" (any case, around
  // blanks) are no; any other text is yes; fallback when absent or empty.
  bool ReadSettingFlag(const std::string& section, const std::string& key, bool fallback);
  std::vector<std::pair<std::string, std::string>> ReadSettingsGroup(const std::string& section);
  bool WriteSettingsGroup(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);

  std::optional<AssetRow> FindAsset(const KUID& kuid);
  // The installed asset of (user, content) with the highest version.
  std::optional<KUID> NewestInstalled(int32_t user, int32_t content);
  std::vector<AssetRef> References(const KUID& kuid, int rel);
  // Every row, copied: for a repair, which looks at each of them anyway.
  std::vector<AssetRow> AllAssets();
  // The rows whose folder text is this one (any location), through an index.
  std::vector<AssetRow> AssetsInFolder(const std::string& folder);
  // Each row the query lists, read once and handed to visit one at a time
  // (the row is reused: keep what is needed of it). visit must not call
  // back into the database. False when the query could not be run.
  bool VisitAssets(const AssetQuery& query, const std::function<void(const AssetRow&, const RowFacts&)>& visit);
  // The locations of installed rows, each once.
  std::vector<std::string> InstalledLocations();
  // The folder text of each installed row of the location, in order, handed
  // to visit (through an index, no row read beyond the folder).
  void VisitInstalledFolders(const std::string& location, const std::function<void(std::string_view)>& visit);
  // The installed rows of the location whose folder text is this one.
  std::vector<KUID> InstalledInFolder(const std::string& location, const std::string& folder);
  // The folder texts of the rows open for edit.
  std::vector<std::string> OpenEditFolders();
  // Inserts or replaces the row with its references and records the planned
  // folder moves, all in one transaction; the caller then carries the moves
  // out (CarryOutPlannedMoves).
  bool PutAsset(const AssetRow& row, const std::vector<AssetRef>& refs, const std::vector<FolderMove>& moves = {});
  // The same for several rows in one transaction: all of them or none.
  bool PutAssets(const std::vector<AssetWrite>& assets, const std::vector<FolderMove>& moves);
  bool DeleteAsset(const KUID& kuid, const std::vector<FolderMove>& moves = {});
  // A change taken back, in one transaction: the rows held before put back
  // with their references, those there were not removed, the change's
  // recorded moves dropped and the moves that undo it recorded.
  bool PutBack(const std::vector<AssetWrite>& held, const std::vector<KUID>& absent,
               const std::vector<FolderMove>& dropped, const std::vector<FolderMove>& moves);
  bool SetInstalled(const KUID& kuid, bool installed);
  // Opens or closes the row for edit and records the planned folder moves,
  // in one transaction.
  bool SetOpenForEdit(const KUID& kuid, bool open, const std::vector<FolderMove>& moves);
  // Inserts a new row with its planned moves in one transaction; the row's
  // KUID, or null on failure (also when the KUID is taken).
  KUID CreateAsset(const AssetRow& row, const std::vector<FolderMove>& moves);
  // kNoRow when the database holds no such asset; kFailed when it could not
  // be changed (LastFailure says why).
  RowChange SetUserFlag(const KUID& kuid, uint32_t flag);
  RowChange SetKeywords(const KUID& kuid, const std::string& keywords);
  // Every reference of every row, as (owner, reference).
  std::vector<std::pair<KUID, AssetRef>> AllReferences();
  // A script's stored soup for an asset, in the bytes it was sent in.
  std::optional<std::vector<uint8_t>> ReadLocalData(const KUID& kuid, const std::string& name);
  bool WriteLocalData(const KUID& kuid, const std::string& name, const std::vector<uint8_t>& soup);
  std::vector<double> DistinctBuilds();

  // Creator names: the stored row, else the author of that user's installed
  // asset changed last (never cached, so it follows every change).
  std::optional<std::pair<uint32_t, std::string>> FindCreator(uint32_t userId);

  // The redo log of folder moves.
  std::vector<std::pair<int64_t, std::pair<std::string, std::string>>> PendingMoves();
  bool DeletePendingMove(int64_t seq);
  // Several at once, in one transaction (one write to the disk).
  bool DeletePendingMoves(const std::vector<int64_t>& seqs);

  // A new number for this run of the daemon (stored, so no later run has it).
  int64_t BeginRun();
  // The owners of edits commands opened: recorded, forgotten (those of one
  // connection, or of one asset), listed.
  bool SetEditOwner(const EditOwner& owner);
  bool ClearEditOwner(const KUID& kuid);
  bool ClearEditOwners(int64_t run, uint64_t session);
  std::vector<EditOwner> EditOwners();

  // What the run that began last (BeginRun) recorded as its last change
  // when it closed cleanly (RecordCleanClose): null when it did not. A run
  // that was killed never did, and a later one that begins clears it by its
  // new number.
  std::optional<std::string> CleanClose();
  bool RecordCleanClose(int64_t run, const std::string& what);

  // Rows the database has read for the daemon's statements since it was
  // opened: those handed back, and those a statement stepped over scanning
  // a whole table or building a passing index. For tests, which count work.
  uint64_t RowsRead();

  // For tests and the benchmark: runs SQL text.
  bool Execute(const std::string& sql);

 private:
  bool Migrate(std::string& error);
  // The category codes of every row, and of one (with m_lock, in a
  // transaction).
  bool IndexCategories();
  bool WriteCategoryCodes(const AssetRow& row);
  // Each row inserted or replaced, with its references and category codes
  // in place of those it had (with m_lock, in a transaction).
  bool WriteRows(const std::vector<AssetWrite>& assets);
  std::string MetaValue(const char* key, const char* fallback);

  std::mutex m_lock;
  sqlite3* m_db = nullptr;
  std::unique_ptr<StatementCache> m_statements;
};

}  // namespace Kad
