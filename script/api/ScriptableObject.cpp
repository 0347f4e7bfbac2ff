/*
 * Gives a game object its script behaviour and renews it when its source text changes. Control
 * runs from the queueing in the constructor to BindScript, which gets a class and makes the
 * instance, and then to Activate, which enters the router, runs Init and delivers waiting
 * properties; Rebind repeats both halves. The class comes from the asset or from text compiled
 * into a temporary library, which belongs to one object and must outlive the instance bound to it.
 * A process-wide map from serial to object lets others name an object without holding its address.
 */
#include "script/api/ScriptableObject.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADSpecCache.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TStream.h"
#include "platform/zun/standard/File.h"
#include "script/api/GSOAsset.h"
#include "script/api/GSOKUID.h"
#include "script/api/GSOSecurityToken.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/KorvexScriptContext.h"
#include "script/api/KorvexSpecScripts.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/compiler/CompilerDriver.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/runtime/GSArray.h"
#include "script/runtime/GSInterpreter.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"

namespace {

constexpr const char* kTempClassName = "CustomObject";
constexpr const char* kInitSignature = "$void@KorvexGameObject::Init(Asset)";
constexpr const char* kSetPropertiesSignature = "$void@PropertyObject::SetProperties(Soup)";

// Incremented before use, so the first object gets serial 1 and 0 is free to mean "no issuer", as
// ValidateByKUID takes it.
uint64_t g_lastSerial = 0;
uint32_t g_tempCounter = 0;

std::map<uint64_t, ScriptableObject*>& Registry() {
  // A function-local static is built on first use, so an object constructed during another file's
  // static initialisation still finds the map ready.
  static std::map<uint64_t, ScriptableObject*> registry;
  return registry;
}

Zun::FilePath InstallationCacheFolder() { return GetCacheFolderPath(); }
TempObjectFolderFunction g_tempFolder = InstallationCacheFolder;

GSRuntime::GSArray* ArrayParam(GSRuntime::GSStack& stack, int n) { return GSRuntime::ArrayOf(stack.Param(n).Ref()); }

// The reference a script receives for the object's instance (the object's
// own count is the caller's to hand over).
uint64_t InstanceReference(GSRuntime::GSObject* object) {
  GSRuntime::GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
  return instance ? GSRuntime::ReferenceTo(GSRuntime::GSScriptInstanceGetClassData(instance, instance->cls)) : 0;
}

// Runs a one-argument script method, handing the argument's reference over;
// a class without the method drops it here.
bool RunWithObject(ScriptableObject& object, const char* signature, uint64_t argument) {
  const GSRuntime::GSScriptInstance* instance = object.ScriptInstance();
  const GSRuntime::GSClass* foundIn = nullptr;
  uint32_t offset = 0;
  int index = -1;
  // The signature names the class that declares the method; this turns it into the form the
  // object's own class or a base has before the lookup.
  const std::string name = instance && instance->cls ? ScriptMethodOverride(*instance->cls, signature) : signature;
  if (!instance || !instance->cls ||
      !instance->cls->FindFunctionInClassOrBases(name.c_str(), foundIn, offset, index)) {
    // The caller has given its reference away, so each path must pass it to the script or release
    // it here, or the argument would leak.
    GSRuntime::ReleaseReference(argument);
    return false;
  }
  const GSRuntime::Slot slot = GSRuntime::Slot::Ref(argument);
  return GSRuntime::RunScriptFunction(object, name.c_str(), std::span<const GSRuntime::Slot>(&slot, 1), nullptr);
}

// A name pasted into the default source between double quotes or as a
// class name: a quote or a control character would end the string or the
// line and let the rest be read as program text.
bool IsPlainSourceName(const char* name) {
  // Bytes are read as unsigned so that those from 0x80 up, as in UTF-8 names, do not turn negative
  // and fail the control character test.
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
    if (*c == '"' || *c < 0x20 || *c == 0x7F) return false;
  return true;
}

const char* CheckedName(const char* name, const char* fallback, const char* what) {
  // A missing name takes the fallback silently; only a refused one is logged. The fallback may be
  // null, which DefaultClassSource uses to keep its own default file name.
  if (!name || !*name) return fallback;
  if (IsPlainSourceName(name)) return name;
  LogMessage("ScriptableObject::GetClassSource> refused %s name with a quote or control character", what);
  return fallback;
}

// Deletes the temporary files of one compile however it ends.
struct TempFiles {
  Zun::FilePath source;
  Zun::FilePath library;
  ~TempFiles() {
    // Either file may be missing when the write or the compile failed.
    if (Zun::File::Exists(library)) Zun::File::Unlink(library);
    if (Zun::File::Exists(source)) Zun::File::Unlink(source);
  }
};

bool WriteText(const Zun::FilePath& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // The close runs even after a short write, and its result counts because buffered bytes may
  // reach the disk, and fail, only there.
  return std::fclose(file) == 0 && written;
}

}  // namespace

