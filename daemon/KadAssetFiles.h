#pragma once
// What the asset operations share about an asset's files: its folders, its
// configuration and the staging area where new files are built before they
// are moved into place.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/KadDatabase.h"
#include "daemon/KadProtocol.h"
#include "daemon/KadRecovery.h"
#include "soup/CDPContents.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

struct DaemonContext;

// The soup's binary form appended to out.
void PutSoup(std::vector<uint8_t>& out, const TDBTagHandle& soup);
// The same form as out's bytes followed by rest: its large payloads are lent
// from the soup, which the pieces keep alive until they are sent, and those
// of inFiles are read from their files as they are sent.
void PutSoupLending(std::vector<uint8_t>& out, std::vector<OutPiece>& rest, const TDBTagHandle& soup,
                    const std::vector<CDPMemberInFile>* inFiles = nullptr);
// A reply whose bytes in memory pass kHeldReplyBytes moves them into a file
// of its own, removed as soon as it is made (it goes with the last piece
// that reads it), so replies left unread cost disk, not memory. Left as it
// is when the file cannot be made or written.
constexpr size_t kHeldReplyBytes = size_t{1} << 20;
// Runs of other files shorter than this are copied into that file rather
// than sent from where they are.
constexpr size_t kCopiedFileRun = size_t{64} << 10;
void HoldReplyInFile(std::vector<uint8_t>& reply, std::vector<OutPiece>& rest);
// A configuration file that is there and that the system would not open:
// its name and the system's reason ("Input/output error").
struct ConfigOpenFailure {
  std::string name;
  std::string reason;
};
// An asset's configuration: "config.chump" when it reads, else "config.txt";
// null when neither does. failure (when given) receives the file that was
// there and could not be opened, if one was not.
TDBTagHandle LoadConfig(const std::string& folder, ConfigOpenFailure* failure = nullptr);
// Why the folder's configuration gave LoadConfig no soup, or a soup without
// a kuid: a few words for the end of the message that says so ("config.txt
// is UTF-16 text"); empty when its files show nothing wrong.
std::string ConfigTrouble(const std::string& folder);
// The message, ended by the trouble when there is one: "text: trouble.",
// else "text.".
std::string WithConfigTrouble(const char* text, const std::string& folder);

bool IsBuiltin(const AssetRow& row);
// The committed folder is on disk.
bool FolderPresent(const AssetRow& row);
// The folder whose files stand for the asset now: the edit copy while it
// is open for edit.
std::string CurrentFolder(const AssetRow& row);
std::string CommittedFolder(const AssetRow& row);
std::string EditFolder(const AssetRow& row);
bool IsDirectory(const std::string& path);

// Tests only: a kill -9 at a named step of a mutation.
void KillPoint(DaemonContext& c, const char* step);

// A new, empty folder in the staging area; "" when none can be made, and
// then reason (when given) receives why: the staging folder named, with the
// system's reason.
std::string NewStagingFolder(std::string* reason = nullptr);
// Copies a folder into a new staging folder; "" on failure (nothing left),
// likewise. Links and what is no folder or plain file are left out, and
// named, when leftOut is given (see CopyFolderTree).
std::string StageCopyOf(const std::string& source, std::string* reason = nullptr,
                        std::vector<EntryLeftOut>* leftOut = nullptr);

// The row's fields as the committed configuration gives them.
void DeriveFromConfig(AssetRow& row, std::vector<AssetRef>& refs, const TDBTagHandle& config);

}  // namespace Kad
