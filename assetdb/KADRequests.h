#pragma once
// The daemon's operations, one function each: the request payload written
// field by field, sent over the tool's connection, the reply read back in
// order. A request that cannot be sent or whose connection is lost gives the
// function's failure value and logs nothing (callers say what went wrong);
// a reply cut short leaves later out-values at the readers' defaults.
//
// Payload forms: u8/u32/u64/f32, bool as one byte, KUID as u32 content +
// u32 (version << 25 | user), String as u32 count + bytes, PString as
// u32 count + 1, bytes and a zero byte, KUID list as u32 count + KUIDs,
// soups in their binary form, filters in theirs.

#include <cstdint>
#include <deque>
#include <memory>

#include "assetdb/KADAssetInfo.h"
#include "assetdb/KADOperationTable.h"
#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/TDBTagHandle.h"

class KADFilterElementGroup;
class PropertyHandle;
class KADRequestCallback;
class ResultsLog;

// An asset opened or created on the daemon; the daemon keeps it open until
// KADCloseAsset.
struct KADOpenAssetHandle {
  uint64_t handle = 0;
  Zun::PString name;
  Zun::FilePath folder;
};

// Search: the matching KUIDs are appended to out.
bool KADSearchAssets(const KADFilterElementGroup& filter, KUIDList& out);

// Repair: started with its depth; its messages reach log, which stays
// registered after the reply, so later ones still arrive.
bool KADStartRepair(uint32_t depth, ResultsLog* log);
// True while the repair is still running (false once it has finished, and
// on failure, so that a polling loop always ends). answered, when given,
// tells the two falses apart: set when the daemon replied.
bool KADGetRepairProgress(float& fraction, Zun::String& status, bool* answered = nullptr);

// The asset's configuration; the null handle when the daemon has none.
// The daemon's reason for an asset it holds and cannot read goes to log,
// when given.
TDBTagHandle KADGetAssetConfigSoup(const KUID& kuid, ResultsLog* log = nullptr);
// A value of the configuration read as text; "" when there is none.
Zun::String ReadAssetConfigValue(const KUID& kuid, const Zun::PString& key);

// The information record; false on failure and when the reply names no
// asset (a daemon answers an asset it does not hold with an empty reply).
bool KADGetAssetInfo(const KUID& kuid, KADAssetInfo& out, uint32_t mask);
Zun::String KADGetAssetName(const KUID& kuid);
Zun::String KADGetAssetCategoryRegion(const KUID& kuid);
Zun::String KADGetAssetKeywords(const KUID& kuid);
Zun::String KADGetAssetCategoryEra(const KUID& kuid);
// False when the request fails.
bool KADIsAssetBuiltIn(const KUID& kuid);
// These three answer true when the request fails: an asset nobody vouched
// for is not safe to touch.
bool KADIsAssetLocallyModified(const KUID& kuid);
bool KADIsAssetFaulty(const KUID& kuid);
bool KADIsAssetInstalled(const KUID& kuid);
// installedOnly: an asset not installed counts as missing its dependencies.
bool KADHasMissingDependencies(const KUID& kuid, bool installedOnly);

bool KADGetAssetFolder(const KUID& kuid, uint8_t flag, Zun::PString& name, Zun::FilePath& folder);
// The KUID that answers for kuid; kuid itself when the request fails.
KUID KADResolveKUID(const KUID& kuid);
KUID KADResolveNewestKUID(const KUID& kuid);
Zun::String KADGetAssetDescription(const KUID& kuid);
bool KADGetAssetFileInfo(const KUID& kuid, uint32_t which, Zun::PString& fileName, Zun::String& path,
                         uint32_t& size);

// Open (forEdit: an edit copy) or create; null when the daemon gives no
// handle (0 or all-ones), as for an asset it does not hold. Why an asset it
// holds could not be opened goes to log, when given.
std::unique_ptr<KADOpenAssetHandle> KADOpenAsset(const KUID& kuid, bool forEdit, ResultsLog* log = nullptr);
// Why the daemon could not make the asset goes to log, when given.
std::unique_ptr<KADOpenAssetHandle> KADCreateAsset(const KUID& kuid, uint8_t flag, const Zun::String& name,
                                                   KUID& issued, ResultsLog* log = nullptr);
// The create flag of a new consist made from a train of an old list: the
// daemon makes it only when no local consist (KADLocalConsistFilter) nor
// one being made carries the name, in one step with the check; otherwise
// no handle, and issued is that consist's KUID.
inline constexpr uint8_t kKADCreateConsist = 1;
void KADCloseAsset(const KADOpenAssetHandle& handle);
// Closes on the daemon, then frees the handle object.
void KADCloseAndDeleteAsset(std::unique_ptr<KADOpenAssetHandle>& handle);
// False for an empty path (a handle the daemon no longer knows).
bool KADGetOpenAssetPath(const KADOpenAssetHandle& handle, Zun::PString& name, Zun::FilePath& folder);
bool KADRevertAsset(const KADOpenAssetHandle& handle, ResultsLog* log);
// False at once for a null handle. withoutFaults, when given, receives the
// reply's second answer.
bool KADCommitAsset(const KADOpenAssetHandle* handle, uint32_t flags, ResultsLog* log, bool* withoutFaults = nullptr);
bool KADDeleteAsset(const KUID& kuid, uint8_t flag, ResultsLog* log);

bool KADRequestDependencyList(uint32_t which, const KUID& kuid, KUIDList& out);
// Clears out first.
bool KADGetAssetDependencies(const KUID& kuid, KUIDList& out);
bool KADGetAssetObsoletes(const KUID& kuid, KUIDList& out);

