#include "platform/zun/render3d/Animation.h"

#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/File.h"

namespace Zun {

namespace {

// Whether the animation file name can be opened and holds a byte.
bool IsReadableAnimation(ResourceSystem* resources, const PString& name) {
  FilePath path(name.c_str());
  if (resources && !path.IsAbsolute()) path = resources->GetResourcePath(name);
  File file;
  if (!file.Open(path, File::kRead)) return false;
  char byte = 0;
  return file.Read(&byte, 1) == 1;
}

}  // namespace

int Animator::Add(const PString& name, int, float, float) {
  return IsReadableAnimation(m_resources, name) ? kAdded : kNoResource;
}

std::unique_ptr<AnimationModifier> AnimationModifier::CreateInstance(ResourceSystem* resources, const PString& name,
                                                                     int mode) {
  if (!IsReadableAnimation(resources, name)) return nullptr;
  auto modifier = std::make_unique<AnimationModifier>();
  modifier->m_mode = mode;
  return modifier;
}

}  // namespace Zun
