/*
 * Each asset-database operation here becomes a message to the daemon: the arguments are written
 * into a buffer in a fixed order, the buffer goes out under an operation code, and the reply's
 * fields are read back in the order the daemon wrote them. Most calls wait for the reply and turn
 * a missing one into a failure value of their own. Some are posted without waiting; the posted
 * writes are counted per thread, and KADEndCommand asks for their outcome when the command ends.
 * Opening or creating an asset yields a handle that the path, revert and commit calls name until
 * it is closed. KADFolderInstalls keeps several installs under way and takes their answers in
 * sending order.
 */
#include "assetdb/KADRequests.h"

#include "assetdb/KADAssetName.h"
#include "assetdb/KADConnection.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADWireForms.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "soup/BinarySoup.h"
#include "soup/InterfaceTextDB.h"

namespace {

constexpr uint64_t kNoHandle = ~uint64_t{0};

// One request and its reply, the reply rewound for reading.
class Exchange {
 public:
  TBuffer request;
  TBuffer reply;

  // Writing the arguments leaves the request at its end, so it is rewound before it is sent, and
  // the reply is rewound so that the first read starts at its first field. After false the reply
  // must not be read; the callers return their failure value instead.
  bool Send(uint32_t op, ResultsLog* log = nullptr, uint8_t keepLog = 0, KADRequestCallback* callback = nullptr) {
    request.Rewind();
    if (!KADSendRequest(op, request, reply, callback, log, keepLog)) return false;
    reply.Rewind();
    return true;
  }
  // There is no reply to read: true tells that the request was handed over, not that the daemon
  // carried it out.
  bool Post(uint32_t op) {
    request.Rewind();
    return KADPostRequest(op, request);
  }
  // A write whose outcome the daemon tells when the command ends.
  bool PostWrite(uint32_t op);
  // A reply that is too short is not reported here. A caller that must tell it from a real KUID
  // has to look at the length itself, as KADGetAssetInfo does.
  KUID ReadKUID() {
    KUID k;
    reply.ReadKUID(k);
    return k;
  }
  // def is both the starting value and the fallback, so a reply that ends early reads as def:
  // false for most callers, true for KADQueryTextureOutput.
  bool ReadBool(bool def = false) {
    bool v = def;
    reply.ReadBool(v, def);
    return v;
  }
  // Stops at the first KUID cut short, so a hostile count costs no more
  // than the bytes that came.
  void ReadKUIDList(KUIDList& out) { ReadKUIDListFromStream(reply, out); }
  // An empty reply and an unreadable one both give a null handle; whatever was read before a
  // failure is dropped, so no caller sees half a soup.
  TDBTagHandle ReadSoup() {
    TDBTagHandle soup;
    if (!reply.AtEnd() && !ReadBinarySoupFromStream(soup, reply)) soup = TDBTagHandle();
    return soup;
  }
};

// Per thread: a command's requests are its own thread's.
thread_local uint32_t t_postedWrites = 0;

bool Exchange::PostWrite(uint32_t op) {
  // A post that fails is not counted. The count is a running total for the thread, and
  // KADEndCommand does not set it back.
  if (!Post(op)) return false;
  ++t_postedWrites;
  return true;
}

// 30 and 35 end their replies alike: handle, (KUID), name, folder.
std::unique_ptr<KADOpenAssetHandle> ReadHandle(Exchange& x, uint64_t handle) {
  // Name and folder are read before the handle is judged, so the stream stands behind them
  // whichever way the test goes. The caller must already have read everything in front of them.
  Zun::PString name;
  Zun::String folder;
  x.reply.ReadPString(name);
  x.reply.ReadString(folder);
  // 0 and all-ones are no handle: the daemon does not hold the asset.
  if (handle == 0 || handle == kNoHandle) return nullptr;
  auto open = std::make_unique<KADOpenAssetHandle>();
  open->handle = handle;
  open->name = name;
  open->folder = Zun::FilePath(folder.c_str());
  return open;
}

}  // namespace

// False covers both a filter that could not be written and a missing answer, and leaves out
// untouched. This function does not clear out itself, so a caller wanting just the matches passes
// an empty list.
bool KADSearchAssets(const KADFilterElementGroup& filter, KUIDList& out) {
  Exchange x;
  KADWriteFilterElement(&filter, x.request);
  // A text too long for the wire goes out empty, and an empty condition
  // holds for every asset: such a search is not asked at all.
  if (x.request.Error() != TStream::kErrorNone) return false;
  if (!x.Send(kKADOpSearchAssets)) return false;
  x.ReadKUIDList(out);
  return true;
}