// The signature of the method as the object's class has it: its own
// override, else the nearest base's ("$void@KorvexGameObject::Init(Asset)"
// runs the Init a derived class wrote).
std::string ScriptMethodOverride(const GSRuntime::GSClass& cls, const char* signature) {
  // "$void@KorvexGameObject::Init(Asset)" is split into "$void@" and "::Init(Asset)"; with the
  // class name CustomObject between them it becomes "$void@CustomObject::Init(Asset)". A signature
  // without '@' and a later "::" comes back unchanged.
  const char* at = std::strchr(signature, '@');
  const char* scope = at ? std::strstr(at, "::") : nullptr;
  if (!scope) return signature;
  const std::string result(signature, static_cast<size_t>(at - signature + 1));
  const auto in = [&](const GSRuntime::GSClass& c) { return result + c.name + scope; };
  if (cls.FindFunction(in(cls).c_str()) >= 0) return in(cls);
  // Bases are tried in the order of the class record and the first hit wins. Without a hit the
  // original signature is returned, and the caller's own lookup decides.
  for (size_t i = 0; i < cls.record->bases.size(); ++i)
    if (const GSRuntime::GSClass* base = cls.Base(i); base && base->FindFunction(in(*base).c_str()) >= 0)
      return in(*base);
  return signature;
}

std::string DefaultClassSource(const char* baseClass, const char* scriptFile) {
  std::string file = "gs.gs";
  if (const char* checked = CheckedName(scriptFile, nullptr, "script file")) {
    std::filesystem::path path(checked);
    // The extension is replaced or added: "engine.gse" and "engine" both become "engine.gs".
    path.replace_extension("gs");
    file = path.string();
  }
  // Over plain GameObject, which has no Init(Asset), the default's
  // inherited call would not compile; the tool's own game object class has
  // one, and it is what the object runs Init through.
  const std::string base = CheckedName(baseClass, "KorvexGameObject", "script base class");
  std::string text = "include \"Korvex.gs\"\n\ninclude \"";
  text += file;
  text += "\"\n\nclass ";
  text += kTempClassName;
  text += " isclass ";
  text += base;
  text += "\n{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n";
  return text;
}

TempObjectFolderFunction SetTempObjectFolder(TempObjectFolderFunction folder) {
  const TempObjectFolderFunction previous = g_tempFolder;
  // Null puts the default folder back, so g_tempFolder can be called without a test.
  g_tempFolder = folder ? folder : InstallationCacheFolder;
  return previous;
}

ScriptableObject::ScriptableObject(KorvexScriptContext* context) : m_serial(++g_lastSerial), m_context(context) {
  Registry()[m_serial] = this;
  // The script cannot be bound here: GetAssetSpec is virtual, and during this constructor it still
  // gives the base version's null.
  if (m_context) DelayedInitClient::Queue(*m_context);
}

ScriptableObject::~ScriptableObject() {
  // No script is called while the object goes; the game object's own
  // tear-down ends its threads, leaves the router and lets the instance go.
  m_notReady = true;
  // Leaving the queue keeps a later stage from reaching a destroyed object, and erasing the serial
  // makes FindScriptableObject return null for it.
  Unqueue();
  Registry().erase(m_serial);
  if (m_hasTempLibrary) {
    // The class compiled for this object goes with it: its threads and its
    // instance go here rather than in the game object's tear-down, so that
    // nothing of the object holds the library any more.
    ClearThreads();
    if (GSRuntime::GSRouter* router = GetRouter()) router->RemoveNode(*this);
    BindScriptInstance(nullptr, nullptr);
    // This comes last because the instance and its threads use a class that lives in this library.
    GSRuntime::GetGSMachine().DiscardTemporaryLibrary(GSRuntime::LibraryId{m_tempLibraryLow, m_tempLibraryHigh});
  }
}

KUID ScriptableObject::GetAssetKUID() const {
  const KorvexBaseSpec* spec = GetAssetSpec();
  return spec ? spec->Kuid() : kNullKUID;
}

