/*
 * Hands scripts objects that stand for KUIDs, with at most one in the cache per context and KUID.
 * GetScriptKUID finds the object or makes it, and the constructor and destructor keep the cache in
 * step with the objects' lives. The cache holds bare pointers, so no entry may outlast its object.
 * ReleaseContextKUIDs empties one context's share of it.
 */
#include "script/api/GSOKUID.h"

#include <map>
#include <tuple>
#include <utility>

#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSScriptInstance.h"
#include "soup/KUIDForms.h"

namespace {

using CacheKey = std::pair<GSRuntime::GSContext*, std::tuple<int32_t, int32_t, int32_t>>;

// The context comes first so that all keys of one context lie side by side in the map, which
// ReleaseContextKUIDs relies on.
CacheKey KeyOf(GSRuntime::GSContext* context, const KUID& kuid) {
  return {context, std::make_tuple(kuid.user, kuid.content, kuid.version)};
}

// Holds no references of its own: an object leaves it when it is destroyed.
std::map<CacheKey, GSOKUID*>& Cache() {
  static std::map<CacheKey, GSOKUID*> cache;
  return cache;
}

}  // namespace

GSOKUID::GSOKUID(GSRuntime::GSContext* context, const KUID& kuid) : m_owner(context), m_kuid(kuid) {
  Cache()[KeyOf(context, kuid)] = this;
  BindToNativeScriptClass(*this, NativeScriptClass::kKUID, context);
}

GSOKUID::~GSOKUID() {
  auto it = Cache().find(KeyOf(m_owner, m_kuid));
  // The entry may be gone already or belong to a newer object for the same KUID, so an object
  // removes only an entry that points to itself.
  if (it != Cache().end() && it->second == this) Cache().erase(it);
}

GSOKUID* GetScriptKUID(GSRuntime::GSContext* context, const KUID& kuid) {
  auto it = Cache().find(KeyOf(context, kuid));
  if (it != Cache().end()) {
    GSOKUID* found = it->second;
    if (!found->ScriptInstance()) return nullptr;
    // A shared object gains one reference per call, which belongs to the caller.
    ++found->ScriptInstance()->refs;
    return found;
  }
  return KeepIfBound(new GSOKUID(context, kuid));  // its first reference is the caller's
}

void PushScriptKUID(GSRuntime::GSContext* context, GSRuntime::GSStack& stack, const KUID& kuid) {
  PushScriptObject(stack, GetScriptKUID(context, kuid));
}

void ReleaseContextKUIDs(GSRuntime::GSContext* context) {
  auto& cache = Cache();
  auto it = cache.lower_bound({context, std::make_tuple(INT32_MIN, INT32_MIN, INT32_MIN)});
  while (it != cache.end() && it->first.first == context) {
    GSOKUID* object = it->second;
    // Erased before the delete, so the object's destructor finds no entry of its own and cannot
    // invalidate the iterator.
    it = cache.erase(it);
    if (GSRuntime::GSScriptInstance* instance = object->ScriptInstance()) ++instance->refs;
    delete object;
  }
}

KUID BaseKUIDOf(const KUID& kuid) {
  // The top seven bits must be equal, which limits user to -33554432 to 33554431; 40000000 gives
  // the null KUID. In range, user 1000 gets version 0 and user -25 gets 127, whatever version the
  // KUID had.
  const uint32_t top = static_cast<uint32_t>(kuid.user) & 0xFE000000u;
  if (top != 0 && top != 0xFE000000u) return kNullKUID;
  return KUID(kuid.user, kuid.content, kuid.user >= 0 ? 0 : 127);
}

void GSOKUID::GetName(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, GetScriptAssetQueries().name(m_kuid).c_str());
}

void GSOKUID::GetHTMLString(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, KUIDToString(m_kuid).c_str());
}

void GSOKUID::GetLogString(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, KUIDToString(m_kuid).c_str());
}

void GSOKUID::GetBaseString(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, KUIDToClassicString(m_kuid).c_str());
}

void GSOKUID::GetBaseKUID(GSRuntime::GSStack& stack) { PushScriptKUID(ScriptContext(), stack, BaseKUIDOf(m_kuid)); }

void AddKUIDNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOKUID>;
  BindApiNative<Node>("KUID", "$string@KUID::GetName()", &GSOKUID::GetName);
  BindApiNative<Node>("KUID", "$string@KUID::GetHTMLString()", &GSOKUID::GetHTMLString);
  BindApiNative<Node>("KUID", "$string@KUID::GetLogString()", &GSOKUID::GetLogString);
  BindApiNative<Node>("KUID", "$string@KUID::GetBaseString()", &GSOKUID::GetBaseString);
  BindApiNative<Node>("KUID", "$KUID@KUID::GetBaseKUID()", &GSOKUID::GetBaseKUID);
}