// True means that the daemon answered, not that the repair is done; KADGetRepairProgress follows
// it from there.
bool KADStartRepair(uint32_t depth, ResultsLog* log) {
  Exchange x;
  x.request.WriteU32(depth);
  return x.Send(kKADOpStartRepair, log, 1);
}

// False means either that no repair is running or that no answer came; answered, when given,
// separates the two. Without an answer fraction and status keep the values the caller put in.
bool KADGetRepairProgress(float& fraction, Zun::String& status, bool* answered) {
  Exchange x;
  const bool sent = x.Send(kKADOpRepairProgress);
  if (answered) *answered = sent;
  if (!sent) return false;
  const bool running = x.ReadBool();
  x.reply.ReadF32(fraction);
  x.reply.ReadString(status);
  return running;
}

TDBTagHandle KADGetAssetConfigSoup(const KUID& kuid, ResultsLog* log) {
  Exchange x;
  x.request.WriteKUID(kuid);
  if (!x.Send(kKADOpGetAssetConfigSoup, log)) return TDBTagHandle();
  return x.ReadSoup();
}

Zun::String ReadAssetConfigValue(const KUID& kuid, const Zun::PString& key) {
  // The whole configuration is fetched for one key, so reading three keys this way costs three
  // requests; a caller needing several should fetch the soup once.
  const TDBTagHandle config = KADGetAssetConfigSoup(kuid);
  return Zun::String(config.GetString(key).c_str());
}

bool KADGetAssetInfo(const KUID& kuid, KADAssetInfo& out, uint32_t mask) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU32(mask);
  if (!x.Send(kKADOpGetAssetInfo)) return false;
  // Fewer bytes than a KUID, or the null KUID, name no asset: the daemon
  // does not hold it. (A KUID cut short would read as a half-default one.)
  const bool named = x.reply.GetBuffer()->DataLength() >= 8;
  // Decoding runs even when the reply is too short to name an asset. With a 5-byte reply named is
  // false, out may still have been written to, and the function returns false, so out counts only
  // after true.
  KADDecodeAssetInfo(x.reply, out);
  return named && !out.kuid.IsNull();
}

namespace {

// One field of the record, or the failure answer.
template <typename T, typename F>
T InfoField(const KUID& kuid, uint32_t mask, T failed, F field) {
  // Every call is a round trip of its own. The value in failed stands both for a missing answer
  // and for an asset the daemon does not hold.
  KADAssetInfo info;
  if (!KADGetAssetInfo(kuid, info, mask)) return failed;
  return field(info);
}

}  // namespace

Zun::String KADGetAssetName(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoName, Zun::String(), [](const KADAssetInfo& i) { return i.name; });
}

Zun::String KADGetAssetCategoryRegion(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoCategories, Zun::String(), [](const KADAssetInfo& i) { return i.categoryRegion; });
}

Zun::String KADGetAssetKeywords(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoCategories, Zun::String(), [](const KADAssetInfo& i) { return i.keywords; });
}

Zun::String KADGetAssetCategoryEra(const KUID& kuid) {
  // The era text is carried in groupAText and comes under the same mask as region and keywords, so
  // one KADGetAssetInfo call can supply all three.
  return InfoField(kuid, kKADAssetInfoCategories, Zun::String(), [](const KADAssetInfo& i) { return i.groupAText; });
}

bool KADIsAssetBuiltIn(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoBuiltIn, false,
                   [](const KADAssetInfo& i) { return i.GetFlag(kKADAssetBuiltIn); });
}

bool KADIsAssetLocallyModified(const KUID& kuid) {
  // Without a record the answer is true, as it is for the faulty, installed and missing-dependency
  // questions below, while KADIsAssetBuiltIn answers false. A caller that must know whether the
  // asset exists has to call KADGetAssetInfo and look at its result.
  return InfoField(kuid, kKADAssetInfoStatus, true,
                   [](const KADAssetInfo& i) { return i.GetFlag(kKADAssetLocallyModified); });
}

bool KADIsAssetFaulty(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoStatus, true, [](const KADAssetInfo& i) { return i.GetFlag(kKADAssetFaulty); });
}

bool KADIsAssetInstalled(const KUID& kuid) {
  return InfoField(kuid, kKADAssetInfoStatus, true,
                   [](const KADAssetInfo& i) { return i.GetFlag(kKADAssetInstalled); });
}

