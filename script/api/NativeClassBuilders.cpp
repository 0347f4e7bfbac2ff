#include <array>

#include "script/api/GSOAsset.h"
#include "script/api/GSOHTMLBuffer.h"
#include "script/api/GSOImage.h"
#include "script/api/GSOLibrary.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOKUIDList.h"
#include "script/api/GSOOnlineAccess.h"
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
