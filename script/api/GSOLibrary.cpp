/*
 * Ties a library asset to its script object, its optional native plug-in and its property soup.
 * CreateLibrary builds the object from a spec; InitLibrary then runs the pending set-up stages and
 * hands over properties that ReadCreationData may have left waiting. WriteCreationData goes the
 * other way and asks the script for its current soup. Script calls come in through the natives
 * registered near the end, which forward to the plug-in or to the icon and menu hooks of the
 * script context.
 */
#include "script/api/GSOLibrary.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "assetdb/KADSpecCache.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TStream.h"
#include "platform/kni/KorvexNativeInterface.h"
#include "plugins/NativeInterfaceLibrary.h"
#include "script/api/GSOAsset.h"
#include "script/api/GSOOnlineAccess.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSString.h"
#include "soup/BinarySoup.h"
#include "soup/KUIDForms.h"

namespace {

// Both the fallback name in GetProperties and the key by which an override in the script class is
// looked up.
constexpr const char* kGetPropertiesSignature = "$Soup@PropertyObject::GetProperties()";

// The KUID text, and the asset's name in quotes when the spec is there.
std::string LibraryLabel(const KorvexBaseSpec* spec) {
  return spec ? std::string(FormatAssetLabel(*spec).c_str()) : std::string();
}

}  // namespace

GSOLibrary::GSOLibrary(KorvexScriptContext* context, KorvexBaseSpec* spec, const char* pluginName,
                       SpecRelease release)
    : ScriptableObject(context), m_spec(spec), m_releaseSpec(release) {
  // The record is a member because it has to last as long as the plug-in: the destructor releases
  // the plug-in object first and what the record still holds after it.
  if (pluginName && *pluginName) m_plugin = LoadNativeInterfacePlugin(&m_pluginRecord, pluginName);
}

GSOLibrary::~GSOLibrary() {
  // Out of the list before the plug-in and spec go: the list may still ask
  // for the KUID.
  if (Owner()) Owner()->RemoveItem(this);
  if (m_plugin) NativeInterface()->release(m_plugin);
  m_plugin = nullptr;
  ReleaseNativeInterfaceObjects(&m_pluginRecord);
  m_properties = TDBTagHandle();
  // The spec goes last. GetKUID and the log labels depend on it, so nothing above may run after
  // this point.
  if (m_spec && m_releaseSpec) m_releaseSpec(m_spec);
  m_spec = nullptr;
}

void GSOLibrary::InitLibrary() {
  if (m_initialised) return;
  // Set before the stages run, so a call that comes back here while they run returns at once
  // instead of starting them again.
  m_initialised = true;
  Unqueue();
  RunPendingStages();
  SetLibraryProperties();
}

// Runs the script's own GetProperties and takes the soup out of the object it returns. A failed
// call, a null result and a result that is not a soup object all end in the same log line and a
// null handle.
TDBTagHandle GSOLibrary::GetProperties() {
  if (NotReady()) return TDBTagHandle();
  GSRuntime::Slot result = GSRuntime::Slot::Ref(0);
  GSOSoup* soup = nullptr;
  const GSRuntime::GSScriptInstance* instance = ScriptInstance();
  // The class of the instance may name an override; without an instance or class the base
  // signature is run.
  const std::string name =
      instance && instance->cls ? ScriptMethodOverride(*instance->cls, kGetPropertiesSignature) : kGetPropertiesSignature;
  if (GSRuntime::RunScriptFunction(*this, name.c_str(), {}, &result) && result.Ref()) {
    GSRuntime::GSObject* owner = GSRuntime::g_referenceResolvers.owner
                                     ? GSRuntime::g_referenceResolvers.owner(result.Ref())
                                     : nullptr;
    soup = dynamic_cast<GSOSoup*>(owner);
  }
  // The handle is taken before the reference is released, because that release may be the last one
  // and take the soup object with it.
  TDBTagHandle properties = soup ? soup->Soup() : TDBTagHandle();
  if (result.Ref()) GSRuntime::ReleaseReference(result.Ref());
  if (!soup) {
    LogMessage("GSOLibrary::GetProperties> could not retrieve properties for %s",
               KUIDToString(GetKUID()).c_str());
  }
  return properties;
}

// Called from InitLibrary and ReadCreationData, so properties reach the script whichever of the
// two comes first. Does nothing until a soup with at least one tag has been read.
void GSOLibrary::SetLibraryProperties() {
  if (!m_propertiesHeld || NotReady()) return;
  SetPendingProperties(m_properties);
  SetProperties();
}

