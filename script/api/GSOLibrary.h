#pragma once
// The native side of the script class "Library": one object per library
// asset in a script context, kept in the context's library list. It may own
// a native plug-in that scripts call through LibraryCallNative, and it keeps
// the library's property soup in the list's stream (creation data: a word 0
// and the soup in binary form, nothing at all when the script gives none).

#include <cstdint>

#include "script/api/KorvexScriptContext.h"
#include "script/api/ScriptableObject.h"
#include "soup/TDBTagHandle.h"
#include "plugins/NativeInterfacePlugins.h"
#include "commandline/NuMessageRecipient.h"

class GSOLibrary : public ScriptableObject, public ScriptLibraryItem, public NuMessageRecipient {
 public:
  static constexpr uint32_t kFactoryTag = 0x67736C62u;  // "blsg"
  using SpecRelease = void (*)(KorvexBaseSpec* spec);

  // Takes over one counted reference to spec, given back through release
  // when the object goes (a null release leaves the spec borrowed). An
  // empty plug-in name loads no plug-in.
  GSOLibrary(KorvexScriptContext* context, KorvexBaseSpec* spec, const char* pluginName,
             SpecRelease release = nullptr);
  ~GSOLibrary() override;

  KorvexBaseSpec* GetAssetSpec() const override { return m_spec; }
  KorvexBaseSpec* LibrarySpec() const override { return m_spec; }
  // Once: runs the delayed set-up not done yet, then hands the held
  // properties to the script.
  void InitLibrary() override;
  bool ScriptFailed() const override { return NotReady(); }
  GSRuntime::GSObject& LibraryObject() override { return *this; }

  uint32_t GetFactoryTag() const override { return kFactoryTag; }
  KUID GetKUID() const override { return GetAssetKUID(); }
  void WriteCreationData(TStream& stream) override;
  void ReadCreationData(TStream& stream) override;

  // The script's property soup; null while not ready or when the script
  // gives none (logged).
  TDBTagHandle GetProperties();
  // Hands the held property soup to the script.
  void SetLibraryProperties();
  bool PropertiesHeld() const { return m_propertiesHeld; }
  const TDBTagHandle& Properties() const { return m_properties; }
  bool HasPlugin() const { return m_plugin != nullptr; }

  // The value a host's system-menu icon sends its messages with (0: no
  // icon; no host here shows one).
  void SetIconSource(uintptr_t source) { m_iconSource = source; }
  // "click" from the icon becomes the script message "Interface",
  // "ClickSystemButton" to the library itself; anything else goes on.
  int32_t ReceiveMessage(const NuMessageData& message) override;

  void GetOnlineAccess(GSRuntime::GSStack& stack);
  void LibraryCallNative(GSRuntime::GSStack& stack);
  void AddSystemMenuIcon(GSRuntime::GSStack& stack);
  void AddSystemMenuIconWithFlag(GSRuntime::GSStack& stack);
  void BlinkSystemMenuIcon(GSRuntime::GSStack& stack);
  void RemoveSystemMenuIcon(GSRuntime::GSStack& stack);
  void ShowSystemMenuIconMenu(GSRuntime::GSStack& stack);

 private:
  void AddIcon(GSRuntime::GSStack& stack, bool flag);

  KorvexBaseSpec* m_spec;
  SpecRelease m_releaseSpec;
  bool m_initialised = false;
  TDBTagHandle m_properties;
  bool m_propertiesHeld = false;
  // What the plug-in's entry point is given.
  NativeInterfaceRecord m_pluginRecord;
  KNIObject m_plugin = nullptr;
  uintptr_t m_iconSource = 0;
};

void AddGSOLibraryNatives();

// Library specs from the asset database (the spec's configuration names the
// plug-in in "native-library") and GSOLibrary objects for them.
ScriptLibrarySource GSOLibrarySource();
