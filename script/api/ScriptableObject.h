#pragma once
// A native game object whose behaviour comes from a script class: the
// compiled class of its asset, or a class compiled on the spot from a
// script text the object carries. It finishes its set-up in the delayed
// stages of its context (stage 2 binds the script, stage 3 joins the
// router and runs the script's Init with the object's own asset).
//
// Security tokens rely on two things here: every object gets a serial,
// increasing over the run, that orders it among the issuers of a token (so
// a token's order is the same on every run, where the objects' addresses
// would not be), and a registry finds a live object by its serial (so a
// token never reaches an object that is gone). The natives of the script
// class "KorvexGameObject" issue, merge and check tokens.

#include <cstdint>
#include <string>

#include "foundation/containers/DelayedInitClient.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "script/runtime/GSGameObject.h"
#include "soup/TDBTagHandle.h"

class KorvexBaseSpec;
class KorvexScriptContext;
class TStream;

namespace GSRuntime {
class GSClass;
class GSStack;
}  // namespace GSRuntime

class ScriptableObject : public GSRuntime::GSGameObject, public DelayedInitClient {
 public:
  // Without a context the object is never queued for its stages (tests
  // that bind a class themselves).
  explicit ScriptableObject(KorvexScriptContext* context = nullptr);
  ~ScriptableObject() override;

  uint64_t Serial() const { return m_serial; }
  KorvexScriptContext* Context() const { return m_context; }
  // The asset's spec (borrowed); null for an object without an asset.
  virtual KorvexBaseSpec* GetAssetSpec() const { return nullptr; }
  // The spec's KUID; the null KUID without a spec.
  KUID GetAssetKUID() const;

  // The class the object binds: compiled from the source text when there is
  // one, else the asset's class; null when neither exists.
  virtual GSRuntime::GSClass* GetScriptClass();
  virtual bool AcceptScriptClass(const GSRuntime::GSClass* cls) const { return cls != nullptr; }

  // The source text when set, else the default class source for the asset.
  std::string GetClassSource() const;
  // A new source text; an object that has run its last stage binds again.
  void SetSourceText(const std::string& text);
  const std::string& SourceText() const { return m_source; }
  // The source text as one stream string; reading it is setting it.
  void WriteSourceText(TStream& stream) const;
  void ReadSourceText(TStream& stream);
  // The compiler's messages of the last temporary compile, lines separated
  // by a carriage return.
  const std::string& CompileMessages() const { return m_compileMessages; }

  // Hands the soup to the script once it is bound and initialised.
  void SetPendingProperties(const TDBTagHandle& soup);
  bool NotReady() const { return m_notReady; }
  // Unbinds, leaves the router, and binds and activates again.
  void Rebind();

  void IssueSecurityToken(GSRuntime::GSStack& stack);
  void ReIssueSecurityToken(GSRuntime::GSStack& stack);
  void MergeSecurityTokens(GSRuntime::GSStack& stack);
  void ValidateByObject(GSRuntime::GSStack& stack);
  void ValidateByKUID(GSRuntime::GSStack& stack);

 protected:
  void InitStage2() override;  // binds the script
  void InitStage3() override;  // joins the router and runs Init(Asset)
  void BindScript();
  void Activate();
  void SetProperties();

 private:
  GSRuntime::GSClass* CompileTempObjectClass();

  uint64_t m_serial;
  KorvexScriptContext* m_context;
  bool m_notReady = true;
  bool m_propertiesPending = false;
  TDBTagHandle m_pendingProperties;
  std::string m_source;
  std::string m_compileMessages;
  // The library compiled from the source text, given back to the machine
  // when the object no longer uses it.
  bool m_hasTempLibrary = false;
  uint32_t m_tempLibraryLow = 0, m_tempLibraryHigh = 0;
};

// The default class source: "CustomObject" derived from the base class,
// including the file. A base class or file name holding a double quote or a
// control character would change the program's text: it is refused (logged)
// and the default name used instead.
std::string DefaultClassSource(const char* baseClass, const char* scriptFile);

// The folder temporary object classes are compiled in (the installation's
// "cache" folder by default); tests point it elsewhere.
using TempObjectFolderFunction = Zun::FilePath (*)();
TempObjectFolderFunction SetTempObjectFolder(TempObjectFolderFunction folder);

// The signature of the method as cls has it: its own override, else the
// nearest base's ("$void@KorvexGameObject::Init(Asset)" names the Init a
// derived class wrote).
std::string ScriptMethodOverride(const GSRuntime::GSClass& cls, const char* signature);

// The live object of that serial, or null.
ScriptableObject* FindScriptableObject(uint64_t serial);

void AddKorvexGameObjectNatives();
