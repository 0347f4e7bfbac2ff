/*
 * Keeps the list of live script contexts and, for a context, its static class instances, its
 * router and its tracked objects. Static instances are made on demand by GetStaticClassInstance
 * and kept in a table per library, with a small cache of their member blocks in front. The Router
 * natives take their arguments from the script stack, look nodes up through the context's router
 * and push a counted reference or null. Searches across contexts walk the shared list in creation
 * order.
 */
#include "script/runtime/GSContext.h"

#include <algorithm>
#include <cmath>

#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {
namespace {

constexpr uint32_t kClassStatic = 4;
constexpr uint32_t kClassSecured = 256;

// A function's static is built on first use, so a context made during static initialisation still
// finds the list ready.
std::vector<GSContext*>& Registry() {
  static std::vector<GSContext*> contexts;
  return contexts;
}

// The high half fills the upper 32 bits: high 1 and low 2 give 0x100000002.
uint64_t IdOf(const GSLibrary& library) { return uint64_t(library.IdHigh()) << 32 | library.IdLow(); }

GSClass* CoreClass(const char* name) {
  GSLibrary* core = GetGSMachine().GetLibraryByName("gs.gsl");
  return core ? core->FindClass(name) : nullptr;
}

// "$string@GSObject::GetGSClassName()"
void GetGSClassName(GSContext* context, GSStack& stack) {
  const uint64_t me = stack.Param(0).Ref();
  const GSScriptInstance* instance = me ? InstanceOf(me) : nullptr;
  const char* name = instance && instance->cls ? instance->cls->name : "void";
  stack.PushRef((new GSString(context, name))->Reference());
}

// The game object of the node when its script instance is of a class the
// caller may see.
GSGameObject* VisibleGameObject(GSNode* node, bool includeSecured) {
  GSGameObject* object = AsGameObject(node);
  const GSScriptInstance* instance = object ? object->ScriptInstance() : nullptr;
  if (!instance || !instance->cls) return nullptr;
  if (!includeSecured && (instance->cls->record->flags & kClassSecured)) return nullptr;
  return object;
}

// Pushes a counted reference to the object's "GameObject" block, or null.
void PushGameObject(GSStack& stack, GSGameObject* object) {
  Slot* block = object ? GSScriptInstanceGetClassData(object->ScriptInstance(), GetGameObjectClass()) : nullptr;
  const uint64_t ref = ReferenceTo(block);
  AddReference(ref);
  stack.PushRef(ref);
}

}  // namespace

// A class's position in Classes() is also its index in statics, and null marks an instance not
// made yet.
GSContext::GSLibraryContext::GSLibraryContext(GSLibrary& owner)
    : library(&owner), statics(owner.Classes().size(), nullptr) {}

GSContext::GSLibraryContext::~GSLibraryContext() {
  for (size_t i = statics.size(); i-- > 0;) {
    GSObject* object = statics[i];
    // Cleared before the release, so that nothing run by it finds the dying object in the table.
    statics[i] = nullptr;
    // An object bound to a script instance goes by giving up its reference; one without an
    // instance has no count to give up and is deleted directly.
    if (object && object->ScriptInstance()) ReleaseGSObjectReference(object->ScriptInstance());
    else delete object;
  }
}

GSContext::GSContext() : m_tracked(this) { Registry().push_back(this); }

GSContext::~GSContext() {
  // The order matters: static instances go while the router and the registry entry still exist,
  // and Done runs while Router() still returns the router. The sweep comes last but inside the
  // body, when members such as liveBytes, which arrays update as they empty, are still alive.
  m_libraries.clear();
  if (m_router) {
    m_router->Done();
    m_router.reset();
  }
  auto& contexts = Registry();
  contexts.erase(std::remove(contexts.begin(), contexts.end(), this), contexts.end());
  m_tracked.Sweep();
}

GSContext::GSLibraryContext& GSContext::GetLibraryContext(GSLibrary& library) {
  std::unique_ptr<GSLibraryContext>& entry = m_libraries[IdOf(library)];
  if (!entry) entry = std::make_unique<GSLibraryContext>(library);
  return *entry;
}

void GSContext::ForgetLibrary(const GSLibrary& library) {
  for (GSContext* context : Registry()) {
    const auto it = context->m_libraries.find(IdOf(library));
    // The id alone does not decide: an entry made for another library object with the same id
    // stays.
    if (it != context->m_libraries.end() && it->second->library == &library) context->m_libraries.erase(it);
  }
}

GSRouter& GSContext::CreateRouter() {
  if (!m_router) m_router = std::make_unique<GSRouter>();
  return *m_router;
}

void GSContext::GetGameObjectById(GSStack& stack) {
  // Param(0) is the Router object the script calls on, so the script's own arguments start at 1.
  GSNode* node = m_router ? m_router->FindNode(stack.Param(1).I32()) : nullptr;
  PushGameObject(stack, VisibleGameObject(node, false));
}

void GSContext::GetForeignGameObject(GSStack& stack) {
  PushGameObject(stack, FindForeignGameObject(stack.Param(1).I32(), false));
}

