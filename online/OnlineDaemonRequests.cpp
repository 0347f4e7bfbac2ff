/*
 * Puts the daemon's free functions behind the OnlineDaemonRequests interface: each override passes
 * its arguments straight on and returns the daemon's answer unchanged, with no state kept here.
 * Callers reach the forwarding object through DaemonOnlineRequests.
 */
#include "online/OnlineDaemonRequests.h"

#include "assetdb/KADRequests.h"
#include "assetdb/KADTransfer.h"

OnlineDaemonRequests::~OnlineDaemonRequests() = default;

namespace {

class KADOnlineRequests final : public OnlineDaemonRequests {
 public:
  Zun::String GetOnlineServiceRecord() override { return KADGetOnlineServiceRecord(); }
  Zun::String GetOnlineCredential() override { return KADGetOnlineCredential(); }
  void NotifyOnlineLoginRefused() override { KADNotifyOnlineLoginRefused(); }
  KADTransfer* BeginTransfer(const URLParts& url, uint32_t option) override { return KADBeginTransfer(url, option); }
  bool IsTransferComplete(KADTransfer* transfer) override { return KADIsTransferComplete(transfer); }
  uint32_t GetTransferState(KADTransfer* transfer) override { return KADGetTransferState(transfer); }
  void EndTransfer(KADTransfer* transfer) override { KADDeleteTransfer(transfer); }
};

}  // namespace

OnlineDaemonRequests& DaemonOnlineRequests() {
  // Built on the first call and shared by later ones, so the reference stays good until static
  // destruction.
  static KADOnlineRequests requests;
  return requests;
}