bool KADHasMissingDependencies(const KUID& kuid, bool installedOnly) {
  return InfoField(kuid, kKADAssetInfoStatus, true, [installedOnly](const KADAssetInfo& i) {
    // With installedOnly an asset that is not installed counts as lacking dependencies whatever
    // its own flag says. For one that is not installed and has the missing flag clear, the answer
    // is true with installedOnly and false without it.
    if (installedOnly && !i.GetFlag(kKADAssetInstalled)) return true;
    return i.GetFlag(kKADAssetMissingDependencies);
  });
}

// True means that the daemon answered; the folder may still be empty. KADGetOpenAssetPath differs
// in that it returns false for an empty path.
bool KADGetAssetFolder(const KUID& kuid, uint8_t flag, Zun::PString& name, Zun::FilePath& folder) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU8(flag);
  if (!x.Send(kKADOpGetAssetFolder)) return false;
  Zun::String path;
  x.reply.ReadPString(name);
  x.reply.ReadString(path);
  folder = Zun::FilePath(path.c_str());
  return true;
}

namespace {

KUID Resolve(uint32_t op, const KUID& kuid) {
  Exchange x;
  x.request.WriteKUID(kuid);
  // Without an answer the KUID comes back unchanged, so the caller goes on with the one it had and
  // cannot tell this from a KUID that resolves to itself.
  if (!x.Send(op)) return kuid;
  return x.ReadKUID();
}

}  // namespace

KUID KADResolveKUID(const KUID& kuid) { return Resolve(kKADOpResolveKUID, kuid); }

KUID KADResolveNewestKUID(const KUID& kuid) { return Resolve(kKADOpResolveNewestKUID, kuid); }

Zun::String KADGetAssetDescription(const KUID& kuid) {
  Exchange x;
  x.request.WriteKUID(kuid);
  Zun::String text;
  if (x.Send(kKADOpGetAssetDescription)) x.reply.ReadString(text);
  return text;
}

bool KADGetAssetFileInfo(const KUID& kuid, uint32_t which, Zun::PString& fileName, Zun::String& path,
                         uint32_t& size) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU32(which);
  if (!x.Send(kKADOpGetAssetFileInfo)) return false;
  x.reply.ReadPString(fileName);
  x.reply.ReadString(path);
  x.reply.ReadU32(size);
  return true;
}

std::unique_ptr<KADOpenAssetHandle> KADOpenAsset(const KUID& kuid, bool forEdit, ResultsLog* log) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU8(forEdit ? 1 : 0);
  if (!x.Send(kKADOpOpenAsset, log)) return nullptr;
  uint64_t handle = 0;
  // The handle is read here and not in ReadHandle because the reply to a create has a KUID between
  // the handle and the name.
  x.reply.ReadInt64(handle);
  return ReadHandle(x, handle);
}

std::unique_ptr<KADOpenAssetHandle> KADCreateAsset(const KUID& kuid, uint8_t flag, const Zun::String& name,
                                                   KUID& issued, ResultsLog* log) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU8(flag);
  x.request.WriteString(name);
  if (!x.Send(kKADOpCreateAsset, log)) return nullptr;
  uint64_t handle = 0;
  x.reply.ReadInt64(handle);
  // This has to be read before ReadHandle, which expects the name next. It also means that issued
  // can be set although the function returns null.
  issued = x.ReadKUID();
  return ReadHandle(x, handle);
}

void KADCloseAsset(const KADOpenAssetHandle& handle) {
  Exchange x;
  x.request.WriteInt64(handle.handle);
  x.Send(kKADOpCloseAsset);
}

// The pointer ends up null even if the close request got no answer, and a null one is accepted, so
// a second call does nothing.
void KADCloseAndDeleteAsset(std::unique_ptr<KADOpenAssetHandle>& handle) {
  if (!handle) return;
  KADCloseAsset(*handle);
  handle.reset();
}

bool KADGetOpenAssetPath(const KADOpenAssetHandle& handle, Zun::PString& name, Zun::FilePath& folder) {
  Exchange x;
  x.request.WriteInt64(handle.handle);
  if (!x.Send(kKADOpGetOpenAssetPath)) return false;
  Zun::String path;
  x.reply.ReadPString(name);
  x.reply.ReadString(path);
  folder = Zun::FilePath(path.c_str());
  // An empty path counts as failure, but name and folder have been overwritten by then.
  return !path.IsEmpty();
}

