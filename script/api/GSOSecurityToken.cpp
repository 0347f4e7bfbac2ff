/*
 * Keeps the rights that issuers grant to owner assets and answers whether one is held. A token
 * maps an issuer's serial to the issuer's asset and, for each owner, a set of right names. Tokens
 * start from one issuer, are passed on by ReIssueToken and joined by MergeTokens; both build a new
 * token and leave their sources unchanged. A check takes an issuer's serial, which
 * FindIssuerOfAsset can supply from an asset, and gives it to IsRightGranted.
 */
#include "script/api/GSOSecurityToken.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "foundation/files/LogMessage.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/api/ScriptableObject.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSNativeFunction.h"
#include "soup/KUIDForms.h"

namespace {

// An owner must hold this right from some issuer in the token before it may pass rights on without
// being an issuer itself.
const Zun::PString& DuplicateTokenRight() {
  static const Zun::PString right("duplicate-token");
  return right;
}

KUID KUIDOfKey(const GSOSecurityToken::OwnerKey& key) {
  return KUID(std::get<0>(key), std::get<1>(key), std::get<2>(key));
}

}  // namespace

// The order user, content, version has to agree with KUIDOfKey, which turns a key back into a
// KUID.
GSOSecurityToken::OwnerKey OwnerKeyOf(const KUID& kuid) { return {kuid.user, kuid.content, kuid.version}; }

// A null array gives an empty set, elements that are not strings are skipped, and a repeated name
// counts once.
GSOSecurityToken::RightSet RightSetOf(const GSRuntime::GSArray* rights) {
  GSOSecurityToken::RightSet set;
  if (!rights) return set;
  auto* array = const_cast<GSRuntime::GSArray*>(rights);
  for (int32_t i = 0; i < array->Count(); ++i) {
    std::string text;
    const uint64_t ref = array->Elements()[i].Ref();
    if (ref && GSRuntime::g_referenceResolvers.string && GSRuntime::g_referenceResolvers.string(ref, text))
      set.insert(Zun::PString(text.c_str()));
  }
  return set;
}

GSOSecurityToken::GSOSecurityToken(GSRuntime::GSContext* context, const ScriptableObject& issuer, const KUID& owner,
                                   const GSRuntime::GSArray* rights) {
  // Grants are filed under the issuer's serial; its asset is kept beside them for
  // FindIssuerOfAsset.
  IssuerGrants& grants = m_grants[issuer.Serial()];
  grants.issuerAsset = issuer.GetAssetKUID();
  grants.owners[OwnerKeyOf(owner)] = RightSetOf(rights);
  BindToNativeScriptClass(*this, NativeScriptClass::kSecurityToken, context);
}

GSOSecurityToken::GSOSecurityToken(GSRuntime::GSContext* context, const GSOSecurityToken& source)
    : GSOSecurityToken(context, source.m_grants) {}

GSOSecurityToken::GSOSecurityToken(GSRuntime::GSContext* context, Grants grants) : m_grants(std::move(grants)) {
  BindToNativeScriptClass(*this, NativeScriptClass::kSecurityToken, context);
}

GSOSecurityToken* GSOSecurityToken::ReIssueToken(const GSOSecurityToken& token, const ScriptableObject& caller,
                                                 const KUID& newOwner, const GSRuntime::GSArray* rights) {
  const RightSet requested = RightSetOf(rights);
  // Asking for no rights, or passing no array, yields no token and logs nothing.
  if (requested.empty()) return nullptr;
  const KUID callerAsset = caller.GetAssetKUID();
  const OwnerKey callerKey = OwnerKeyOf(callerAsset);

  bool isIssuer = false;
  bool delegated = false;
  RightSet delegatedRights;
  for (const auto& [serial, grants] : token.m_grants) {
    if (serial == caller.Serial()) isIssuer = true;
    const auto owner = grants.owners.find(callerKey);
    if (owner == grants.owners.end() || !owner->second.count(DuplicateTokenRight())) continue;
    // A delegate passes on only what it holds itself: asked for {"edit", "view"} while holding
    // {"duplicate-token", "view"}, it can grant {"view"}. Both sets are ordered, as
    // set_intersection requires.
    std::set_intersection(requested.begin(), requested.end(), owner->second.begin(), owner->second.end(),
                          std::inserter(delegatedRights, delegatedRights.end()));
    delegated = true;
    break;
  }
  if (!isIssuer && !delegated) {
    LogMessage("GSOSecurityToken::ReIssueToken> Unauthorised attempt made to re-issue security token (%s)",
               KUIDToString(callerAsset).c_str());
    return nullptr;
  }

  Grants copy = token.m_grants;
  const RightSet& granted = delegated ? delegatedRights : requested;
  if (!isIssuer) {
    IssuerGrants fresh;
    fresh.issuerAsset = callerAsset;
    // The new owner's rights are filed under the caller as issuer, so IsRightGranted finds them
    // when asked with the caller's serial.
    fresh.owners[OwnerKeyOf(newOwner)] = granted;
    copy[caller.Serial()] = std::move(fresh);
  } else {
    // The caller already issues grants in the token: its grants to its own
    // asset are narrowed to what it may pass on; the new owner gains
    // nothing on this path.
    auto own = copy[caller.Serial()].owners.find(callerKey);
    if (own != copy[caller.Serial()].owners.end()) {
      RightSet narrowed;
      // Built in a separate set because set_intersection may not write into its own input. Own
      // rights {a, b, c} with granted {b, d} leave {b}.
      std::set_intersection(own->second.begin(), own->second.end(), granted.begin(), granted.end(),
                            std::inserter(narrowed, narrowed.end()));
      own->second = std::move(narrowed);
    }
  }
  return KeepIfBound(new GSOSecurityToken(caller.ScriptContext(), std::move(copy)));
}

