#pragma once
// The animation side of the engine's scene objects, as far as the asset
// checks use it: a skeleton modifier over a particle, an animator that
// adds animations to it, the modifier an animation file makes, and the
// animation file itself (".kin"; its layout is fixed in
// platform/zun/doc/animation-file.md).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"

namespace Zun {

class Display;
class Particle;
class RenderKernel;
class ResourceSystem;

// One animation file: frames played at a rate, and for each bone it moves
// that bone's place in every frame.
struct AnimationFile {
  struct Track {
    PString bone;
    // Per frame: x, y, z of the position, then x, y, z, w of the rotation.
    std::vector<std::array<float, 7>> frames;
  };
  uint32_t frameCount = 0;
  float framesPerSecond = 0.0f;
  std::vector<Track> tracks;

  // Reads a whole file's bytes; false, with the reason, for anything out of
  // place (nothing is allocated beyond what the bytes really hold).
  bool Read(const uint8_t* data, size_t size, std::string& error);
  // Reads the file name names (through resources when it is relative);
  // false when it is missing, too large or does not read.
  bool Load(ResourceSystem* resources, const PString& name, std::string& error);
};

class SkeletonModifier {
 public:
  SkeletonModifier(Particle* target, RenderKernel* kernel, float blend)
      : m_target(target), m_kernel(kernel), m_blend(blend) {}
  Particle* GetTarget() const { return m_target; }
  RenderKernel* GetKernel() const { return m_kernel; }
  float GetBlend() const { return m_blend; }

 private:
  Particle* m_target;
  RenderKernel* m_kernel;
  float m_blend;
};

class Animator {
 public:
  // Answers of Add.
  enum : int { kAdded = 0, kBadSkeleton = 2, kNoResource = 3, kNoObserver = 4 };

  // resources resolves animation names (null: names are paths as they
  // stand). Nothing is drawn here, so the display is not kept.
  Animator(Display* /*display*/, ResourceSystem* resources, SkeletonModifier* skeleton)
      : m_resources(resources), m_skeleton(skeleton) {}

  // Adds the animation file name plays in mode over [start, end]:
  // kNoResource when its file is missing or does not read, kNoObserver
  // without a skeleton to move (no bone below the modifier's target: a mesh
  // without bones) or when the animation moves no bone, kBadSkeleton when
  // it names a bone the skeleton lacks (a particle that is no bone, such as
  // an attachment point, is not one).
  int Add(const PString& name, int mode, float start, float end);
  SkeletonModifier* GetSkeleton() const { return m_skeleton; }

 private:
  ResourceSystem* m_resources;
  SkeletonModifier* m_skeleton;
};

class AnimationModifier {
 public:
  // The modifier of an animation file, its value the frame count; null
  // when the file is missing or does not read.
  static std::unique_ptr<AnimationModifier> CreateInstance(ResourceSystem* resources, const PString& name, int mode);
  uint32_t GetValue() const { return m_value; }
  int GetMode() const { return m_mode; }

 private:
  uint32_t m_value = 0;
  int m_mode = 0;
};

}  // namespace Zun