// Posted writes: nothing is awaited; the daemon tells how they went when
// the command ends (KADEndCommand). Each one sent counts in
// KADPostedWriteCount.
void KADSetAssetUserFlag(const KUID& kuid, uint8_t flag);
// False when the request could not be sent.
bool KADSetAssetKeywords(const KUID& kuid, const Zun::String& keywords);
// How many posted writes the calling thread has sent.
uint32_t KADPostedWriteCount();

// What the daemon got done for a command, as it ended.
struct KADCommandEnd {
  // Posted writes it carried out (those it never received are missing),
  // and those of them stored.
  uint32_t postedWrites = 0;
  uint32_t stored = 0;
  // Failures of the system it met for the command (a full or read-only
  // disk); the first failed posted write is told into log.
  uint32_t systemFailures = 0;
};
// Ends the command on the daemon: the edits it opened for the command
// become the user's when succeeded, else they are taken back. False when
// the daemon gave no answer.
bool KADEndCommand(bool succeeded, ResultsLog* log, KADCommandEnd& out);

// The empty KUID when the request fails, or when the daemon could not issue
// one: it then tells why into log.
KUID KADGenerateKUID(ResultsLog* log = nullptr);

// Creator lookup: the daemon's number (0xFFFFFFFF none) and name.
bool KADLookupCreator(uint32_t userId, uint32_t& number, Zun::PString& name);

// A script's named soup for an asset (the name lower-cased); the null
// handle on failure.
TDBTagHandle KADGetAssetLocalData(const KUID& kuid, const Zun::PString& name);
void KADSetAssetLocalData(const KUID& kuid, const Zun::PString& name, const TDBTagHandle& soup);

void KADRegisterCommandHost();
// True (the default) unless the daemon says converted textures are not to
// be written.
bool KADQueryTextureOutput();
Zun::PString KADListBuilds();

// How every line saying that the daemon gave no answer to a request (it
// went away, or the link broke) begins; PostKADUnanswered posts one, ending
// in what was left undone ("; the package was not written.").
inline constexpr const char* kKADUnanswered = "The asset-database daemon gave no answer";
void PostKADUnanswered(ResultsLog* log, const PropertyHandle& property, const char* consequence);

// Posted by the two install requests when the daemon gave no answer to a
// caller that passed a log.
inline constexpr const char* kKADInstallUnanswered =
    "The asset-database daemon gave no answer to the install; nothing is known to be installed.";

// Installs an asset folder (one holding "config.txt" or "config.chump");
// the daemon may ask callback questions meanwhile. The installed KUID, the
// empty KUID on failure; ok receives the reply's answer (false on failure);
// unanswered, when given, is set when the daemon gave no answer at all.
KUID KADInstallFromFolder(const Zun::String& folder, ResultsLog* log, uint32_t option, bool& ok,
                          KADRequestCallback* callback = nullptr, bool* unanswered = nullptr);
// Folder installs (the request of KADInstallFromFolder, without a
// callback) sent one after the other without waiting, so that the daemon
// carries out those that reach it together at once: their files reach the
// disk together and their rows go in one transaction. Answered in the order
// sent; the daemon's messages for each go to the log given with it as they
// come. Those still on their way when it goes are waited for, unheard.
struct KADRequestInFlight;
class KADFolderInstalls {
 public:
  KADFolderInstalls() = default;
  ~KADFolderInstalls();
  KADFolderInstalls(const KADFolderInstalls&) = delete;
  KADFolderInstalls& operator=(const KADFolderInstalls&) = delete;

  void Send(const Zun::String& folder, ResultsLog* log, uint32_t option);
  size_t OnTheirWay() const { return m_sent.size(); }
  // The answer to the oldest one still on its way, as KADInstallFromFolder
  // gives it; tellUnanswered posts kKADInstallUnanswered to its log when
  // the daemon gave no answer.
  KUID TakeAnswer(bool& ok, bool& unanswered, bool tellUnanswered = true);

 private:
  struct Sent {
    KADRequestInFlight* request = nullptr;
    ResultsLog* log = nullptr;
  };
  std::deque<Sent> m_sent;
};

// Installs a package file: the number of assets installed (0 on failure).
uint32_t KADInstallCDP(const Zun::String& path, ResultsLog* log, uint32_t option, bool& ok,
                       KADRequestCallback* callback = nullptr);
// The asset as a package entry. When the request fails the result is an
// entry holding only "compression" = "LZSS".
TDBTagHandle KADGetAssetArchive(const KUID& kuid, ResultsLog* log, uint32_t option);
// The same request with the reply's bytes (the entry soup) appended to
// reply as they arrive, so an asset of any size need not be held in memory;
// false when the request got no reply.
bool KADGetAssetArchiveInto(const KUID& kuid, ResultsLog* log, uint32_t option, TStream& reply);
// Hands an asset file to the daemon's checks. A file whose location is
// packed in an archive ("<location folder>.ja") is taken as it is, without
// a request; a file in no known location is refused without one.
bool KADSubmitJaFile(const Zun::FilePath& path, ResultsLog* log);

// The online profile (user) name of the online-service record; "" on
// failure. The rest of the record is read and dropped.
Zun::String KADGetOnlineServiceRecord();
// The online client's two requests: the credential it answers a login
// challenge with ("" when none is stored yet, and on failure), and the
// notice it posts when a login is refused.
Zun::String KADGetOnlineCredential();
void KADNotifyOnlineLoginRefused();
void KADRepairDatabase();

// The name an asset shows, from its configuration: "$cm_general_untitled"'s
// text when it names nothing.
Zun::String ReadAssetDisplayName(const TDBTagHandle& config);
