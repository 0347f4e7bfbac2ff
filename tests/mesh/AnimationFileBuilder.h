#pragma once
// Animation files (".kin") as platform/zun/doc/animation-file.md lays them
// out, for tests: frames at a rate and the bones they move.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace meshtest {

struct AnimationDesc {
  uint32_t version = 100;
  float framesPerSecond = 30.0f;
  uint32_t frames = 1;
  // Each bone's name and, per frame, x, y, z then the rotation's x, y, z, w;
  // a bone given no frames stands still at the origin.
  std::vector<std::pair<std::string, std::vector<std::array<float, 7>>>> bones;
};

inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void PutF32(std::string& out, float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  PutU32(out, bits);
}

inline std::string AnimationChunk(const char* tag, const std::string& body) {
  std::string out(tag, 4);
  PutU32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

inline std::string AnimationFileBytes(const AnimationDesc& a) {
  std::string info;
  PutU32(info, a.version);
  PutU32(info, a.frames);
  PutF32(info, a.framesPerSecond);
  PutU32(info, static_cast<uint32_t>(a.bones.size()));
  std::string body = "ANIM" + AnimationChunk("INFO", info);
  for (const auto& [name, poses] : a.bones) {
    std::string bone;
    PutU32(bone, static_cast<uint32_t>(name.size()));
    bone += name;
    for (uint32_t f = 0; f < a.frames; ++f) {
      const std::array<float, 7> pose = f < poses.size() ? poses[f] : std::array<float, 7>{0, 0, 0, 0, 0, 0, 1};
      for (const float v : pose) PutF32(bone, v);
    }
    body += AnimationChunk("BONE", bone);
  }
  return AnimationChunk("ZURF", body);
}

// An animation of one frame moving the named bones.
inline std::string AnimationOf(std::vector<std::string> bones) {
  AnimationDesc a;
  for (std::string& name : bones) a.bones.push_back({std::move(name), {}});
  return AnimationFileBytes(a);
}

}  // namespace meshtest
