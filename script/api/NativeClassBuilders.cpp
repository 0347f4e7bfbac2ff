#include <array>

#include "script/api/GSOAsset.h"
#include "script/api/GSOHTMLBuffer.h"
#include "script/api/GSOImage.h"
#include "script/api/GSOLibrary.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOKUIDList.h"
#include "script/api/GSOSecurityToken.h"
#include "script/api/GSOSoup.h"
#include "script/api/GSOStringTable.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/KorvexScriptContext.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/api/ScriptableObject.h"
#include "script/runtime/GSNativeFunction.h"

// The signatures of every native script class, in each class's registration
// order. A class whose wrapper this build does not hold yet binds its
// signatures to a stand-in that reports the call as unavailable, so the
// shipped libraries link completely and a later wrapper only swaps its
// builder in below.

namespace {
constexpr std::array<const char*, 15> kOnlineAccessSignatures = {
    "$void@OnlineAccess::Connect()",
    "$int@OnlineAccess::GetStatus()",
    "$void@OnlineAccess::Disconnect()",
    "$string@OnlineAccess::GetUsername()",
    "$int@OnlineAccess::GetLocalData(string,Soup)",
    "$int@OnlineAccess::SetLocalData(string,Soup)",
    "$int@OnlineAccess::GetProfileData(string,Soup)",
    "$int@OnlineAccess::SetProfileData(string,Soup)",
    "$int@OnlineAccess::PostMessage(string,Soup)",
    "$int@OnlineAccess::CollectMessage(string,Soup)",
    "$OnlineGroup@OnlineAccess::CreateGroup(int)",
    "$OnlineGroup@OnlineAccess::OpenGroup(string,int)",
    "$int@OnlineAccess::PostOfflineMessage(Soup)",
    "$int@OnlineAccess::CollectOfflineMessage(Soup)",
    "$bool@OnlineAccess::CanAccessMultiplayer()",
};

constexpr std::array<const char*, 15> kOnlineGroupSignatures = {
    "$void@OnlineGroup::Connect()",
    "$int@OnlineGroup::GetStatus()",
    "$void@OnlineGroup::Disconnect()",
    "$string@OnlineGroup::GetOnlineGroupCookie()",
    "$void@OnlineGroup::AddUser(string)",
    "$void@OnlineGroup::RemoveUser(string)",
    "$int@OnlineGroup::CountUsers()",
    "$string@OnlineGroup::GetIndexedUser(int)",
    "$int@OnlineGroup::FindUser(string)",
    "$int@OnlineGroup::GetUserStatus(int)",
    "$int@OnlineGroup::PostMessage(Soup)",
    "$int@OnlineGroup::CollectMessage(string,Soup)",
    "$void@OnlineGroup::SetModeFlags(int,int)",
    "$void@OnlineGroup::SetUserModeFlags(string,int,int)",
    "$int@OnlineGroup::GetUserModeFlags(string)",
};

void AddOnlineAccessNatives() { BindUnavailableNatives("OnlineAccess", kOnlineAccessSignatures); }
void AddOnlineGroupNatives() { BindUnavailableNatives("OnlineGroup", kOnlineGroupSignatures); }

// "$Soup@ConstructorsBase::NewSoup()"
void NewSoup(GSRuntime::GSContext* context, GSRuntime::GSStack& stack) {
  PushScriptObject(stack, KeepIfBound(new GSOSoup(context)));
}

// "$KUIDList@ConstructorsBase::NewKUIDList()"
void NewKUIDList(GSRuntime::GSContext* context, GSRuntime::GSStack& stack) {
  PushScriptObject(stack, KeepIfBound(new GSOKUIDList(context)));
}

// "$Image@ConstructorsBase::NewImage()"
void NewImage(GSRuntime::GSContext* context, GSRuntime::GSStack& stack) {
  PushScriptObject(stack, KeepIfBound(new GSOImage(context)));
}

void AddConstructorsBaseNatives() {
  using Node = GSRuntime::GSCNativeFunction;
  BindApiNative<Node>("ConstructorsBase", "$Soup@ConstructorsBase::NewSoup()", &NewSoup);
  BindApiNative<Node>("ConstructorsBase", "$KUIDList@ConstructorsBase::NewKUIDList()", &NewKUIDList);
  BindApiNative<Node>("ConstructorsBase", "$Image@ConstructorsBase::NewImage()", &NewImage);
}

}  // namespace

std::span<const NativeClassBuilder> NativeClassBuilders() {
  static constexpr NativeClassBuilder kBuilders[] = {
      {"KUID", AddKUIDNatives},
      {"Soup", AddSoupNatives},
      {"HTMLBuffer", AddHTMLBufferNatives},
      {"KUIDList", AddKUIDListNatives},
      {"StringTable", AddStringTableNatives},
      {"Asset", AddAssetNatives},
      {"LinkedList", AddLinkedListNatives},
      {"KorvexGameObject", AddKorvexGameObjectNatives},
      {"OnlineAccess", AddOnlineAccessNatives},
      {"OnlineGroup", AddOnlineGroupNatives},
      {"Library", AddGSOLibraryNatives},
      {"Image", AddImageNatives},
      {"KorvexScriptBase", AddKorvexScriptBaseNatives},
      {"SecurityToken", AddSecurityTokenNatives},
      {"ConstructorsBase", AddConstructorsBaseNatives},
  };
  return kBuilders;
}
