/*
 * Registers the first OS object made as the program-wide instance and decides at Init whether the
 * requested renderer can be started. The instance pointer and the count of test faults are atomics
 * shared by the whole process.
 */
#include "platform/zun/kernel/OS.h"

#include <atomic>
#include <cstring>
#include <strings.h>

namespace Zun {

namespace {

std::atomic<OS*> g_instance{nullptr};
std::atomic<uint32_t> g_initFaults{0};

// Renderers the engine can start here, by the name "-render=" gives.
bool IsKnownRenderer(const char* name) { return strcasecmp(name, "OpenGL") == 0; }

}  // namespace

OS::OS(const char* applicationName, const char* optionText, void*, void*)
    : m_name(applicationName ? applicationName : ""), m_options(optionText ? optionText : "") {
  OS* none = nullptr;
  // Takes the place only when it is empty; a later object leaves the first one registered.
  g_instance.compare_exchange_strong(none, this);
}

OS::~OS() {
  OS* self = this;
  // Clears the place only if this object holds it.
  g_instance.compare_exchange_strong(self, nullptr);
}

OS* OS::Instance() { return g_instance.load(); }

bool OS::UsesNullRenderer() const { return m_options.Get("NullRender"); }

bool OS::Init() {
  uint32_t faults = g_initFaults.load();
  // A failed exchange reloads faults, so the loop ends either at zero or with one fault used up.
  // On success faults keeps the count from before the decrement, which is why the test below sees
  // it as pending even when it was the last.
  while (faults > 0 && !g_initFaults.compare_exchange_weak(faults, faults - 1)) {
  }
  if (faults > 0) return false;
  if (!UsesNullRenderer()) {
    String renderer;
    Options copy(m_options);
    if (copy.Get("render", renderer) && !IsKnownRenderer(renderer.c_str())) return false;
  }
  m_initialised = true;
  return true;
}

void OS::SetInitFaultsForTesting(uint32_t count) { g_initFaults.store(count); }

}  // namespace Zun