ScriptableObject* FindScriptableObject(uint64_t serial) {
  const auto it = Registry().find(serial);
  return it == Registry().end() ? nullptr : it->second;
}

std::string ScriptableObject::GetClassSource() const {
  if (!m_source.empty()) return m_source;
  const KorvexBaseSpec* spec = GetAssetSpec();
  if (!spec) return DefaultClassSource(nullptr, nullptr);
  return DefaultClassSource(spec->ScriptBaseClass().c_str(), spec->ScriptFile().c_str());
}

void ScriptableObject::SetSourceText(const std::string& text) {
  m_source = text;
  // For an object past its last stage, this call compiles the new text and runs Init before it
  // returns. An empty text takes the object back to its asset's class.
  if (m_flags & kStage3Done) Rebind();
}

void ScriptableObject::WriteSourceText(TStream& stream) const { stream.WriteString(Zun::String(m_source.c_str())); }

void ScriptableObject::ReadSourceText(TStream& stream) {
  Zun::String text;
  stream.ReadString(text);
  // Going through the setter means that reading into an object that is already running rebinds it.
  SetSourceText(text.c_str());
}

void ScriptableObject::SetPendingProperties(const TDBTagHandle& soup) {
  // The soup is only stored here, and a second call before delivery replaces it. Activate hands it
  // over after Init has run.
  m_pendingProperties = soup;
  m_propertiesPending = true;
}

// With a source text this is no plain getter: each call discards the object's previous temporary
// library and compiles again, so a class pointer from an earlier call must not be used any more. A
// failed compile gives null and does not fall back to the asset's class.
GSRuntime::GSClass* ScriptableObject::GetScriptClass() {
  if (!m_source.empty()) return CompileTempObjectClass();
  KorvexBaseSpec* spec = GetAssetSpec();
  return spec ? GetGSClass(*spec) : nullptr;
}

// The temporary files carry the process id and a counter: two tool
// processes compiling objects at once never read each other's source, and
// the library is found by its id, never by its file name.
GSRuntime::GSClass* ScriptableObject::CompileTempObjectClass() {
  m_compileMessages.clear();
  GSRuntime::GSMachine& machine = GSRuntime::GetGSMachine();
  if (m_hasTempLibrary) machine.DiscardTemporaryLibrary(GSRuntime::LibraryId{m_tempLibraryLow, m_tempLibraryHigh});
  // Cleared before the early returns below, so that after a failed compile the destructor does not
  // discard the same library id a second time.
  m_hasTempLibrary = false;
  machine.DropUnusedTemporaryLibraries();
  Zun::FilePath folder = g_tempFolder();
  if (folder.IsEmpty()) {
    LogMessage("ScriptableObject::CompileTempObjectClass> no cache folder to compile in");
    return nullptr;
  }
  folder.AddSlash();
  Zun::File::Md(folder);
  char base[64];
  // With process id 1234 and the counter at 7, the files are temp_object_1234_7.gs and
  // temp_object_1234_7.gsl.
  std::snprintf(base, sizeof base, "temp_object_%ld_%u", static_cast<long>(getpid()), ++g_tempCounter);
  const std::string libraryName = std::string(base) + ".gsl";
  // Declared before anything is written, so that the return after a failed write also removes what
  // was left on disk.
  TempFiles files;
  files.source = folder;
  files.source.AddPath((std::string(base) + ".gs").c_str());
  files.library = folder;
  files.library.AddPath(libraryName.c_str());
  if (!WriteText(files.source, m_source)) {
    LogMessage("ScriptableObject::CompileTempObjectClass> unable to write '%s'", files.source.c_str());
    return nullptr;
  }

  const KorvexBaseSpec* spec = GetAssetSpec();
  // The temporary folder leads the include list; the asset's folder, when there is an asset, lets
  // the text include the asset's own scripts. The list lasts until this function returns, which
  // covers the compile.
  const ScriptIncludeListScope includes(spec, spec ? Zun::FilePath(spec->Folder().c_str()) : Zun::FilePath(), folder);
  GSCompiler::CompilerMessageList messages;
  const int32_t errors = CompileScriptToFile(files.source.c_str(), files.library.c_str(), &messages);
  // Messages are drained before the error count is tested, so CompileMessages has them after a
  // failed compile too. Messages "a" and "b" are kept as "a\rb", with no separator at the end.
  while (const char* text = GSCompiler::TakeCompilerMessage(messages)) {
    if (!m_compileMessages.empty()) m_compileMessages += "\r";
    m_compileMessages += text;
  }
  if (errors != 0) return nullptr;
  // Loading has to happen while the TempFiles object is alive, since leaving the function deletes
  // the compiled file.
  GSRuntime::GSLibrary* library = machine.LoadTemporaryLibrary(folder.c_str(), libraryName.c_str());
  if (!library) return nullptr;
  m_hasTempLibrary = true;
  // The id is recorded before the class is looked up, so the library is still given back later if
  // it lacks the expected class.
  m_tempLibraryLow = library->IdLow();
  m_tempLibraryHigh = library->IdHigh();
  // A source text must therefore name its class CustomObject, as the default source does.
  return library->FindClass(kTempClassName);
}