void GSOLibrary::WriteCreationData(TStream& stream) {
  const TDBTagHandle properties = GetProperties();
  // Leaves before the leading word, so a library without properties adds no bytes at all.
  if (properties.IsNull()) return;
  stream.WriteU32(0);
  WriteBinarySoup(stream, properties);
}

void GSOLibrary::ReadCreationData(TStream& stream) {
  if (NotReady()) return;
  // The word WriteCreationData puts before the soup. It has to be read to reach the soup, but its
  // value is not used.
  uint32_t ignored = 0;
  stream.ReadU32(ignored, 0xFFFFFFFFu);
  // The list hands over a window of the record's block: a soup that claims
  // more than the block holds reads short and stops there.
  TDBTagHandle properties;
  // A failed read may have filled part of the soup; the null handle keeps that part from the
  // script.
  if (!ReadBinarySoupFromStream(properties, stream)) properties = TDBTagHandle();
  m_properties = properties;
  // A soup without tags counts as nothing held, so the script is not called for it.
  m_propertiesHeld = m_properties.CountTags() > 0;
  if (m_initialised) SetLibraryProperties();
}

int32_t GSOLibrary::ReceiveMessage(const NuMessageData& message) {
  // An icon source of 0 matches no message, so without an icon everything goes on to the base
  // class.
  if (!m_iconSource || message.Value() != m_iconSource || std::strcmp(message.Name().c_str(), "click") != 0)
    return NuMessageRecipient::ReceiveMessage(message);
  GSRuntime::GSMessageRef script(CreateMessage(Id(), "Interface", "ClickSystemButton", TDBTagHandle(), 0));
  if (script) GetRouter()->SendMessage(*script.get());
  return 0;
}

// "$OnlineAccess@Library::GetOnlineAccess()": the one object of the
// library's asset in its context, with a reference for the script.
void GSOLibrary::GetOnlineAccess(GSRuntime::GSStack& stack) {
  PushScriptObject(stack, ::GetOnlineAccess(ScriptContext(), GetKUID()));
}

// "$string@Library::LibraryCallNative(string,string[],GSObject[])"
void GSOLibrary::LibraryCallNative(GSRuntime::GSStack& stack) {
  std::string function;
  if (!GSRuntime::GetNativeParamString(stack, 1, function, false)) return;
  if (!m_plugin) {
    if (GSRuntime::ScriptLogCallback)
      GSRuntime::ScriptLog("Library.LibraryCall> unknown function '%s' was called on object '%s'", function.c_str(),
                           LibraryLabel(m_spec).c_str());
    PushScriptString(ScriptContext(), stack, "");
    return;
  }
  GSRuntime::GSArray* strings = GSRuntime::ArrayOf(stack.Param(2).Ref());
  // Without an array the plug-in still gets one, with 0 elements.
  const int32_t count = strings ? strings->Count() : 0;
  // A loaded plug-in means the interface is open.
  const NativeInterfaceFunctions& kni = *NativeInterface();
  KNIObject array = kni.allocArray(static_cast<uint32_t>(count));
  if (!array) return;  // more strings than the interface takes: null
  for (int32_t i = 0; i < count; ++i) {
    GSRuntime::Slot element = GSRuntime::Slot::Ref(0);
    strings->Load(i, element, false);
    const GSRuntime::GSString* text = GSRuntime::StringOf(element.Ref());
    // An element that holds no string is passed on as a null text.
    KNIObject native = kni.allocString(text ? text->text.c_str() : nullptr);
    // Released here only when the array refuses it; an element that was accepted belongs to the
    // array and goes with it.
    if (!kni.setArrayElement(array, static_cast<uint32_t>(i), native)) kni.release(native);
  }
  KNIObject name = kni.allocString(function.c_str());
  KNIObject result = kni.callLibraryFunction(m_plugin, name, array);
  kni.release(name);
  kni.release(array);
  if (kni.getObjectClass(result) == KNIClassString) {
    // The text lives in the result: copy it before the result goes.
    const std::string text = kni.getStringText(result);
    kni.release(result);
    PushScriptString(ScriptContext(), stack, text.c_str());
    return;
  }
  // A result of another class is dropped and nothing is pushed for the script.
  kni.release(result);
}

// Shared by both AddSystemMenuIcon forms; the shorter one passes true for the flag. All three
// arguments must be readable before the context is asked, so a bad one leaves the icon as it was.
void GSOLibrary::AddIcon(GSRuntime::GSStack& stack, bool flag) {
  GSOAsset* asset = nullptr;
  std::string text;
  std::string tooltip;
  if (!GSRuntime::GetNativeParamObject(stack, 1, asset, false) ||
      !GSRuntime::GetNativeParamString(stack, 2, text, true) ||
      !GSRuntime::GetNativeParamString(stack, 3, tooltip, true))
    return;
  if (KorvexScriptContext* context = Context()) context->AddIcon(this, asset->Kuid(), text.c_str(), tooltip.c_str(), flag);
}