bool KADRevertAsset(const KADOpenAssetHandle& handle, ResultsLog* log) {
  Exchange x;
  x.request.WriteInt64(handle.handle);
  if (!x.Send(kKADOpRevertAsset, log)) return false;
  return x.ReadBool();
}

bool KADCommitAsset(const KADOpenAssetHandle* handle, uint32_t flags, ResultsLog* log, bool* withoutFaults) {
  // Cleared first so that the early returns leave a defined value.
  if (withoutFaults) *withoutFaults = false;
  if (!handle) return false;
  Exchange x;
  x.request.WriteInt64(handle->handle);
  x.request.WriteU32(flags);
  if (!x.Send(kKADOpCommitAsset, log)) return false;
  // The order of the two answers matters: first whether the commit was made, then whether it was
  // free of faults. A reply of true, false returns true with withoutFaults false: the asset is
  // committed and has faults.
  const bool committed = x.ReadBool();
  const bool clean = x.ReadBool();
  if (withoutFaults) *withoutFaults = clean;
  return committed;
}

bool KADDeleteAsset(const KUID& kuid, uint8_t flag, ResultsLog* log) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU8(flag);
  if (!x.Send(kKADOpDeleteAsset, log)) return false;
  return x.ReadBool();
}

bool KADRequestDependencyList(uint32_t which, const KUID& kuid, KUIDList& out) {
  Exchange x;
  x.request.WriteU32(which);
  x.request.WriteKUID(kuid);
  if (!x.Send(kKADOpDependencyList)) return false;
  x.ReadKUIDList(out);
  return true;
}

bool KADGetAssetDependencies(const KUID& kuid, KUIDList& out) {
  // Cleared before the request, so a failed one leaves an empty list and not an earlier result.
  // KADRequestDependencyList itself does not clear out.
  out.Clear();
  return KADRequestDependencyList(0, kuid, out);
}

bool KADGetAssetObsoletes(const KUID& kuid, KUIDList& out) {
  Exchange x;
  x.request.WriteKUID(kuid);
  if (!x.Send(kKADOpAssetObsoletes)) return false;
  x.ReadKUIDList(out);
  return true;
}

// The call does not wait, and a post that fails is not reported to the caller. What became of the
// posted writes is learned through KADEndCommand.
void KADSetAssetUserFlag(const KUID& kuid, uint8_t flag) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU8(flag);
  x.PostWrite(kKADOpSetAssetUserFlag);
}

bool KADSetAssetKeywords(const KUID& kuid, const Zun::String& keywords) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteString(keywords);
  return x.PostWrite(kKADOpSetAssetKeywords);
}

uint32_t KADPostedWriteCount() { return t_postedWrites; }

// succeeded is the caller's own verdict on the command. False means that no answer came and out is
// untouched, so its numbers must then not be taken as the outcome of the posted writes.
bool KADEndCommand(bool succeeded, ResultsLog* log, KADCommandEnd& out) {
  Exchange x;
  x.request.WriteU8(succeeded ? 1 : 0);
  if (!x.Send(kKADOpEndCommand, log)) return false;
  // A reply cut short claims nothing was carried out.
  x.reply.ReadU32(out.postedWrites, 0);
  x.reply.ReadU32(out.stored, 0);
  x.reply.ReadU32(out.systemFailures, 0);
  return true;
}

KUID KADGenerateKUID(ResultsLog* log) {
  Exchange x;
  if (!x.Send(kKADOpGenerateKUID, log)) return kNullKUID;
  return x.ReadKUID();
}

bool KADLookupCreator(uint32_t userId, uint32_t& number, Zun::PString& name) {
  Exchange x;
  x.request.WriteU32(userId);
  if (!x.Send(kKADOpCreatorName)) return false;
  // A reply that ends before the number gives 0xFFFFFFFF here, and the function still returns
  // true.
  x.reply.ReadU32(number, 0xFFFFFFFFu);
  x.reply.ReadPString(name);
  return true;
}

TDBTagHandle KADGetAssetLocalData(const KUID& kuid, const Zun::PString& name) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WritePString(name);
  if (!x.Send(kKADOpGetLocalData)) return TDBTagHandle();
  return x.ReadSoup();
}

void KADSetAssetLocalData(const KUID& kuid, const Zun::PString& name, const TDBTagHandle& soup) {
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WritePString(name);
  // The soup goes last, after the KUID and the name that say where it belongs. Like the other
  // posted writes it is counted, and its outcome is told at the end of the command.
  WriteBinarySoup(x.request, soup);
  x.PostWrite(kKADOpPutLocalData);
}

