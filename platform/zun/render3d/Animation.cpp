/*
 * Reads animation files into per-bone tracks and checks them against a mesh's bones. Load resolves
 * the name, bounds the file's size and passes the bytes to Read, which walks them with a checked
 * cursor and rejects the first thing out of place. Animator::Add and
 * AnimationModifier::CreateInstance both go through Load; Add then compares the track names with
 * the skeleton found below its target, while CreateInstance takes only the frame count.
 */
#include "platform/zun/render3d/Animation.h"

#include <cmath>
#include <cstring>

#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/File.h"

namespace Zun {

namespace {

constexpr uint32_t kVersion = 100;
constexpr uint32_t kMaxNameLength = 255;
constexpr size_t kFloatsPerFrame = 7;
constexpr size_t kFrameBytes = kFloatsPerFrame * 4;
// Larger files are refused before they are read.
constexpr int64_t kMaxFileBytes = int64_t{64} << 20;

// A cursor over the file's bytes that never reads past its end.
class Bytes {
 public:
  // Borrows the bytes, which must outlive the cursor.
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
  size_t Left() const { return m_left; }
  // A tag that does not match leaves the cursor where it was.
  bool Tag(const char* tag) {
    if (m_left < 4 || std::memcmp(m_data, tag, 4) != 0) return false;
    Skip(4);
    return true;
  }
  bool U32(uint32_t& value) {
    if (m_left < 4) return false;
    // Built byte by byte as little-endian, so neither the host's byte order nor the alignment of
    // the data matters.
    value = uint32_t{m_data[0]} | uint32_t{m_data[1]} << 8 | uint32_t{m_data[2]} << 16 | uint32_t{m_data[3]} << 24;
    Skip(4);
    return true;
  }
  bool F32(float& value) {
    uint32_t bits = 0;
    if (!U32(bits)) return false;
    std::memcpy(&value, &bits, 4);
    return true;
  }
  bool Text(size_t n, std::string& text) {
    if (m_left < n) return false;
    text.assign(reinterpret_cast<const char*>(m_data), n);
    Skip(n);
    return true;
  }

 private:
  // Callers check n against m_left first; otherwise m_left would wrap round and every later check
  // would pass.
  void Skip(size_t n) {
    m_data += n;
    m_left -= n;
  }
  const uint8_t* m_data;
  size_t m_left;
};

bool Fail(std::string& error, const char* reason) {
  error = reason;
  return false;
}

// The skeleton below a mesh's particle: the first bone met, depth first,
// which is the root of the mesh's bone tree. Null for a mesh without bones.
const Particle* FindSkeleton(const Particle& particle) {
  // A child is tested before its own children, and its whole branch is searched before the next
  // sibling.
  for (uint32_t i = 0; i < particle.GetNumChildren(); ++i) {
    const Particle* child = particle.GetChild(i);
    if (child->GetID() == ParticleBone::kID) return child;
    if (const Particle* below = FindSkeleton(*child)) return below;
  }
  return nullptr;
}

// Whether name is a bone of the tree rooted at bone.
bool HasBone(const Particle& bone, const PString& name) {
  // The search goes down through bones only, so a bone hanging below some other kind of particle
  // is not found.
  if (bone.GetName() == name) return true;
  for (uint32_t i = 0; i < bone.GetNumChildren(); ++i) {
    const Particle* child = bone.GetChild(i);
    if (child->GetID() == ParticleBone::kID && HasBone(*child, name)) return true;
  }
  return false;
}

}  // namespace

// Starts from an empty object, so nothing of an earlier read survives. After a failure the fields
// and tracks read so far remain, and only a true result makes them usable.
bool AnimationFile::Read(const uint8_t* data, size_t size, std::string& error) {
  *this = AnimationFile();
  Bytes in(data, size);
  uint32_t length = 0;
  if (!in.Tag("ZURF") || !in.U32(length)) return Fail(error, "not an animation file");
  // The length counts what follows the tag and the length itself: a file of 100 bytes must say 92.
  if (length != in.Left()) return Fail(error, "the file's size does not match its length");
  if (!in.Tag("ANIM")) return Fail(error, "not an animation file");
  uint32_t infoSize = 0, version = 0, bones = 0;
  // The 16 bytes are four fields of 4: version, frame count, frame rate and bone count.
  if (!in.Tag("INFO") || !in.U32(infoSize) || infoSize != 16 || !in.U32(version) || !in.U32(frameCount) ||
      !in.F32(framesPerSecond) || !in.U32(bones))
    return Fail(error, "the INFO chunk is missing or short");
  if (version != kVersion) return Fail(error, "unknown version");
  if (frameCount == 0) return Fail(error, "no frames");
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(framesPerSecond > 0.0f) || !std::isfinite(framesPerSecond)) return Fail(error, "bad frame rate");
  // Each bone takes at least its chunk header, its name length and a frame.
  if (bones > in.Left() / (12 + kFrameBytes)) return Fail(error, "more bones than the file holds");
  // Worked out in 64 bits because a 32-bit frame count times 28 can exceed 32 bits.
  const uint64_t frameBytes = uint64_t{frameCount} * kFrameBytes;
  // Bounds the frame count by the bytes present before any track is sized from it. Without bones
  // no frames are stored, so the count is not held against the size.
  if (bones > 0 && frameBytes > in.Left()) return Fail(error, "more frames than the file holds");
  tracks.reserve(bones);
  for (uint32_t b = 0; b < bones; ++b) {
    uint32_t boneSize = 0, nameLength = 0;
    if (!in.Tag("BONE") || !in.U32(boneSize) || !in.U32(nameLength)) return Fail(error, "a BONE chunk is missing");
    if (nameLength == 0 || nameLength > kMaxNameLength) return Fail(error, "bad bone name length");
    // The chunk size covers the name length field, the name and the frames: a 5-letter name with 2
    // frames needs 4 + 5 + 56 = 65. The name length is already consumed, so 61 bytes must still be
    // left. The equality is tested first, which keeps boneSize - 4 from wrapping below zero.
    if (uint64_t{boneSize} != 4 + uint64_t{nameLength} + frameBytes || boneSize - 4 > in.Left())
      return Fail(error, "a BONE chunk's size does not match its frames");
    std::string name;
    // The results of this read and of the frame reads below can be ignored, since the size check
    // has shown that all their bytes are there.
    in.Text(nameLength, name);
    // The name goes on as a C string, which would end at the NUL and could then match a different
    // bone.
    if (name.find('\0') != std::string::npos) return Fail(error, "a bone name holds a NUL");
    Track track;
    track.bone = PString(name.c_str());
    track.frames.resize(frameCount);
    for (auto& frame : track.frames)
      for (float& value : frame) in.F32(value);
    tracks.push_back(std::move(track));
  }
  if (in.Left() != 0) return Fail(error, "bytes after the last bone");
  return true;
}