// "$void@Library::AddSystemMenuIcon(Asset,string,string)"
void GSOLibrary::AddSystemMenuIcon(GSRuntime::GSStack& stack) { AddIcon(stack, true); }

// "$void@Library::AddSystemMenuIcon(Asset,string,string,bool)"
void GSOLibrary::AddSystemMenuIconWithFlag(GSRuntime::GSStack& stack) { AddIcon(stack, stack.Param(4).I32() != 0); }

// "$void@Library::BlinkSystemMenuIcon(int)"
void GSOLibrary::BlinkSystemMenuIcon(GSRuntime::GSStack& stack) {
  if (KorvexScriptContext* context = Context()) context->BlinkIcon(this, stack.Param(1).I32());
}

// "$void@Library::RemoveSystemMenuIcon()"
void GSOLibrary::RemoveSystemMenuIcon(GSRuntime::GSStack&) {
  // Removal uses the same hook as adding, with the null KUID and empty texts in place of an icon.
  if (KorvexScriptContext* context = Context()) context->AddIcon(this, kNullKUID, "", "", false);
}

// "$void@Library::ShowSystemMenuIconMenu(Menu)": the hook reads the menu
// from the stack itself.
void GSOLibrary::ShowSystemMenuIconMenu(GSRuntime::GSStack& stack) {
  if (KorvexScriptContext* context = Context()) context->ShowMenu(this, stack);
}

// The two AddSystemMenuIcon entries differ only in the trailing bool, so the full signature
// decides which method a script call reaches.
void AddGSOLibraryNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOLibrary>;
  const char* const kClass = "Library";
  BindApiNative<Node>(kClass, "$OnlineAccess@Library::GetOnlineAccess()", &GSOLibrary::GetOnlineAccess);
  BindApiNative<Node>(kClass, "$string@Library::LibraryCallNative(string,string[],GSObject[])",
                      &GSOLibrary::LibraryCallNative);
  BindApiNative<Node>(kClass, "$void@Library::AddSystemMenuIcon(Asset,string,string)",
                      &GSOLibrary::AddSystemMenuIcon);
  BindApiNative<Node>(kClass, "$void@Library::AddSystemMenuIcon(Asset,string,string,bool)",
                      &GSOLibrary::AddSystemMenuIconWithFlag);
  BindApiNative<Node>(kClass, "$void@Library::BlinkSystemMenuIcon(int)", &GSOLibrary::BlinkSystemMenuIcon);
  BindApiNative<Node>(kClass, "$void@Library::RemoveSystemMenuIcon()", &GSOLibrary::RemoveSystemMenuIcon);
  BindApiNative<Node>(kClass, "$void@Library::ShowSystemMenuIconMenu(Menu)", &GSOLibrary::ShowSystemMenuIconMenu);
}

namespace {

// Hands back a counted reference to a library spec or null. A spec of another kind is released
// here, so the caller has nothing to give back in that case. The kind is compared without regard
// to case.
KorvexBaseSpec* AcquireLibrarySpec(const KUID& kuid) {
  KorvexBaseSpec* spec = AcquireBaseSpecForKUID(kuid);
  if (spec && strcasecmp(spec->Kind().c_str(), "library") != 0) {
    ReleaseSpec(spec);
    return nullptr;
  }
  return spec;
}

void ReleaseLibrarySpec(KorvexBaseSpec* spec) { ReleaseSpec(spec); }

ScriptLibraryItem* CreateLibrary(KorvexScriptContext* context, KorvexBaseSpec* spec) {
  // The object keeps a reference of its own; the caller releases the one it holds.
  KorvexBaseSpec* own = static_cast<KorvexBaseSpec*>(AcquireSpec(spec->Kuid()));
  // Without a reference of its own no object is made; the caller's reference is untouched either
  // way.
  if (!own) return nullptr;
  static const Zun::PString kNativeLibrary("native-library");
  const Zun::PString plugin = GetSpecConfigSoup(*own).GetString(kNativeLibrary);
  // ReleaseLibrarySpec goes along so that the destructor gives back the reference acquired above.
  return new GSOLibrary(context, own, plugin.c_str(), ReleaseLibrarySpec);
}

}  // namespace

ScriptLibrarySource GSOLibrarySource() { return {AcquireLibrarySpec, ReleaseLibrarySpec, CreateLibrary}; }
