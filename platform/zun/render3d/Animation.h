#pragma once
// The animation side of the engine's scene objects, as far as the asset
// checks use it: a skeleton modifier over a particle, an animator that
// adds animations to it, and the modifier an animation file makes.
//
// Animation files (".kin") are the engine's own format and their content is
// not known here: an animation loads when its file can be opened and holds
// at least one byte. Whether its bones fit the skeleton, or an observer
// takes it, cannot be told, so Add never answers kBadSkeleton or
// kNoObserver, and the modifier's value is always 0.

#include <cstdint>
#include <memory>

#include "platform/zun/standard/PString.h"

namespace Zun {

class Display;
class Particle;
class RenderKernel;
class ResourceSystem;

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
  // kNoResource when its file is missing or cannot be read.
  int Add(const PString& name, int mode, float start, float end);
  SkeletonModifier* GetSkeleton() const { return m_skeleton; }

 private:
  ResourceSystem* m_resources;
  SkeletonModifier* m_skeleton;
};

class AnimationModifier {
 public:
  // The modifier of an animation file; null when its file cannot be read.
  static std::unique_ptr<AnimationModifier> CreateInstance(ResourceSystem* resources, const PString& name, int mode);
  uint32_t GetValue() const { return m_value; }
  int GetMode() const { return m_mode; }

 private:
  uint32_t m_value = 0;
  int m_mode = 0;
};

}  // namespace Zun
