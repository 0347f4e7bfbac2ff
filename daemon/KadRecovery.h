#pragma once
// Start-up repair of what a killed daemon may have left half done: the
// planned folder moves are carried out, staging folders are deleted, rows
// whose folder has gone are marked not installed, and edit copies that no
// row has open are moved to the backups, and the copies of fetched files
// that transfers of a killed daemon left are deleted.

#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "daemon/KadDatabase.h"
#include "foundation/containers/KUID.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/DurableFiles.h"

namespace Kad {

struct RecoveryReport {
  int movesReplayed = 0;
  int stagingRemoved = 0;
  int rowsMissingFolder = 0;
  int strayEditCopies = 0;
  int transferCopiesRemoved = 0;
};

RecoveryReport RecoverAtStart(KadDatabase& database);
// Recorded as the last change of a run that ends cleanly: when the next
// start finds it, and the folders of the assets have taken no entry in or
// out since, nothing needs recovering.
bool RecordCleanClose(KadDatabase& database, int64_t run);

// The steps of RecoverAtStart, also run by a repair (under the asset
// mutation lock, so no change is under way):
// staging folders deleted (their number), but for those a recorded move
// still takes somewhere;
int ClearStagingFolders(KadDatabase& database);
// installed rows whose folder has gone marked not installed (their KUIDs);
std::vector<KUID> MarkAssetsWithoutFolder(KadDatabase& database);
// edit copies that no row has open moved to the backups (their names).
std::vector<std::string> SetAsideStrayEditCopies(KadDatabase& database);

// How the recorded folder moves went.
struct MovesResult {
  int moved = 0;
  // Empty when every move was made and is on the disk; else the system's
  // reason.
  std::string reason;
  // The move that could not be made (empty when all were).
  FolderMove failed;
  // Every move was made, but the folders they changed could not be made
  // durable: a power cut may take them back.
  bool notDurable() const { return !reason.empty() && failed.src.empty(); }
};

// Carries out the recorded folder moves in order and clears them. A move
// whose source has gone while its target is there was already done, so
// running this twice does no harm; one between two file systems (copied,
// then renamed into place) is finished from where a kill stopped it.
// A move that fails stops the run: it and those after it stay recorded,
// so that the next request or start makes them, unless the change they
// belong to is taken back (TakeBackMoves). afterMove, when given, runs
// after each move and before its record is cleared. The records are
// cleared only once the folders the moves changed are on the disk: when
// that fails, the records stay, so the next start looks at the moves again.
MovesResult CarryOutMoves(KadDatabase& database, const std::function<void()>& afterMove = {});
// The same, returning the moves made; failure (when given) receives the
// system's reason of a move or a sync that failed.
int CarryOutPlannedMoves(KadDatabase& database, const std::function<void()>& afterMove = {},
                         std::string* failure = nullptr);

// The rows of assets as they stand before a change, with their references
// (or that there is none), so the change can be taken back.
struct RowsBefore {
  std::vector<AssetWrite> held;
  std::vector<KUID> absent;
};
RowsBefore RowsAsTheyStand(KadDatabase& database, const std::vector<KUID>& kuids);

// A change whose moves (as planned, in order) could not all be made, taken
// back: the rows put back as before and the moves already made undone, in
// one transaction and then on the disk. kRowsKept when the rows could not
// be put back: the change's moves then stay recorded and the next request
// or start makes them. kUndoLeft when the rows are back but a move undoing
// the change could not be made: the next request or start makes it.
enum class TakenBack { kDone, kUndoLeft, kRowsKept };
TakenBack TakeBackMoves(KadDatabase& database, const std::vector<FolderMove>& moves, const RowsBefore& before);

// What a failed move says: the folder (the asset's files, when it was
// staged) and where it was going, with the system's reason.
std::string MoveFailureText(const MovesResult& result);

// The moves of one change, recorded with its rows, carried out. failure
// is "" when they were made and are on the disk; else it is what the
// command that asked for the change says, with the state the asset is left
// in: the change taken back (stateBefore, as "the asset is still
// installed"), or its moves left for the next request, or the moves made but
// not known to be on the disk (stateAfter, as "installed"). stays: the
// change holds, or will once its moves are made, so what it moves must
// not be removed.
struct ChangeOutcome {
  std::string failure;
  bool stays = true;
};
ChangeOutcome FinishMoves(KadDatabase& database, const std::vector<FolderMove>& moves, const RowsBefore& before,
                          const std::string& stateBefore, const std::string& stateAfter,
                          const std::function<void()>& afterMove = {});

// Whether recorded moves are waiting: set when a move or the take-back of
// one failed; the next request carries them out first.
bool MovesLeftOver();

// Every file and folder in the tree at root, and root itself, made durable;
// "" or the system's reason.
std::string MakeTreeDurable(const std::string& root);

// The files an install builds in the staging area, made durable before the
// rows that name them are committed, so that a power cut after the commit
// finds the files the planned moves carry into place. Made before the files
// are written: a write-back of theirs that fails is told.
class StagedWrites {
 public:
  StagedWrites();
  // The staged folders (in the staging area), everything in them, and the
  // entries that name them up to the staging area itself; "" or the
  // system's reason. A few files are made durable one by one; many, by one
  // call for the whole file system.
  std::string MakeDurable(const std::vector<std::string>& folders);

 private:
  OSSupport::FileSystemWrites m_fileSystem;
  bool m_watching = false;
  bool m_stagingMade = false;
};

// The first folder that a planned move would have to change and that takes
// no new entry (read-only, or not the daemon's to write); empty when every
// one does. Checked before the moves are planned, so that a move that
// cannot be made is refused rather than reported done.
// reason, when given, receives the system's reason.
std::string FolderRefusingMoves(const std::vector<FolderMove>& moves, std::string* reason = nullptr);
// The error text for such a folder, with the system's reason.
inline std::string FolderRefusedText(const std::string& folder, const std::string& reason) {
  return "The folder '" + EscapeControlCharacters(folder) + "' cannot be written to" +
         (reason.empty() ? std::string() : " (" + reason + ")") + ".";
}

// The staging area of new asset files: UserData/cache/kad-staging.
std::string StagingFolderPath();
// An entry a copy left out, by its path below the copied folder
// ("art/leak.txt"), and why ("it is a link", "it is not a plain file").
struct EntryLeftOut {
  std::string path;
  const char* why;
};

// Copies the folder from, with everything in it, to the folder to (made
// when missing). Every entry is opened through its folder's descriptor and
// judged by what was opened, so one swapped in the meantime is never
// followed nor waited on. When leftOut is given, links and anything but
// folders and plain files are left out and named there, in path order;
// otherwise links stay links and anything else fails the copy. The first
// failure ends the copy with the system's own reason: a disk that fills up
// is told as such, not as a failed copy of unknown cause. What was copied
// stays; the caller removes it.
std::error_code CopyFolderTree(const std::string& from, const std::string& to,
                               std::vector<EntryLeftOut>* leftOut = nullptr);
// One plain file, to a new file (never one already there), likewise. The
// copy has the source's mode, or mode itself (whatever the umask) when one
// is given.
std::error_code CopyPlainFile(const std::string& from, const std::string& to, int mode = -1);

// Where a folder goes when it is set aside: backups/<name>.<unix time>
// (with a further ".N" when that is taken).
std::string BackupPathFor(const std::string& name);

}  // namespace Kad
