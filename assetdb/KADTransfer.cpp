#include "assetdb/KADTransfer.h"

#include <map>
#include <utility>

#include "assetdb/KADConnection.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/Time.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace {

constexpr uint32_t kRequeryMs = 1000;

struct Registry {
  Zun::CriticalSection lock;
  // Keyed by (low word, high word) of the id.
  std::map<std::pair<uint32_t, uint32_t>, KADTransfer*> transfers;
};

Registry& R() {
  static Registry registry;
  return registry;
}

std::pair<uint32_t, uint32_t> Key(uint64_t id) {
  return {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32)};
}

// A state record from the stream; a short record leaves the defaults for
// what is missing. Called with the registry lock held.
void StoreState(KADTransfer& transfer, TStream& stream) {
  KADTransferState state;
  stream.ReadBool(state.complete);
  stream.ReadU32(state.firstValue);
  stream.ReadU32(state.resultCode);
  stream.ReadU32(state.thirdValue);
  Zun::String path;
  stream.ReadString(path);
  state.filePath = Zun::FilePath(path.c_str());
  stream.ReadPString(state.fileLocation);
  transfer.state = std::move(state);
  transfer.stateKnown = true;
}

}  // namespace

KADTransfer* KADBeginTransfer(const URLParts& url, uint32_t option) {
  auto* transfer = new KADTransfer;
  transfer->url = url;
  TBuffer request;
  TBuffer reply;
  request.WriteU8(0);
  request.WritePString(FormatURL(url));
  request.WriteU32(option);
  request.WriteU32(0xFFFFFFFFu);
  WriteBinarySoup(request, TDBTagHandle());
  request.Rewind();
  if (!KADSendRequest(kKADOpBeginTransfer, request, reply)) return transfer;
  reply.Rewind();
  uint64_t id = kKADNoTransfer;
  reply.ReadInt64(id, kKADNoTransfer);
  // A refused transfer is not registered: every refusal shares the one id,
  // and no note can be meant for it.
  if (id == kKADNoTransfer) return transfer;
  // Its states come as notes, whether or not a request of ours is waiting.
  KADKeepReading();
  Registry& r = R();
  Zun::SingleLock lock(&r.lock, true);
  transfer->id = id;
  transfer->lastAskedMs = Zun::Time::Ms();
  r.transfers[Key(id)] = transfer;
  StoreState(*transfer, reply);
  return transfer;
}

void KADEndTransfer(KADTransfer* transfer) {
  if (!transfer || transfer->id == kKADNoTransfer) return;
  TBuffer request;
  request.WriteInt64(transfer->id);
  request.Rewind();
  KADPostRequest(kKADOpEndTransfer, request);
  Registry& r = R();
  Zun::SingleLock lock(&r.lock, true);
  const auto it = r.transfers.find(Key(transfer->id));
  if (it != r.transfers.end() && it->second == transfer) r.transfers.erase(it);
  transfer->state.fileLocation = Zun::PString();
}

void KADDeleteTransfer(KADTransfer* transfer) {
  if (!transfer) return;
  KADEndTransfer(transfer);
  delete transfer;
}

KADTransferState KADQueryTransfer(KADTransfer* transfer) {
  Registry& r = R();
  {
    Zun::SingleLock lock(&r.lock, true);
    if (transfer->state.complete) return transfer->state;
    transfer->lastAskedMs = Zun::Time::Ms();
  }
  TBuffer request;
  TBuffer reply;
  request.WriteInt64(transfer->id);
  request.Rewind();
  const bool answered = KADSendRequest(kKADOpQueryTransfer, request, reply);
  Zun::SingleLock lock(&r.lock, true);
  if (answered) {
    reply.Rewind();
    StoreState(*transfer, reply);
  }
  return transfer->state;
}

uint32_t KADGetTransferState(KADTransfer* transfer) { return KADQueryTransfer(transfer).resultCode; }

bool KADGetTransferResult(KADTransfer* transfer, Zun::FilePath& path, Zun::PString& location) {
  const KADTransferState state = KADQueryTransfer(transfer);
  path = state.filePath;
  location = state.fileLocation;
  return !path.IsEmpty();
}

bool KADIsTransferComplete(KADTransfer* transfer) {
  bool complete = false;
  bool ask = true;
  {
    Registry& r = R();
    Zun::SingleLock lock(&r.lock, true);
    if (transfer->stateKnown) {
      complete = transfer->state.complete;
      // Later states come as notes; but a note that came before the record
      // was registered was dropped, so the daemon is asked again now and
      // then rather than waited for in vain.
      ask = !complete && Zun::Time::Ms() - transfer->lastAskedMs >= kRequeryMs;
    }
  }
  return ask ? KADQueryTransfer(transfer).complete : complete;
}

KADTransferState KADPeekTransferState(KADTransfer* transfer) {
  Registry& r = R();
  Zun::SingleLock lock(&r.lock, true);
  return transfer->state;
}

void KADOnTransferNote(uint64_t id, TStream& stream) {
  if (!KADIsDatabaseOpen()) return;
  Registry& r = R();
  Zun::SingleLock lock(&r.lock, true);
  const auto it = r.transfers.find(Key(id));
  if (it != r.transfers.end()) StoreState(*it->second, stream);
}

uint32_t KADCountRegisteredTransfers() {
  Registry& r = R();
  Zun::SingleLock lock(&r.lock, true);
  return static_cast<uint32_t>(r.transfers.size());
}
