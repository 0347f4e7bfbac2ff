// Animation files as platform/zun/doc/animation-file.md lays them out: the
// example file written from the note by hand reads back frame by frame, the
// test writer makes the same bytes, and a file with anything out of place
// reads as no animation. An animator adds a file to the skeleton, the tree
// of bones below the particle its modifier moves.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zun/render3d/Animation.h"
#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/ParticleTypes.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/AnimationFileBuilder.h"
#include "tests/support/Fixture.h"

namespace {

using meshtest::AnimationDesc;
using meshtest::AnimationFileBytes;

bool Reads(const std::string& bytes, Zun::AnimationFile& file, std::string& error) {
  return file.Read(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
}

AnimationDesc Wave() {
  AnimationDesc a;
  a.frames = 2;
  a.bones = {{"root", {{0, 0, 0, 0, 0, 0, 1}, {0, 0, 1, 0, 0, 0, 1}}},
             {"arm", {{1, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0.70710677f, 0.70710677f}}}};
  return a;
}

TEST(AnimationFileTest, ExampleOfTheNoteReadsFrameByFrame) {
  const std::string golden = ReadFixture("animation/wave.kin");
  EXPECT_EQ(AnimationFileBytes(Wave()), golden);
  Zun::AnimationFile file;
  std::string error;
  ASSERT_TRUE(Reads(golden, file, error)) << error;
  EXPECT_EQ(file.frameCount, 2u);
  EXPECT_EQ(file.framesPerSecond, 30.0f);
  ASSERT_EQ(file.tracks.size(), 2u);
  EXPECT_STREQ(file.tracks[0].bone.c_str(), "root");
  EXPECT_STREQ(file.tracks[1].bone.c_str(), "arm");
  EXPECT_EQ(file.tracks[0].frames[1][2], 1.0f);
  EXPECT_EQ(file.tracks[1].frames[1][6], 0.70710677f);
}

TEST(AnimationFileTest, EveryShortenedFileFails) {
  const std::string golden = ReadFixture("animation/wave.kin");
  for (size_t n = 0; n < golden.size(); ++n) {
    Zun::AnimationFile file;
    std::string error;
    EXPECT_FALSE(Reads(golden.substr(0, n), file, error)) << n;
  }
}

TEST(AnimationFileTest, AnythingOutOfPlaceFails) {
  // Byte offsets of the example: 4 outer size, 8 "ANIM", 20 version, 24
  // frame count, 28 rate, 32 bone count, 40 first bone's size, 44 its name
  // length.
  const std::string golden = ReadFixture("animation/wave.kin");
  const auto with = [&](size_t at, uint32_t value) {
    std::string bytes = golden;
    std::string word;
    meshtest::PutU32(word, value);
    bytes.replace(at, 4, word);
    return bytes;
  };
  const auto rate = [&](float value) {
    std::string word;
    meshtest::PutF32(word, value);
    return golden.substr(0, 28) + word + golden.substr(32);
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"outer size too small", with(4, 170)},
      {"outer size too large", with(4, 172)},
      {"not an animation", with(8, 0x4D584449)},
      {"another version", with(20, 101)},
      {"no frames", with(24, 0)},
      {"frames beyond the bytes", with(24, 0x10000000)},
      {"a rate of 0", rate(0.0f)},
      {"a negative rate", rate(-30.0f)},
      {"an endless rate", rate(1.0f / 0.0f)},
      {"bones beyond the bytes", with(32, 0xFFFFFFFF)},
      {"one bone more than there is", with(32, 3)},
      {"a bone's size off", with(40, 65)},
      {"an empty bone name", with(44, 0)},
      {"a bone name past its chunk", with(44, 200)},
      {"a byte after the last bone", with(4, 172) + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    Zun::AnimationFile file;
    std::string error;
    EXPECT_FALSE(Reads(c.bytes, file, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(AnimationFileTest, AnAnimationOfNoBoneReads) {
  AnimationDesc still;
  still.frames = 3;
  Zun::AnimationFile file;
  std::string error;
  ASSERT_TRUE(Reads(AnimationFileBytes(still), file, error)) << error;
  EXPECT_EQ(file.frameCount, 3u);
  EXPECT_TRUE(file.tracks.empty());
}

// A mesh's particle as the checks build it: the instance below it carries
// the skeleton (bones "b.root" and "b.arm") and an attachment point beside
// it; or, for a mesh without bones, only particles that are no bones.
TEST(AnimatorTest, AddsAnAnimationOfTheSkeletonsBonesOnly) {
  ZunTest::ScopedTempFolder folder;
  const struct {
    const char* file;
    std::string bytes;
  } files[] = {
      {"walk.kin", meshtest::AnimationOf({"b.root", "b.arm"})},
      {"leg.kin", meshtest::AnimationOf({"b.root", "b.leg"})},
      {"point.kin", meshtest::AnimationOf({"a.top"})},
      {"still.kin", meshtest::AnimationOf({})},
      {"junk.kin", "engine animation bytes"},
  };
  for (const auto& f : files) ASSERT_TRUE(folder.WriteFile(f.file, f.bytes));

  auto boned = std::make_unique<Zun::Particle>(Zun::PString("mesh"));
  auto* instance = new Zun::Particle(Zun::PString("instance"));
  boned->AddChild(instance);
  auto* root = new Zun::ParticleBone(Zun::PString("b.root"));
  root->AddChild(new Zun::ParticleBone(Zun::PString("b.arm")));
  instance->AddChild(root);
  instance->AddChild(new Zun::Particle(Zun::PString("a.top")));

  // The same names, none of them a bone.
  auto boneless = std::make_unique<Zun::Particle>(Zun::PString("mesh"));
  auto* plain = new Zun::Particle(Zun::PString("instance"));
  boneless->AddChild(plain);
  plain->AddChild(new Zun::Particle(Zun::PString("b.root")));
  plain->AddChild(new Zun::Particle(Zun::PString("a.top")));

  const struct {
    const char* file;
    int onBoned;
    int onBoneless;
  } cases[] = {
      {"walk.kin", Zun::Animator::kAdded, Zun::Animator::kNoObserver},
      {"leg.kin", Zun::Animator::kBadSkeleton, Zun::Animator::kNoObserver},
      {"point.kin", Zun::Animator::kBadSkeleton, Zun::Animator::kNoObserver},
      {"still.kin", Zun::Animator::kNoObserver, Zun::Animator::kNoObserver},
      {"junk.kin", Zun::Animator::kNoResource, Zun::Animator::kNoResource},
      {"gone.kin", Zun::Animator::kNoResource, Zun::Animator::kNoResource},
  };
  Zun::SkeletonModifier bonedSkeleton(boned.get(), nullptr, 0.5f);
  Zun::SkeletonModifier bonelessSkeleton(boneless.get(), nullptr, 0.5f);
  Zun::Animator onBoned(nullptr, nullptr, &bonedSkeleton);
  Zun::Animator onBoneless(nullptr, nullptr, &bonelessSkeleton);
  for (const auto& c : cases) {
    const Zun::PString name(folder.Join(c.file).c_str());
    EXPECT_EQ(onBoned.Add(name, 5, 0.0f, 1.0f), c.onBoned) << c.file;
    EXPECT_EQ(onBoneless.Add(name, 5, 0.0f, 1.0f), c.onBoneless) << c.file;
  }
  // Without a modifier there is nothing to move either.
  Zun::Animator alone(nullptr, nullptr, nullptr);
  EXPECT_EQ(alone.Add(Zun::PString(folder.Join("walk.kin").c_str()), 5, 0.0f, 1.0f), Zun::Animator::kNoObserver);
}

}  // namespace
