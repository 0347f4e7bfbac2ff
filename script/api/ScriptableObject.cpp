#include "script/api/ScriptableObject.h"

#include <map>
#include <string>

#include "assetdb/KADSpecCache.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOSecurityToken.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSNativeFunction.h"

namespace {

uint64_t g_lastSerial = 0;

std::map<uint64_t, ScriptableObject*>& Registry() {
  static std::map<uint64_t, ScriptableObject*> registry;
  return registry;
}

GSRuntime::GSArray* ArrayParam(GSRuntime::GSStack& stack, int n) { return GSRuntime::ArrayOf(stack.Param(n).Ref()); }

}  // namespace

ScriptableObject::ScriptableObject() : m_serial(++g_lastSerial) { Registry()[m_serial] = this; }

ScriptableObject::~ScriptableObject() { Registry().erase(m_serial); }

KUID ScriptableObject::GetAssetKUID() const {
  const KorvexBaseSpec* spec = GetAssetSpec();
  return spec ? spec->Kuid() : kNullKUID;
}

ScriptableObject* FindScriptableObject(uint64_t serial) {
  const auto it = Registry().find(serial);
  return it == Registry().end() ? nullptr : it->second;
}

// Every native below gives the caller nothing (null, false) when the object
// has no asset: tokens are grants between assets.

// "$SecurityToken@KorvexGameObject::IssueSecurityToken(KUID,string[])"
void ScriptableObject::IssueSecurityToken(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  GSOKUID* owner = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, owner, false)) return;
  PushScriptObject(stack,
                   KeepIfBound(new GSOSecurityToken(ScriptContext(), *this, owner->Kuid(), ArrayParam(stack, 2))));
}

// "$SecurityToken@KorvexGameObject::IssueSecurityToken(SecurityToken,KUID,string[])"
void ScriptableObject::ReIssueSecurityToken(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  GSOSecurityToken* token = nullptr;
  GSOKUID* owner = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, token, false) ||
      !GSRuntime::GetNativeParamObject(stack, 2, owner, false))
    return;
  PushScriptObject(stack, GSOSecurityToken::ReIssueToken(*token, *this, owner->Kuid(), ArrayParam(stack, 3)));
}

// "$SecurityToken@KorvexGameObject::MergeSecurityTokens(SecurityToken[])"
void ScriptableObject::MergeSecurityTokens(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  PushScriptObject(stack, GSOSecurityToken::MergeTokens(*this, ArrayParam(stack, 1)));
}

// "$bool@KorvexGameObject::Validate(SecurityToken,KorvexGameObject,string)"
void ScriptableObject::ValidateByObject(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  GSOSecurityToken* token = nullptr;
  ScriptableObject* issuer = nullptr;
  Zun::PString right;
  if (!GSRuntime::GetNativeParamObject(stack, 1, token, false) ||
      !GSRuntime::GetNativeParamObject(stack, 2, issuer, false) ||
      !GSRuntime::GetNativeParamPString(stack, 3, right, true))
    return;
  stack.PushInt(GSOSecurityToken::IsRightGranted(*token, issuer->Serial(), right, GetAssetKUID()) ? 1 : 0);
}

// "$bool@KorvexGameObject::Validate(SecurityToken,KUID,string)"
void ScriptableObject::ValidateByKUID(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  GSOSecurityToken* token = nullptr;
  GSOKUID* issuerAsset = nullptr;
  Zun::PString right;
  if (!GSRuntime::GetNativeParamObject(stack, 1, token, false) ||
      !GSRuntime::GetNativeParamObject(stack, 2, issuerAsset, false) ||
      !GSRuntime::GetNativeParamPString(stack, 3, right, true))
    return;
  const uint64_t issuer = GSOSecurityToken::FindIssuerOfAsset(*token, issuerAsset->Kuid());
  stack.PushInt(issuer && GSOSecurityToken::IsRightGranted(*token, issuer, right, GetAssetKUID()) ? 1 : 0);
}

void AddKorvexGameObjectNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<ScriptableObject>;
  const char* const kClass = "KorvexGameObject";
  BindApiNative<Node>(kClass, "$SecurityToken@KorvexGameObject::IssueSecurityToken(KUID,string[])",
                      &ScriptableObject::IssueSecurityToken);
  BindApiNative<Node>(kClass, "$SecurityToken@KorvexGameObject::IssueSecurityToken(SecurityToken,KUID,string[])",
                      &ScriptableObject::ReIssueSecurityToken);
  BindApiNative<Node>(kClass, "$SecurityToken@KorvexGameObject::MergeSecurityTokens(SecurityToken[])",
                      &ScriptableObject::MergeSecurityTokens);
  BindApiNative<Node>(kClass, "$bool@KorvexGameObject::Validate(SecurityToken,KorvexGameObject,string)",
                      &ScriptableObject::ValidateByObject);
  BindApiNative<Node>(kClass, "$bool@KorvexGameObject::Validate(SecurityToken,KUID,string)",
                      &ScriptableObject::ValidateByKUID);
}
