/*
 * Supplies the base behaviour for loadable resources: loading fails by default, completion marks
 * success, and the atomic load state answers readiness queries.
 */
#include "platform/zun/resource/Resource.h"

namespace Zun {

PString Resource::ConvertResourceName(const char* name) {
  FilePath path(name ? name : "");
  path.Normalize();
  return PString(path.c_str());
}

void Resource::Load(int& result, const FilePath&) { result = kFailed; }

void Resource::LoadTxt(int& result, const FilePath&) { result = kFailed; }

void Resource::LoadComplete(int& result) {
  SetLoadState(kLoaded);
  result = kLoaded;
}

// Not yet loaded (5) also answers true; a recorded failure answers false.
bool Resource::LoadAll() { return m_state.load(std::memory_order_acquire) != kFailed; }

int Resource::IsAllLoaded(int& result) {
  result = m_state.load(std::memory_order_acquire);
  return result;
}

void Resource::Unlock() {
  uint32_t locks = m_locks.load(std::memory_order_relaxed);
  // Stopping at zero keeps an extra Unlock from wrapping the count to a huge value.
  while (locks && !m_locks.compare_exchange_weak(locks, locks - 1, std::memory_order_acq_rel)) {
  }
}

}  // namespace Zun
