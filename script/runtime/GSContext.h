#pragma once
// A script context: one world in which scripts run. It holds, per library,
// the instances of the library's static classes, and tracks every script
// instance, string and array made in it so that it can sweep them all when
// it goes.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSTrackedObject.h"

namespace GSRuntime {

class GSClass;
class GSLibrary;
class GSGameObject;
class GSObject;
class GSRouter;
class GSStack;
struct GSScriptInstance;
struct Slot;

class GSContext {
 public:
  struct GSLibraryContext {
    explicit GSLibraryContext(GSLibrary& owner);
    ~GSLibraryContext();  // releases the static instances, last first
    GSLibraryContext(const GSLibraryContext&) = delete;
    GSLibraryContext& operator=(const GSLibraryContext&) = delete;
    GSLibrary* library;
    std::vector<GSObject*> statics;  // one per class of the library
  };

  GSContext();
  virtual ~GSContext();
  GSContext(const GSContext&) = delete;
  GSContext& operator=(const GSContext&) = delete;

  // The entry of the library, made on first request.
  GSLibraryContext& GetLibraryContext(GSLibrary& library);
  // Every context drops its entry of the library (which holds no static
  // instance any more), before the library goes.
  static void ForgetLibrary(const GSLibrary& library);
  GSTrackedRegistry& Tracked() { return m_tracked; }
  // The context's router, made on first request; null until then.
  GSRouter* Router() const { return m_router.get(); }
  GSRouter& CreateRouter();

  // Natives of the script class "Router".
  void GetGameObjectById(GSStack& stack);
  void GetForeignGameObject(GSStack& stack);
  void GetGameObjectByName(GSStack& stack);
  void RouterInfo(GSStack& stack);
  void RouterPostMessage(GSStack& stack);

  // Whether references made in this context may be stored in objects of
  // other contexts.
  bool acceptsForeignReferences = false;
  // Bytes its arrays and strings hold (array elements by their slots,
  // strings by their text), as each last counted them.
  uint64_t liveBytes = 0;

  // The member block of the static class's instance in this context, made
  // on first request as GetStaticClassInstance makes it, and the instance it
  // belongs to; null when there is none.
  Slot* StaticClassBlock(const GSClass& cls, GSScriptInstance*& instance) {
    const StaticBlock& cached = m_staticBlocks[(reinterpret_cast<uintptr_t>(&cls) / alignof(GSClass)) % kStaticBlocks];
    instance = cached.instance;
    if (cached.cls == &cls && cached.generation == g_libraryGeneration && cached.object->ScriptInstance() == instance)
      return cached.block;
    return FindStaticClassBlock(cls, instance);
  }

 private:
  // A script reaches a static class's instance on every use of the class:
  // the last few found, each good while no library has come or gone and
  // its object keeps the same instance.
  struct StaticBlock {
    const GSClass* cls = nullptr;
    GSObject* object = nullptr;
    GSScriptInstance* instance = nullptr;
    Slot* block = nullptr;
    uint64_t generation = 0;
  };
  static constexpr size_t kStaticBlocks = 8;
  StaticBlock m_staticBlocks[kStaticBlocks];
  Slot* FindStaticClassBlock(const GSClass& cls, GSScriptInstance*& instance);

  std::unordered_map<uint64_t, std::unique_ptr<GSLibraryContext>> m_libraries;
  std::unique_ptr<GSRouter> m_router;
  GSTrackedRegistry m_tracked;
};

// The live contexts in the order they were made.
const std::vector<GSContext*>& LiveScriptContexts();

// The instance of a static class in the context, made on first request;
// null for a class that is not static or cannot be constructed (logged, and
// tried again next time).
GSObject* GetStaticClassInstance(GSContext* context, const GSClass& cls);

// The core classes of "gs.gsl"; null when that library or the class is
// missing.
GSClass* GetGameObjectClass();
GSClass* GetMessageClass();

// The game object of that id in the first live context whose router shows
// its objects to others; objects of secured classes only when asked for.
GSGameObject* FindForeignGameObject(int32_t id, bool includeSecured);

// Binds the runtime's own natives ("GSObject" ones).
void AddObjectNatives();
// Binds the natives of "Router".
void AddRouterNatives();

}  // namespace GSRuntime
