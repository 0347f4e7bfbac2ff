/*
 * Checks the display the other tests draw on, which records state calls as text instead of needing
 * a graphics device. A profile sets what it claims to support, state setters keep their values and
 * add a line to the call log, and counters and fault switches let a test see leaks and force
 * failures. Shader programs come from texts held in registries shared by the whole process, so a
 * test that uses them has to clear them before and after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"

namespace {

using Zun::Display;

TEST(DisplayRecordingTest, ProfilesAnswerAsHardwareOrNullDisplay) {
  Display display;
  display.UseHardwareProfile();
  for (uint32_t capability : {17u, 21u, 29u}) EXPECT_TRUE(display.GetCapability(capability)) << capability;
  EXPECT_FALSE(display.GetCapability(1));
  EXPECT_EQ(display.GetNumTextureStages(), 4u);
  EXPECT_NE(display.GetVertexProgramManager(), nullptr);
  EXPECT_NE(display.GetTextureCombinerManager(), nullptr);

  // Switching profile on the same object must also take away what the hardware profile granted:
  // the capabilities, the extra stages and both managers.
  display.UseNullProfile();
  for (uint32_t capability : {17u, 21u, 29u}) EXPECT_FALSE(display.GetCapability(capability)) << capability;
  EXPECT_EQ(display.GetNumTextureStages(), 1u);
  EXPECT_EQ(display.GetVertexProgramManager(), nullptr);
  EXPECT_EQ(display.GetTextureCombinerManager(), nullptr);
}

TEST(DisplayRecordingTest, StatesAreKeptAndLoggedInCallOrder) {
  Display display;
  uint32_t source = 0, dest = 0;
  // Reading a state adds nothing to the log: neither this call nor the later one appears in the
  // expected list. Before any setter runs, the blend pair is 1 and 0.
  display.GetBlendFunction(source, dest);
  EXPECT_EQ(source, 1u);
  EXPECT_EQ(dest, 0u);
  const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
  display.SetFogMode(0);
  display.SetBlendFunction(4, 1);
  // Any address that isn't null will do as a texture here, since the log notes only "set" or
  // "none".
  display.SetTexture(1, &display);
  display.SetTexture(3, nullptr);
  display.SetTextureMatrix(1, matrix);
  display.ResetTextureStageState(0);
  display.GetBlendFunction(source, dest);
  EXPECT_EQ(source, 4u);
  EXPECT_EQ(dest, 1u);
  const std::vector<std::string> expected = {
      "FogMode 0", "BlendFunction 4 1", "Texture 1 set", "Texture 3 none",
      "TextureMatrix 1 1 0 0 0 0 1 0 0 0 0 1 0 0.5 0 0 1", "ResetStageState 0",
  };
  EXPECT_EQ(display.Calls(), expected);
}

TEST(DisplayRecordingTest, StageStatesAreCountedAndCanBeMadeToFail) {
  Display display;
  Zun::TextureArgs colour, alpha;
  colour.function = 7;
  Zun::TextureStageState* state = display.CreateTextureStageState(1, colour, alpha);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->stage, 1u);
  EXPECT_EQ(state->colour.function, 7u);
  EXPECT_EQ(display.LiveTextureStageStates(), 1u);
  // The forced failure returns null and must not be counted. Releasing the one good state then
  // brings the live count from 1 to 0, and releasing null leaves it there.
  display.SetFaults(Display::kFailCreateStageState);
  EXPECT_EQ(display.CreateTextureStageState(0, colour, alpha), nullptr);
  display.ReleaseTextureStageState(state);
  display.ReleaseTextureStageState(nullptr);
  EXPECT_EQ(display.LiveTextureStageStates(), 0u);
}

TEST(DisplayRecordingTest, ProgramsAreMadeOnlyFromRegisteredTexts) {
  // The registered texts are static and outlive the display, so a text left by another test would
  // make the null checks below fail.
  Zun::VertexProgramManager::ResetBuiltInProgramsForTesting();
  Zun::TextureCombinerManager::ResetBuiltInProgramsForTesting();
  Display display;
  Zun::VertexProgramManager& programs = *display.GetVertexProgramManager();
  Zun::TextureCombinerManager& combiners = *display.GetTextureCombinerManager();
  // The managers exist before any text is registered. Texts are looked up at each create call, so
  // the same call works once its set is known.
  EXPECT_EQ(programs.CreateVertexProgram("Set", "P", 99, 0), nullptr);
  EXPECT_EQ(combiners.CreateTextureCombiner("C"), nullptr);
  Zun::VertexProgramManager::RegisterBuiltInPrograms("Set", "version 2.0\r\n");
  Zun::TextureCombinerManager::RegisterBuiltInPrograms("C", "version 1.1\r\n");
  Zun::VertexProgram* p = programs.CreateVertexProgram("Set", "P", 99, 0);
  Zun::TextureCombiner* c = combiners.CreateTextureCombiner("C");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(c, nullptr);
  // From now on creating "C" fails although its text is registered. The combiner made earlier is
  // unaffected and still has to be released.
  combiners.SetFailingCombinerForTesting("C");
  EXPECT_EQ(combiners.CreateTextureCombiner("C"), nullptr);
  p->ReleaseReference();
  c->ReleaseReference();
  Zun::VertexProgramManager::ResetBuiltInProgramsForTesting();
  Zun::TextureCombinerManager::ResetBuiltInProgramsForTesting();
}

}  // namespace
