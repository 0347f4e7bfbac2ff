#include "plugins/NativeInterfacePlugins.h"

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/standard/Mutex.h"
#include "platform/zun/standard/SingleLock.h"
#include "plugins/NativeInterfaceLibrary.h"

namespace {

Zun::Mutex& PluginLock() {
  static Zun::Mutex lock;
  return lock;
}

// The name comes from a script: it must not reach outside the folder.
bool AcceptablePluginName(const char* name) {
  if (!name || !*name) return false;
  return !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

std::atomic<uint32_t> g_countedTotal{0};
// The size sits just before the usable bytes, in a header wide enough to
// keep them aligned for any type.
constexpr size_t kCountedHeader = alignof(std::max_align_t);

}  // namespace

KNIObject LoadNativeInterfacePlugin(NativeInterfaceRecord* context, const char* name) {
  Zun::SingleLock lock(&PluginLock(), true);
  if (!AcceptablePluginName(name)) {
    LogMessage("Native plug-in name \"%s\" refused", name ? name : "");
    return nullptr;
  }
  // The interface first, so the plug-in finds the program's copy of it.
  const NativeInterfaceFunctions* kni = NativeInterface();
  if (!kni) return nullptr;
  // By its full path: the system's library search never takes part.
  Zun::FilePath path = GetPluginsFolderPath();
  path.AddPath((std::string(name) + ".so").c_str());
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  const auto entry = reinterpret_cast<KNIEntryPointFunction>(dlsym(library, "KNIEntryPoint"));
  KNIObject object = entry ? entry(context) : nullptr;
  if (!object) {
    dlclose(library);
    return nullptr;
  }
  KNIObject init = kni->allocString("Init");
  kni->release(kni->callLibraryFunction(object, init, nullptr));
  kni->release(init);
  return object;
}

void ReleaseNativeInterfaceObjects(NativeInterfaceRecord* context) {
  Zun::SingleLock lock(&PluginLock(), true);
  if (!context || (!context->first && !context->second)) return;
  // Objects of the interface exist only once it is open.
  if (const NativeInterfaceFunctions* kni = NativeInterface()) {
    kni->release(context->second);
    kni->release(context->first);
  }
  context->second = nullptr;
  context->first = nullptr;
}

void* AllocCountedNative(uint32_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(kCountedHeader + size));
  if (!block) return nullptr;
  std::memcpy(block + kCountedHeader - sizeof size, &size, sizeof size);
  g_countedTotal.fetch_add(size);
  return block + kCountedHeader;
}

void FreeCountedNative(void* pointer) {
  if (!pointer) return;
  unsigned char* block = static_cast<unsigned char*>(pointer) - kCountedHeader;
  uint32_t size = 0;
  std::memcpy(&size, block + kCountedHeader - sizeof size, sizeof size);
  g_countedTotal.fetch_sub(size);
  std::free(block);
}

uint32_t CountedNativeTotal() { return g_countedTotal.load(); }
