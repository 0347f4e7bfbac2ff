/*
 * Keeps a process-wide table from plug-in names to factories, and supplies the parts of a plug-in
 * that do not depend on its format. The table is reached under its lock, while instances live by
 * their own reference count. The block calls turn raw pointers into spans and pass them to the
 * plug-in's virtual methods.
 */
#include "platform/zun/kernel/Compress.h"

#include <map>
#include <string>

#include "platform/zun/standard/CriticalSection.h"
#include "platform/zun/standard/SingleLock.h"

namespace Zun {

namespace {

struct Registry {
  CriticalSection lock;
  std::map<std::string, Compress::Factory> factories;
};

// Made on first use and never destroyed, so plug-ins may be created and
// released at any point of process exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

bool Compress::Register(const char* name, Factory factory) {
  if (name == nullptr || name[0] == '\0' || factory == nullptr) return false;
  Registry& registry = TheRegistry();
  SingleLock hold(&registry.lock, true);
  registry.factories[name] = factory;
  return true;
}

Compress* Compress::Create(const char* name) {
  if (name == nullptr) return nullptr;
  // Copied out under the lock and called after it is released, so a slow factory does not hold up
  // other users of the table.
  Factory factory = nullptr;
  {
    Registry& registry = TheRegistry();
    SingleLock hold(&registry.lock, true);
    auto found = registry.factories.find(name);
    if (found == registry.factories.end()) return nullptr;
    factory = found->second;
  }
  return factory();
}

void Compress::ResetRegistry() {
  Registry& registry = TheRegistry();
  SingleLock hold(&registry.lock, true);
  registry.factories.clear();
}

void Compress::Release() {
  if (m_references.Decrement() == 0) delete this;
}

size_t Compress::CompressBlock(void* dest, size_t capacity, const void* src, size_t size, int level) {
  // A null pointer is accepted only with a size of zero, so that no span covers memory that is not
  // there.
  if ((dest == nullptr && capacity != 0) || (src == nullptr && size != 0)) return 0;
  size_t written = 0;
  std::span<uint8_t> out(static_cast<uint8_t*>(dest), capacity);
  std::span<const uint8_t> in(static_cast<const uint8_t*>(src), size);
  return CompressData(out, in, level, written) ? written : 0;
}

size_t Compress::DecompressBlock(void* dest, size_t capacity, const void* src, size_t size) {
  if ((dest == nullptr && capacity != 0) || (src == nullptr && size != 0)) return 0;
  size_t produced = 0;
  std::span<uint8_t> out(static_cast<uint8_t*>(dest), capacity);
  std::span<const uint8_t> in(static_cast<const uint8_t*>(src), size);
  return DecompressData(out, in, produced) ? produced : 0;
}

bool Compress::DecompressData(Sink& dest, std::span<const uint8_t> src, size_t limit, size_t& produced) {
  produced = 0;
  std::vector<uint8_t> whole;
  // The limit is enforced here, before dest sees a byte, so a damaged or oversized block leaves
  // dest untouched in this form.
  if (!DecompressData(whole, src, limit)) return false;
  // An empty result succeeds without calling Put. When Put refuses, produced stays 0.
  if (!whole.empty() && !dest.Put(whole.data(), whole.size())) return false;
  produced = whole.size();
  return true;
}

}  // namespace Zun