// Elements that are not tokens are skipped; without a single token among them the result is null.
GSOSecurityToken* GSOSecurityToken::MergeTokens(const ScriptableObject& caller, const GSRuntime::GSArray* tokens) {
  if (!tokens) return nullptr;
  auto* array = const_cast<GSRuntime::GSArray*>(tokens);
  GSOSecurityToken* result = nullptr;
  for (int32_t i = 0; i < array->Count(); ++i) {
    const uint64_t ref = array->Elements()[i].Ref();
    GSRuntime::GSObject* owner =
        ref && GSRuntime::g_referenceResolvers.owner ? GSRuntime::g_referenceResolvers.owner(ref) : nullptr;
    const auto* token = dynamic_cast<const GSOSecurityToken*>(owner);
    if (!token) continue;
    if (!result) {
      // The first token is copied and the later ones are added to the copy. If the copy cannot be
      // bound, result is still null and the next token starts afresh.
      result = KeepIfBound(new GSOSecurityToken(caller.ScriptContext(), *token));
      continue;
    }
    for (const auto& [serial, grants] : token->m_grants) {
      auto mine = result->m_grants.find(serial);
      if (mine == result->m_grants.end()) {
        result->m_grants.emplace(serial, grants);
        continue;
      }
      // Rights are united for each issuer and owner: {x} and {y} for the same pair become {x, y}.
      // An owner new to this issuer gets its entry here.
      for (const auto& [owner, rights] : grants.owners) mine->second.owners[owner].insert(rights.begin(), rights.end());
    }
  }
  return result;
}

uint64_t GSOSecurityToken::FindIssuerOfAsset(const GSOSecurityToken& token, const KUID& asset) {
  for (const auto& [serial, grants] : token.m_grants)
    if (KUIDEquals(grants.issuerAsset, asset)) return serial;
  // Zero stands for no issuer found. When several issuers share the asset, the first in map order
  // is returned.
  return 0;
}

bool GSOSecurityToken::IsRightGranted(const GSOSecurityToken& token, uint64_t issuer, const Zun::PString& right,
                                      const KUID& owner) {
  const auto grants = token.m_grants.find(issuer);
  if (grants == token.m_grants.end()) return false;
  // The owner must match in user, content and version, so a grant to one version does not cover
  // another.
  const auto rights = grants->second.owners.find(OwnerKeyOf(owner));
  return rights != grants->second.owners.end() && rights->second.count(right) != 0;
}

void GSOSecurityToken::IsOwnerLocallyModified(GSRuntime::GSStack& stack) {
  for (const auto& [serial, grants] : m_grants) {
    for (const auto& [owner, rights] : grants.owners) {
      // Looks at the owners, not the issuers, and stops at the first modified one, so exactly one
      // value is pushed; a token without owners gives 0.
      if (GetScriptAssetQueries().locallyModified(KUIDOfKey(owner))) {
        stack.PushInt(1);
        return;
      }
    }
  }
  stack.PushInt(0);
}

void AddSecurityTokenNatives() {
  BindApiNative<GSRuntime::GSCPPNativeFunction<GSOSecurityToken>>(
      "SecurityToken", "$bool@SecurityToken::IsOwnerLocallyModified()", &GSOSecurityToken::IsOwnerLocallyModified);
}