void ScriptableObject::InitStage2() {
  BindScript();
  DelayedInitClient::InitStage2();
}

void ScriptableObject::InitStage3() {
  Activate();
  DelayedInitClient::InitStage3();
}

void ScriptableObject::BindScript() {
  // Stays set until an instance is really bound: after a refused class, a failed compile or a
  // failed binding, Activate skips the router and Init.
  m_notReady = true;
  GSRuntime::GSClass* cls = GetScriptClass();
  if (!AcceptScriptClass(cls)) return;
  const GSRuntime::GSScriptInstance* instance = ScriptInstance();
  // An instance of another class has to go first, because the next line binds only when there is
  // none. One already of this class is kept.
  if (instance && instance->cls != cls) BindScriptInstance(nullptr, nullptr);
  if (!ScriptInstance()) BindScriptInstance(cls, m_context);
  if (ScriptInstance()) m_notReady = false;
}

void ScriptableObject::Activate() {
  if (!m_notReady && m_context) {
    // The object is already a node of the router when its Init runs.
    m_context->CreateRouter().AddNode(*this);
    GSOAsset* asset = GetAssetObject(m_context, GetAssetKUID());
    // Properties follow only an Init that ran. When RunWithObject gives false, for instance
    // because the class has no Init(Asset), they stay pending for the next Activate.
    if (RunWithObject(*this, kInitSignature, InstanceReference(asset)) && m_propertiesPending) SetProperties();
  }
  // Reached with or without a bound script.
  Step(0.0f);
}

void ScriptableObject::SetProperties() {
  if (!m_notReady) {
    // A soup that cannot be bound is deleted, and the script then receives a null reference.
    GSOSoup* soup = KeepIfBound(new GSOSoup(m_context, m_pendingProperties, true));
    RunWithObject(*this, kSetPropertiesSignature, InstanceReference(soup));
  }
  // Cleared even when no script took the soup, so that one soup is handed over at most once.
  m_pendingProperties = TDBTagHandle();
  m_propertiesPending = false;
}

void ScriptableObject::Rebind() {
  // The old instance goes before BindScript runs, because that may discard the temporary library
  // holding its class. The router is left as well, since Activate adds the node again.
  BindScriptInstance(nullptr, nullptr);
  if (GSRuntime::GSRouter* router = GetRouter()) router->RemoveNode(*this);
  BindScript();
  Activate();
}

// Every native below gives the caller nothing (null, false) when the object
// has no asset: tokens are grants between assets.

// "$SecurityToken@KorvexGameObject::IssueSecurityToken(KUID,string[])"
void ScriptableObject::IssueSecurityToken(GSRuntime::GSStack& stack) {
  if (!GetAssetSpec()) return;
  GSOKUID* owner = nullptr;
  // Parameters count from 1 in signature order: here the KUID is 1 and the string array 2, while
  // the overload with a leading token shifts both by one.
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
  // The issuer is the very object passed in, named by its serial, and the right is checked for
  // this object's own asset.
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
  // Here the script names only an asset, so the token is searched for an issuer belonging to it. A
  // result of 0 means there is none, and the answer is false without checking the right.
  const uint64_t issuer = GSOSecurityToken::FindIssuerOfAsset(*token, issuerAsset->Kuid());
  stack.PushInt(issuer && GSOSecurityToken::IsRightGranted(*token, issuer, right, GetAssetKUID()) ? 1 : 0);
}

void AddKorvexGameObjectNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<ScriptableObject>;
  const char* const kClass = "KorvexGameObject";
  // The signature string, not the C++ name, ties a method to its script declaration.
  // IssueSecurityToken and Validate each have two overloads told apart only by their parameter
  // lists, so a changed parameter must be changed in the string and in the Param numbers the
  // method reads.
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
