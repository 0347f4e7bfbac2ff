#pragma once
// One request in, one answer out: the daemon's operations, independent of
// sockets so that tests and the fuzz harness drive them directly.
//
// Every request with a transaction id other than 0 gets exactly one reply:
// an unknown operation gets an empty reply after a warning note, a payload
// that cannot be read gets an empty reply after an error note. Posted
// requests (id 0) never get a reply.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "daemon/KadProtocol.h"

namespace Kad {

class KadDatabase;

struct DaemonContext {
  KadDatabase* database = nullptr;
  // The database path clients name in their handshake.
  std::string databasePath;
  // Serve the test-only operations (9000 and up), for the client's tests.
  bool testOps = false;
};

struct Response {
  // Notes sent before the reply, in order: {kind, payload}.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> notes;
  bool hasReply = false;
  std::vector<uint8_t> reply;
  // The daemon ends once this reply is written.
  bool stopDaemon = false;
  // Fault injection of the test operations, carried out by the connection:
  // end it after this response; hold the next response back this long; send
  // a frame with a tag the client does not know after this response.
  bool closeAfter = false;
  uint32_t delayNextMs = 0;
  bool badFrameAfter = false;

  // Every frame of the response, ready for one send.
  std::vector<uint8_t> Frames(uint32_t txid) const;
};

// Operation numbers with real behaviour here.
enum Operation : uint32_t {
  kOpLiveness = 0,
  kOpGetAssetConfigSoup = 20,
  kOpGetAssetInfo = 21,
  kOpGetAssetFolder = 23,
  kOpResolveKUID = 26,
  kOpResolveNewestKUID = 27,
  kOpGetAssetDescription = 28,
  kOpGetAssetFileInfo = 29,
  kOpGenerateKUID = 58,
  kOpCreatorName = 90,
  kOpReadSettingsGroup = 100,
  kOpWriteSettingsGroup = 101,
  kOpReadSetting = 102,
  kOpWriteSetting = 103,
  kOpListBuilds = 253,
  kOpRegisterHost = 140,
  kOpHostAnswer = 141,
  kOpCloseDaemon = 270,
  // Test-only operations (with --test-ops).
  kOpTestNote = 9000,   // u32 kind, u32 length, bytes: that note to this connection, then an empty reply
  kOpTestHostRelay = 9001,  // a host command: relayed as a kind-1 note, answered with the host's 141 bytes
  kOpTestFault = 9002,  // u32 action: 1 close after the reply, 2 delay the next reply by u32 ms, 3 a bad frame tag
};

enum TestFault : uint32_t { kFaultClose = 1, kFaultDelayNext = 2, kFaultBadTag = 3 };

constexpr uint32_t kFileInfoThumbnail = 240;

void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out);

// The absolute folder of an asset row's committed files.
std::string AssetFolderPath(const std::string& location, const std::string& folder);

}  // namespace Kad
