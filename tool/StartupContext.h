#pragma once

#include <cstdint>

namespace Zun {
class ResourceSystem;
class RenderKernel;
class OS;
}  // namespace Zun

// The engine objects start-up makes, owned by main and handed to start-up,
// to every command and to shut-down. Six words in the original; the engine
// objects are pointers here.
struct StartupContext {
  Zun::ResourceSystem* resourceSystem = nullptr;  // word 0
  Zun::RenderKernel* renderKernel = nullptr;      // word 1
  uint32_t word2 = 0;
  uint32_t word3 = 0;
  Zun::OS* os = nullptr;  // word 4
  uint32_t word5 = 0;
};
