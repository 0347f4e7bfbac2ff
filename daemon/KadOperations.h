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
};

struct Response {
  // Notes sent before the reply, in order: {kind, payload}.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> notes;
  bool hasReply = false;
  std::vector<uint8_t> reply;
  // The daemon ends once this reply is written.
  bool stopDaemon = false;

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
  kOpCloseDaemon = 270,
};

constexpr uint32_t kFileInfoThumbnail = 240;

void HandleOperation(DaemonContext& context, uint32_t op, uint32_t txid, const uint8_t* payload, size_t length,
                     Response& out);

// The absolute folder of an asset row's committed files.
std::string AssetFolderPath(const std::string& location, const std::string& folder);

}  // namespace Kad
