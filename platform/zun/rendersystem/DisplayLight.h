#pragma once
// A light as the display draws with it (Zun::DisplayLight) and the short
// list of lights one chunk is drawn with (Zun::DisplayLightList, the
// engine's FastDynamicArray of at most kMaxLights pointers).

#include <cstdint>

namespace Zun {

struct DisplayLight {
  // The numbers materials read from a light.
  enum Type : uint32_t { kAmbient = 0, kPoint = 1, kSpot = 2, kParallel = 3 };
  uint32_t type = kParallel;
  float ambient[4] = {0, 0, 0, 1};
  float diffuse[4] = {1, 1, 1, 1};
  float specular[4] = {0, 0, 0, 1};
  float position[3] = {0, 0, 0};
  float direction[3] = {0, 0, 1};
  float angle = 0;   // spot cone, degrees
  float radius = 0;  // reach
};

class DisplayLightList {
 public:
  static constexpr uint32_t kMaxLights = 13;
  // False, list unchanged, once it is full.
  bool Add(const DisplayLight* light) {
    if (m_count >= kMaxLights) return false;
    m_lights[m_count++] = light;
    return true;
  }
  uint32_t Count() const { return m_count; }
  const DisplayLight* operator[](uint32_t i) const { return i < m_count ? m_lights[i] : nullptr; }
  void Clear() { m_count = 0; }

 private:
  const DisplayLight* m_lights[kMaxLights] = {};
  uint32_t m_count = 0;
};

}  // namespace Zun