bool AnimationFile::Load(ResourceSystem* resources, const PString& name, std::string& error) {
  FilePath path(name.c_str());
  // Only relative names go through the resource system; without one the name is used as a path as
  // it stands.
  if (resources && !path.IsAbsolute()) path = resources->GetResourcePath(name);
  File file;
  if (!file.Open(path, File::kRead)) return Fail(error, "cannot be opened");
  const int64_t length = file.Length();
  // Checked before the buffer is allocated, and a negative length is refused before the cast could
  // turn it into a huge size.
  if (length < 0 || length > kMaxFileBytes) return Fail(error, "too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (file.Read(bytes.data(), bytes.size()) != bytes.size()) return Fail(error, "cannot be read");
  return Read(bytes.data(), bytes.size(), error);
}

int Animator::Add(const PString& name, int, float, float) {
  AnimationFile file;
  std::string error;
  // The file is tried first, so an unreadable one answers kNoResource even when there is no
  // skeleton either.
  if (!file.Load(m_resources, name, error)) return kNoResource;
  // The modifier moves a mesh's particle; what an animation moves is the
  // skeleton of bones below it, which a mesh without bones does not have.
  const Particle* target = m_skeleton ? m_skeleton->GetTarget() : nullptr;
  const Particle* skeleton = target ? FindSkeleton(*target) : nullptr;
  if (!skeleton || file.tracks.empty()) return kNoObserver;
  // One unknown bone refuses the whole animation; bones of the skeleton that have no track are
  // fine.
  for (const AnimationFile::Track& track : file.tracks)
    if (!HasBone(*skeleton, track.bone)) return kBadSkeleton;
  return kAdded;
}

std::unique_ptr<AnimationModifier> AnimationModifier::CreateInstance(ResourceSystem* resources, const PString& name,
                                                                     int mode) {
  AnimationFile file;
  std::string error;
  if (!file.Load(resources, name, error)) return nullptr;
  auto modifier = std::make_unique<AnimationModifier>();
  modifier->m_mode = mode;
  modifier->m_value = file.frameCount;
  return modifier;
}

}  // namespace Zun
