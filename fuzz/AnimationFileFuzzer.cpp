// Reads fuzzed bytes as an animation file (platform/zun/doc/animation-file.md):
// a file that reads holds as many frames per bone as its frame count says.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/zun/render3d/Animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zun::AnimationFile file;
  std::string error;
  if (file.Read(data, size, error)) {
    if (file.frameCount == 0) __builtin_trap();
    for (const Zun::AnimationFile::Track& track : file.tracks)
      if (track.frames.size() != file.frameCount || track.bone.IsEmpty()) __builtin_trap();
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