void GSContext::GetGameObjectByName(GSStack& stack) {
  const GSString* name = StringOf(stack.Param(1).Ref());
  GSNode* node = m_router && name ? m_router->FindNode(name->text.c_str()) : nullptr;
  PushGameObject(stack, VisibleGameObject(node, false));
}

void GSContext::RouterInfo(GSStack& /*stack*/) {
  if (m_router) m_router->Info();
}

void GSContext::RouterPostMessage(GSStack& stack) {
  const GSString* major = StringOf(stack.Param(3).Ref());
  const GSString* minor = StringOf(stack.Param(4).Ref());
  if (!m_router || !major || !minor) return;
  // Seconds become milliseconds rounded to the nearest: 0.25 gives floor(250.5), which is 250.
  const double ms = std::floor(double(stack.Param(5).F32()) * 1000.0 + 0.5);
  // Negative and NaN delays become 0 and long ones stop at kTimeMask, so the cast stays in range
  // and the delay cannot spill into the flag bits it is combined with below.
  const uint32_t delay = ms > 0.0 ? (ms < double(GSMessage::kTimeMask) ? static_cast<uint32_t>(ms) : GSMessage::kTimeMask) : 0;
  GSMessageRef message(new GSMessage(m_router->Intern(major->text.c_str()), m_router->Intern(minor->text.c_str()),
                                     stack.Param(1).I32(), stack.Param(2).I32(), GSMessage::kFromNode | delay));
  m_router->PostMessage(*message.get());
}

GSGameObject* FindForeignGameObject(int32_t id, bool includeSecured) {
  for (GSContext* context : Registry()) {
    GSRouter* router = context->Router();
    // includeSecured lifts two limits at once: routers kept out of foreign searches are looked at,
    // and secured classes are let through below.
    if (!router || (!includeSecured && router->excludeFromForeignSearch)) continue;
    // A node that is missing or hidden in one context does not end the search; a later context may
    // have a visible one with the same id.
    if (GSGameObject* object = VisibleGameObject(router->FindNode(id), includeSecured)) return object;
  }
  return nullptr;
}

const std::vector<GSContext*>& LiveScriptContexts() { return Registry(); }

GSObject* GetStaticClassInstance(GSContext* context, const GSClass& cls) {
  if (!context || !(cls.record->flags & kClassStatic)) return nullptr;
  GSContext::GSLibraryContext& entry = context->GetLibraryContext(*cls.library);
  const auto& classes = cls.library->Classes();
  const auto at = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return c.get() == &cls; });
  const size_t index = static_cast<size_t>(at - classes.begin());
  // Covers a class not found in its library, where index equals the class count, and a table sized
  // before the class was added: with 3 entries, index 3 yields null.
  if (index >= entry.statics.size()) return nullptr;
  if (entry.statics[index]) return entry.statics[index];
  auto* object = new GSObject;
  // The object enters the table after binding succeeds, so a failure leaves the entry null for the
  // next request.
  if (!object->BindScriptInstance(&cls, context)) {
    delete object;
    ScriptLog("Could not construct static class %s for context", cls.name);
    return nullptr;
  }
  entry.statics[index] = object;
  return object;
}

Slot* GSContext::FindStaticClassBlock(const GSClass& cls, GSScriptInstance*& instance) {
  // The address picks one of eight entries, and dividing by the alignment drops low bits that are
  // the same for all classes. Quotients 3 and 11 share entry 3, where the later class replaces the
  // earlier.
  StaticBlock& cached = m_staticBlocks[(reinterpret_cast<uintptr_t>(&cls) / alignof(GSClass)) % kStaticBlocks];
  GSObject* object = GetStaticClassInstance(this, cls);
  instance = object ? object->ScriptInstance() : nullptr;
  Slot* block = instance ? GSScriptInstanceGetClassData(instance, &cls) : nullptr;
  // A failed lookup is not cached and leaves the entry as it was. The generation stored here makes
  // StaticClassBlock come back once a library has come or gone.
  if (block) cached = StaticBlock{&cls, object, instance, block, g_libraryGeneration};
  return block;
}

GSClass* GetGameObjectClass() { return CoreClass("GameObject"); }
GSClass* GetMessageClass() { return CoreClass("Message"); }

void AddObjectNatives() {
  BindNative<GSCNativeFunction>("GSObject", "$string@GSObject::GetGSClassName()", &GetGSClassName);
}

void AddRouterNatives() {
  using Node = GSCPPContextNativeFunction<GSContext>;
  // GetGameObject is bound twice, and the parameter list in the signature tells the lookup by id
  // from the one by name.
  BindNative<Node>("Router", "$GameObject@Router::GetGameObject(int)", &GSContext::GetGameObjectById);
  BindNative<Node>("Router", "$GameObject@Router::GetForeignGameObject(int)", &GSContext::GetForeignGameObject);
  BindNative<Node>("Router", "$GameObject@Router::GetGameObject(string)", &GSContext::GetGameObjectByName);
  BindNative<Node>("Router", "$void@Router::Info()", &GSContext::RouterInfo);
  BindNative<Node>("Router", "$void@Router::PostMessage(int,int,string,string,float)", &GSContext::RouterPostMessage);
}

}  // namespace GSRuntime
