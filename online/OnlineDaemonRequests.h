#pragma once
// What the online client asks of the asset-database daemon: the profile
// name, the stored credential, the notice of a refused login, and the
// "vxlogin://" transfer through which the daemon obtains a credential.
// The default goes to the daemon; tests install their own.

#include <cstdint>

#include "platform/zun/standard/String.h"

class KADTransfer;
struct URLParts;

class OnlineDaemonRequests {
 public:
  virtual ~OnlineDaemonRequests();
  // Request 240: the profile name; empty when there is none.
  virtual Zun::String GetOnlineServiceRecord() = 0;
  // Request 242: the credential; empty when none is stored yet.
  virtual Zun::String GetOnlineCredential() = 0;
  // Request 241, posted without a reply.
  virtual void NotifyOnlineLoginRefused() = 0;
  // Requests 230, 232, 231. The record belongs to the caller, which hands it
  // back to EndTransfer exactly once; EndTransfer frees it.
  virtual KADTransfer* BeginTransfer(const URLParts& url, uint32_t option) = 0;
  virtual bool IsTransferComplete(KADTransfer* transfer) = 0;
  virtual uint32_t GetTransferState(KADTransfer* transfer) = 0;
  virtual void EndTransfer(KADTransfer* transfer) = 0;
};

// The requests through the daemon connection.
OnlineDaemonRequests& DaemonOnlineRequests();