void KADRegisterCommandHost() {
  Exchange x;
  // Sent with Post and not PostWrite, so it does not add to the thread's count of writes; the
  // login and repair notices further down do the same.
  x.Post(kKADOpRegisterHost);
}

bool KADQueryTextureOutput() {
  Exchange x;
  // Both a missing answer and an empty reply count as true, so texture output is off just when the
  // daemon says so.
  if (!x.Send(kKADOpQueryTextureOutput)) return true;
  return x.ReadBool(true);
}

Zun::PString KADListBuilds() {
  Exchange x;
  Zun::PString text;
  if (x.Send(kKADOpListBuilds)) x.reply.ReadPString(text);
  return text;
}

void PostKADUnanswered(ResultsLog* log, const PropertyHandle& property, const char* consequence) {
  Zun::String text;
  // consequence is the second half of the sentence: with "nothing was deleted" the message is the
  // standard text for no answer followed by "; nothing was deleted".
  text.Format("%s; %s", kKADUnanswered, consequence);
  PostResultMessage(log, kResultError, property, text);
}

namespace {

// 39 and 40: the path, the option, and whether anyone answers questions.
bool SendInstall(Exchange& x, uint32_t op, const Zun::String& path, ResultsLog* log, uint32_t option,
                 KADRequestCallback* callback) {
  x.request.WriteString(path);
  x.request.WriteU32(option);
  x.request.WriteU8(callback ? 1 : 0);
  if (x.Send(op, log, 0, callback)) return true;
  // Without an answer nothing says what became of the install: that must
  // not read as an install that found nothing to do.
  PostResultMessage(log, kResultError, PropertyHandle(), Zun::String(kKADInstallUnanswered));
  return false;
}

}  // namespace

// The caller can tell three outcomes apart: unanswered set (ok false, null KUID, an error already
// in the log), answered with ok false, and answered with ok true.
KUID KADInstallFromFolder(const Zun::String& folder, ResultsLog* log, uint32_t option, bool& ok,
                          KADRequestCallback* callback, bool* unanswered) {
  ok = false;
  if (unanswered) *unanswered = false;
  Exchange x;
  if (!SendInstall(x, kKADOpInstallFromFolder, folder, log, option, callback)) {
    if (unanswered) *unanswered = true;
    return kNullKUID;
  }
  const KUID kuid = x.ReadKUID();
  ok = x.ReadBool();
  return kuid;
}

KADFolderInstalls::~KADFolderInstalls() {
  // Takes each outstanding answer so that no request that was begun is left unfinished. The
  // results are dropped and no message is posted for a missing one. The loop ends because
  // TakeAnswer removes one entry per call.
  while (!m_sent.empty()) {
    bool ok = false;
    bool unanswered = false;
    TakeAnswer(ok, unanswered, false);
  }
}

void KADFolderInstalls::Send(const Zun::String& folder, ResultsLog* log, uint32_t option) {
  TBuffer request;
  request.WriteString(folder);
  request.WriteU32(option);
  // The fields must match those SendInstall writes for the same operation; 0 says that nobody is
  // there to answer questions.
  request.WriteU8(0);
  request.Rewind();
  // The new request is given the one sent just before it, or null when none is waiting. TakeAnswer
  // removes an entry before finishing it, so this pointer does not name a finished request.
  KADRequestInFlight* after = m_sent.empty() ? nullptr : m_sent.back().request;
  m_sent.push_back({KADBeginRequest(kKADOpInstallFromFolder, request, log, after), log});
}

KUID KADFolderInstalls::TakeAnswer(bool& ok, bool& unanswered, bool tellUnanswered) {
  ok = false;
  unanswered = false;
  // With nothing waiting both flags stay false and the KUID is null, which looks like an answered
  // install that failed; callers should take as many answers as they sent folders.
  if (m_sent.empty()) return kNullKUID;
  // Oldest first: after sending A, B and C, the first call gives A's answer.
  const Sent sent = m_sent.front();
  m_sent.pop_front();
  Exchange x;
  if (!KADFinishRequest(sent.request, x.reply)) {
    unanswered = true;
    if (tellUnanswered)
      PostResultMessage(sent.log, kResultError, PropertyHandle(), Zun::String(kKADInstallUnanswered));
    return kNullKUID;
  }
  // This reply did not come through Exchange::Send, so the rewind that Send does has to be made
  // here.
  x.reply.Rewind();
  const KUID kuid = x.ReadKUID();
  ok = x.ReadBool();
  return kuid;
}

