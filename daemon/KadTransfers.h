#pragma once
// Transfers: the daemon fetches a URL for a client and reports where the
// data landed. This daemon reaches no network: it serves "file://" URLs
// and, when started with a download-service folder, the service's URLs
// from that folder (the URL's path below it). A "vxlogin://" transfer is
// the online client asking for a credential: it fetches no file and ends
// well when the user's settings hold one ("internet"/"credential"), else
// refused with result 3, which the client shows as a refused login.
// Anything else completes at once as refused, so no client waits for a
// transfer that cannot run.
//
// A transfer finishes before the reply of its begin request, so that reply
// already carries the final state and there is no later state to report.

#include <cstdint>
#include <string>
#include <vector>

namespace Kad {

class KadDatabase;

// The state record of a transfer, as replies and notes carry it.
struct TransferState {
  bool complete = false;
  uint32_t first = 0;   // the size of the fetched data in bytes
  uint32_t result = 0;  // kTransfer...
  uint32_t third = 0;
  std::string path;      // absolute, so the location word is none
  std::string location;
};

enum TransferResult : uint32_t {
  kTransferDone = 0,
  kTransferNotFound = 1,  // no file behind the URL
  kTransferRefused = 2,   // a URL this daemon does not fetch (no network)
  kTransferFailed = 3,    // the copy could not be made
  kTransferNoCredential = 3,  // a login transfer with no credential stored
};

// bool, u32 first, u32 result, u32 third, String path, PString location.
void PutTransferState(std::vector<uint8_t>& out, const TransferState& state);

// One transfer of a connection. Its fetched copy goes with it.
class Transfer {
 public:
  Transfer() = default;
  ~Transfer();
  Transfer(Transfer&& other) noexcept;
  Transfer& operator=(Transfer&& other) noexcept;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  TransferState state;
  std::string ownedFile;
};

// The file a URL stands for ("" when this daemon cannot fetch it).
std::string LocalSourceOfURL(const std::string& url, const std::string& serviceRoot);
// Fetches url into the cache's transfer folder under a name made from id;
// a login transfer reads the user's settings from database.
Transfer RunTransfer(const std::string& url, const std::string& serviceRoot, uint64_t id, KadDatabase& database);

// Where the copies of fetched files are kept while their transfer lasts:
// UserData/cache/transfers.
std::string TransferFolderPath();

}  // namespace Kad
