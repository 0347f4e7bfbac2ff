#pragma once
// The script class "KUID": one shared object per KUID and script context.
//
// The cache is keyed by the context as well as the KUID, so a context never
// receives an object bound in another one (which a member store of its own
// would refuse as foreign, and which the other context's tear-down would
// pull away). Within one context the answers are those of a cache by KUID
// alone.

#include "foundation/containers/KUID.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {
class GSStack;
}

class GSOKUID final : public GSRuntime::GSObject {
 public:
  // Enters the cache and binds to "KUID" in the context (left unbound when
  // that class is missing).
  GSOKUID(GSRuntime::GSContext* context, const KUID& kuid);
  ~GSOKUID() override;

  const KUID& Kuid() const { return m_kuid; }

  void GetName(GSRuntime::GSStack& stack);
  void GetHTMLString(GSRuntime::GSStack& stack);
  void GetLogString(GSRuntime::GSStack& stack);
  void GetBaseString(GSRuntime::GSStack& stack);
  void GetBaseKUID(GSRuntime::GSStack& stack);

 private:
  GSRuntime::GSContext* m_owner;
  KUID m_kuid;
};

// The context's object for the KUID with one reference added for the
// caller; null when no object could be bound.
GSOKUID* GetScriptKUID(GSRuntime::GSContext* context, const KUID& kuid);
// Pushes GetScriptKUID's object (null when none), handing its reference to
// the script.
void PushScriptKUID(GSRuntime::GSContext* context, GSRuntime::GSStack& stack, const KUID& kuid);
// Detaches every KUID object of the context (their instances live on while
// scripts hold them). Called when the context goes.
void ReleaseContextKUIDs(GSRuntime::GSContext* context);

// The base of a KUID: version 0 for a user of 0 or more, 127 below; the null
// KUID when the user word's top seven bits are mixed.
KUID BaseKUIDOf(const KUID& kuid);

void AddKUIDNatives();