// A count of 0 with ok false is also what a missing answer gives; in that case SendInstall has put
// an error in the log.
uint32_t KADInstallCDP(const Zun::String& path, ResultsLog* log, uint32_t option, bool& ok,
                       KADRequestCallback* callback) {
  ok = false;
  Exchange x;
  if (!SendInstall(x, kKADOpInstallCDP, path, log, option, callback)) return 0;
  uint32_t count = 0;
  x.reply.ReadU32(count);
  ok = x.ReadBool();
  return count;
}

TDBTagHandle KADGetAssetArchive(const KUID& kuid, ResultsLog* log, uint32_t option) {
  TDBTagHandle archive;
  // The entry is prepared before asking, so a caller without an answer gets a container holding
  // just the compression tag, not a null handle. A null check therefore does not reveal a failed
  // request.
  archive.EnsureContainer();
  archive.SetString(Zun::PString("compression"), Zun::PString("LZSS"));
  Exchange x;
  x.request.WriteKUID(kuid);
  x.request.WriteU32(option);
  if (!x.Send(kKADOpGetAssetArchive, log)) return archive;
  // A reply that holds no readable soup leaves the empty entry.
  TDBTagHandle reply = x.ReadSoup();
  if (!reply.IsNull()) archive = reply;
  return archive;
}

bool KADGetAssetArchiveInto(const KUID& kuid, ResultsLog* log, uint32_t option, TStream& reply) {
  TBuffer request;
  request.WriteKUID(kuid);
  request.WriteU32(option);
  request.Rewind();
  // The reply goes undecoded into the caller's stream and is not rewound here, unlike in
  // Exchange::Send; a caller that wants to read it from the start must position it.
  return KADSendRequest(kKADOpGetAssetArchive, request, reply, nullptr, log);
}

bool KADSubmitJaFile(const Zun::FilePath& path, ResultsLog* log) {
  Zun::FilePath relative(path);
  Zun::PString location;
  if (!SplitLocationPath(relative, location)) return false;
  if (!location.IsEmpty()) {
    Zun::FilePath packed = GetDataFolderPath(location);
    // The trailing slash has to go before the extension is added: "/data/world/" must give
    // "/data/world.ja", not "/data/world/.ja".
    packed.DelSlash();
    if (!packed.IsEmpty()) {
      const std::string name = std::string(packed.c_str()) + ".ja";
      // When the location already has its packed file, the answer is true without any request. A
      // path with an empty location skips this test and goes to the daemon.
      if (Zun::File::Exists(Zun::FilePath(name.c_str()))) return true;
    }
  }
  Exchange x;
  x.request.WritePString(location);
  x.request.WriteString(Zun::String(relative.c_str()));
  if (!x.Send(kKADOpSubmitJaFile, log)) return false;
  return x.ReadBool();
}

Zun::String KADGetOnlineServiceRecord() {
  Exchange x;
  Zun::String name;
  if (!x.Send(kKADOpOnlineServiceRecord)) return name;
  x.reply.ReadString(name);
  // String, String, u16, String, u16: read to keep the stream in step.
  Zun::String text;
  uint8_t number[2];
  x.reply.ReadString(text);
  x.reply.ReadString(text);
  x.reply.ReadBytes(number, 2);
  x.reply.ReadString(text);
  x.reply.ReadBytes(number, 2);
  return name;
}

Zun::String KADGetOnlineCredential() {
  Exchange x;
  Zun::String credential;
  // Empty text stands both for a missing answer and for a daemon that has no credential to give.
  if (x.Send(kKADOpOnlineCredential)) x.reply.ReadString(credential);
  return credential;
}

void KADNotifyOnlineLoginRefused() {
  Exchange x;
  x.Post(kKADOpOnlineLoginRefused);
}

void KADRepairDatabase() {
  Exchange x;
  x.Post(kKADOpRepairDatabase);
}

Zun::String ReadAssetDisplayName(const TDBTagHandle& config) {
  Zun::String name = ReadAssetNameText(config);
  // An asset without a name gets the localised "untitled" text, so the result is meant for display
  // and does not show whether a name is stored; KADGetAssetName returns empty text when it gets no
  // record.
  if (name.IsEmpty()) name = GetLocalisedText(Zun::PString("$cm_general_untitled"));
  return name;
}
