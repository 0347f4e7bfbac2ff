#pragma once
// The script class "SecurityToken": grants of named rights, in two levels:
// issuer (the scripted object that made the grant) -> owner KUID -> set of
// right names. A token never changes once made; issuing, re-issuing and
// merging build new tokens.
//
// Issuers are ordered by their objects' serials (creation order), never by
// address, so the first issuer of an asset and the re-issue walk are the
// same on every run. Each grant records its issuer's asset KUID when it is
// made: the grant stays good by that KUID after the issuer is destroyed,
// and the token never calls the issuer itself.

#include <map>
#include <set>
#include <tuple>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {
class GSArray;
class GSStack;
}  // namespace GSRuntime

class ScriptableObject;

class GSOSecurityToken final : public GSRuntime::GSObject {
 public:
  using RightSet = std::set<Zun::PString>;
  using OwnerKey = std::tuple<int32_t, int32_t, int32_t>;
  struct IssuerGrants {
    KUID issuerAsset;
    std::map<OwnerKey, RightSet> owners;
  };
  using Grants = std::map<uint64_t, IssuerGrants>;  // by issuer serial

  // One grant: the issuer grants the owner the array's strings (other
  // elements skipped; a null array grants nothing).
  GSOSecurityToken(GSRuntime::GSContext* context, const ScriptableObject& issuer, const KUID& owner,
                   const GSRuntime::GSArray* rights);
  // A deep copy of the source's grants, bound in the context.
  GSOSecurityToken(GSRuntime::GSContext* context, const GSOSecurityToken& source);
  // From grants made elsewhere (tests and the later re-issue steps).
  GSOSecurityToken(GSRuntime::GSContext* context, Grants grants);

  const Grants& GetGrants() const { return m_grants; }

  // Null when the rights are empty (nothing logged) or the caller may not
  // re-issue (one "Unauthorised attempt" line logged).
  static GSOSecurityToken* ReIssueToken(const GSOSecurityToken& token, const ScriptableObject& caller,
                                        const KUID& newOwner, const GSRuntime::GSArray* rights);
  // Null when the array holds no token.
  static GSOSecurityToken* MergeTokens(const ScriptableObject& caller, const GSRuntime::GSArray* tokens);
  // The serial of the first issuer (in issuer order) whose asset is the
  // KUID; 0 when none.
  static uint64_t FindIssuerOfAsset(const GSOSecurityToken& token, const KUID& asset);
  static bool IsRightGranted(const GSOSecurityToken& token, uint64_t issuer, const Zun::PString& right,
                             const KUID& owner);

  void IsOwnerLocallyModified(GSRuntime::GSStack& stack);

 private:
  Grants m_grants;
};

GSOSecurityToken::OwnerKey OwnerKeyOf(const KUID& kuid);
// The strings of a script string array as a set (non-strings skipped).
GSOSecurityToken::RightSet RightSetOf(const GSRuntime::GSArray* rights);

void AddSecurityTokenNatives();
