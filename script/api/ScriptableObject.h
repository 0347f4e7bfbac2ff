#pragma once
// A native game object whose behaviour comes from a script class of its
// asset. This is the part security tokens rely on: every object gets a
// serial, increasing over the run, that orders it among the issuers of a
// token (so a token's order is the same on every run, where the objects'
// addresses would not be), and a registry finds a live object by its serial
// (so a token never reaches an object that is gone). The natives of the
// script class "KorvexGameObject" issue, merge and check tokens.

#include <cstdint>

#include "foundation/KUID.h"
#include "script/runtime/GSGameObject.h"

class KorvexBaseSpec;

namespace GSRuntime {
class GSStack;
}

class ScriptableObject : public GSRuntime::GSGameObject {
 public:
  ScriptableObject();
  ~ScriptableObject() override;

  uint64_t Serial() const { return m_serial; }
  // The asset's spec (borrowed); null for an object without an asset.
  virtual KorvexBaseSpec* GetAssetSpec() const { return nullptr; }
  // The spec's KUID; the null KUID without a spec.
  KUID GetAssetKUID() const;

  void IssueSecurityToken(GSRuntime::GSStack& stack);
  void ReIssueSecurityToken(GSRuntime::GSStack& stack);
  void MergeSecurityTokens(GSRuntime::GSStack& stack);
  void ValidateByObject(GSRuntime::GSStack& stack);
  void ValidateByKUID(GSRuntime::GSStack& stack);

 private:
  uint64_t m_serial;
};

// The live object of that serial, or null.
ScriptableObject* FindScriptableObject(uint64_t serial);

void AddKorvexGameObjectNatives();
