#pragma once
// Transfers: the daemon fetches a URL for the tool (request 230), reports
// its state when asked (232) and in transfer-state notes (note kind 4), and
// forgets it when the tool ends it (231). Every transfer the daemon issued
// an id for is kept in one process-wide registry, so that a note finds its
// record.
//
// State record on the wire: bool complete, u32 first value, u32 result
// code, u32 third value, String file path, PString file location.

#include <cstdint>

#include "foundation/compression/URLParts.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class TStream;

inline constexpr uint64_t kKADNoTransfer = ~uint64_t{0};

struct KADTransferState {
  bool complete = false;
  uint32_t resultCode = 0;  // 0 when the transfer succeeded
  uint32_t firstValue = 0;
  uint32_t thirdValue = 0;
  Zun::FilePath filePath;
  Zun::PString fileLocation;  // null when the path is absolute
};

// Made by KADBeginTransfer, owned by the caller, who ends it with
// KADEndTransfer and deletes it (KADDeleteTransfer does both).
class KADTransfer {
 public:
  uint64_t id = kKADNoTransfer;
  URLParts url{};
  // The state fields are guarded by the registry's lock.
  bool stateKnown = false;
  KADTransferState state;
  // When the daemon was last asked for its state (engine clock, ms).
  uint32_t lastAskedMs = 0;
};

// Never null: when the daemon issues no id the record carries
// kKADNoTransfer and reports not complete.
KADTransfer* KADBeginTransfer(const URLParts& url, uint32_t option);
void KADEndTransfer(KADTransfer* transfer);
void KADDeleteTransfer(KADTransfer* transfer);
// Asks the daemon unless the transfer is complete already; a failed
// request leaves the state as it was.
KADTransferState KADQueryTransfer(KADTransfer* transfer);
uint32_t KADGetTransferState(KADTransfer* transfer);
// True when the state names a file.
bool KADGetTransferResult(KADTransfer* transfer, Zun::FilePath& path, Zun::PString& location);
// Asks the daemon for the first state; afterwards the notes keep it up to
// date, and while it is not complete the daemon is asked again at most once
// a second, so a note that came before the transfer was registered is not
// waited for in vain.
bool KADIsTransferComplete(KADTransfer* transfer);
// The state as last stored, without asking the daemon.
KADTransferState KADPeekTransferState(KADTransfer* transfer);
// The handler of transfer-state notes: stores the state read from stream
// into the registered transfer with that id; other ids are ignored.
void KADOnTransferNote(uint64_t id, TStream& stream);
// Registered transfers (tests).
uint32_t KADCountRegisteredTransfers();
