#pragma once
// How a mesh's geometry chunks are to be built (MeshConfig): five settings,
// each a value and whether it was given at all. A resource hands its record
// to every definition it creates; nothing in the program sets them yet, so
// every setting stays absent unless a caller gives one.

#include <cstdint>

namespace Zun {

struct MeshConfig {
  struct Setting {
    uint8_t value = 0;
    uint8_t present = 0;
    void Set(bool v) { value = v ? 1 : 0, present = 1; }
    bool IsTrue() const { return present && value; }
  };

  Setting SoftwareLighting;                 // true: lighting computed in software
  Setting SoftwareAnimation;                // true: never skin in hardware
  Setting DynamicVertex;                    // the vertex-buffer mode (0 static, 1 dynamic); absent: default
  Setting DynamicIndex;                     // the index-buffer mode; absent: default
  Setting HardwareAnimationFloatPrecision;  // true: float blend weights for hardware skinning
};

}  // namespace Zun
