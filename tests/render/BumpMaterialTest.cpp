/*
 * Checks how the bump material and its gloss and environment variants turn lights, textures and
 * chunk settings into display calls. The Display keeps its calls as text lines, so a rendering
 * test builds a Scene, makes materials and chunks from it, clears the log, renders, and compares
 * the lines left, whole or by prefix. Other tests read back state such as reference counts,
 * activation stamps and chunk set-up calls. For textures 8 and 9, SetTexture gives 0 when it
 * worked and 3 when it could not; IsLoaded gives 0 when the material is ready and 4 while a
 * texture is missing or waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/DisplayLight.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/rendersystem/ViewPort.h"
#include "platform/zun/resource/ResourceDatabase.h"
#include "platform/zun/standard/File.h"
#include "render/materials/KorvexBumpMaterial.h"
#include "render/textures/KorvexResourceDatabase.h"
#include "tests/render/RenderTestSupport.h"

namespace {

using render_test::Held;
using Zun::Display;
using Zun::DisplayLight;
using Zun::PString;

// Picks the recorded calls that start with prefix, in call order. The match is plain text, so the
// space and digits count: "Texture 3" does not pick up "TextureMatrix 1", but "ConstantRegister
// ParC 1" would also take a register 12.
std::vector<std::string> Matching(const Display& d, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : d.Calls())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

// Fields other than type and diffuse keep DisplayLight's own defaults; a test fills in position,
// direction, ambient, specular or cone where its expected numbers depend on them.
DisplayLight Light(uint32_t type, float r, float g, float b) {
  DisplayLight light;
  light.type = type;
  light.diffuse[0] = r, light.diffuse[1] = g, light.diffuse[2] = b;
  return light;
}

// A hardware display with a camera at the origin looking down its own
// axes, the bump programs as the plug-in makes them, and one chunk.
struct Scene {
  // Members are built from the top down and destroyed from the bottom up, so display must stay
  // above viewPort and the programs, which take its address. Tests declare their Scene before
  // their materials and chunks for the same reason: those are released while the manager, programs
  // and display still exist.
  Zun::MaterialManager manager;
  render_test::TextureFiles files;
  Display display;
  Zun::ViewPort viewPort{&display};
  Zun::Camera camera;
  // Both vertex programs share a name and differ in the last argument, which turns up in the log:
  // a line with Par or ParC belongs to the parallel pass, one with Spot or SpotC to the spot pass.
  Held<Zun::VertexProgram> parallel{new Zun::VertexProgram(&display, "KorvexBumpMaterial_Vtx", "Par")};
  Held<Zun::TextureCombiner> parallelCombiner{new Zun::TextureCombiner(&display, "ParC")};
  Held<Zun::VertexProgram> spot{new Zun::VertexProgram(&display, "KorvexBumpMaterial_Vtx", "Spot")};
  Held<Zun::TextureCombiner> spotCombiner{new Zun::TextureCombiner(&display, "SpotC")};

  Scene() {
    display.UseHardwareProfile();
    viewPort.SetCamera(&camera);
  }
  // Works for the whole bump family, since the constructors take the same arguments and the
  // programs are handed over afterwards through SetPrograms. The caller owns the result and puts
  // it in a Held.
  template <typename M>
  M* Make() {
    auto* m = new M(&manager, nullptr, nullptr, nullptr);
    m->SetPrograms(parallel.get(), parallelCombiner.get(), spot.get(), spotCombiner.get());
    return m;
  }
  // With present false the name is returned without the file being made, so a test can ask for a
  // texture whose file is not there yet, or name one that it made earlier.
  PString File(const std::string& name, bool present = true) { return files.File(name, present); }
  // The material itself makes the chunk, because each material decides the chunk's properties and
  // set-up calls; a chunk from the gloss material already has a RustAge, for example.
  Zun::GeometryChunk* Chunk(Zun::Material& m) {
    Zun::GeometryChunk* chunk = m.CreateGeometryChunk(&display, 3, 1, 3, 0, 0, Zun::StandardChunkHint{});
    chunk->SetNumIndices(3);
    return chunk;
  }
};

// The whole log is compared, so an extra, missing or moved call fails. Textures and the world
// transform come first, then the constants, then the two binds around a single draw, and the stage
// is reset after both programs are unbound.
TEST(BumpMaterialTest, ParallelPassSetsItsConstantsInOrderAroundOneDraw) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
  Zun::DisplayMaterial colours;
  // Light and material colours are multiplied channel by channel: the sun's diffuse 0.5 times (1,
  // 0.5, 1) gives 0.5 0.25 0.5 in register 0, with the opacity 0.8 as the fourth value. Specular
  // 0.8 times 0.5 gives the 0.4 in register 2.
  colours.diffuse[0] = 1, colours.diffuse[1] = 0.5f, colours.diffuse[2] = 1;
  colours.ambient[0] = 1, colours.ambient[1] = 0.5f, colours.ambient[2] = 1;
  colours.specular[0] = colours.specular[1] = colours.specular[2] = 0.5f;
  colours.emissive[0] = 0.9f;
  m->SetDisplayMaterialProperties(colours);
  m->SetOpacity(0.8f);
  Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));

  const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
  s.display.SetAmbientColor(ambient);
  DisplayLight sun = Light(DisplayLight::kParallel, 0.5f, 0.5f, 0.5f);
  sun.direction[0] = 0, sun.direction[1] = 0, sun.direction[2] = -1;
  sun.ambient[0] = sun.ambient[1] = sun.ambient[2] = 0.1f;
  sun.specular[0] = sun.specular[1] = sun.specular[2] = 0.8f;
  DisplayLight sky = Light(DisplayLight::kAmbient, 0, 0, 0);
  sky.ambient[0] = sky.ambient[1] = sky.ambient[2] = 0.1f;
  DisplayLight lamp = Light(DisplayLight::kPoint, 5, 5, 5);  // neither ambient nor chosen
  lamp.ambient[0] = 9;
  Zun::DisplayLightList lights;
  // The parallel light goes in last, behind a point and an ambient light, so it has to be found by
  // its type and not by its place in the list.
  lights.Add(&lamp), lights.Add(&sky), lights.Add(&sun);
  const Zun::Matrix4 model;
  s.display.ClearCalls();

  m->RenderChunk(&s.display, &s.viewPort, chunk.get(), &lights, &model, 0);
  const std::vector<std::string> expected = {
      "Texture 1 set",  // the stock bump texture
      "Texture 0 none",
      "WorldTransform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
      "LocalConstant Par 7 0 0 -1 0",
      "ConstantRegister ParC 0 0.5 0.25 0.5 0.8",
      "LocalConstant Par 13 0 0 0 0",
      "ConstantRegister ParC 2 0.4 0.4 0.4 0.75",
      // ambient 0.2 + 0.1 + 0.1 = 0.4; red 0.4 + 0.9 emissive clamps to 1
      "ConstantRegister ParC 1 1 0.2 0.4 1",
      "BindCombiner ParC",
      "BindVertexProgram Par",
      "DrawChunk 3 pass 1",
      "UnbindVertexProgram Par",
      "UnbindCombiner ParC",
      "ResetStageState 1",
  };
  EXPECT_EQ(s.display.Calls(), expected);
}

TEST(BumpMaterialTest, NoParallelLightGivesNeutralConstantsAndNoViewportDrawsNothing) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
  s.display.ClearCalls();
  // A null viewport must leave the log empty, so not even the textures are bound. That is also why
  // the log needs no clearing before the second render.
  m->RenderChunk(&s.display, nullptr, chunk.get(), nullptr, nullptr, 0);
  EXPECT_TRUE(s.display.Calls().empty());

  // Lights and model may both be null. The colour registers then fall back to 0 0 0 with 1 in the
  // fourth place, and the light direction to zeros, so nothing is left over from an earlier
  // material's constants.
  m->RenderChunk(&s.display, &s.viewPort, chunk.get(), nullptr, nullptr, 0);
  EXPECT_EQ(Matching(s.display, "ConstantRegister ParC 0"), std::vector<std::string>{"ConstantRegister ParC 0 0 0 0 1"});
  EXPECT_EQ(Matching(s.display, "ConstantRegister ParC 2"), std::vector<std::string>{"ConstantRegister ParC 2 0 0 0 1"});
  EXPECT_EQ(Matching(s.display, "LocalConstant Par 7"), std::vector<std::string>{"LocalConstant Par 7 0 0 0 0"});
}

TEST(BumpMaterialTest, BrightestSpotLightIsChosenAndTheDisplayStateComesBack) {
  struct Case {
    const char* name;
    std::vector<DisplayLight> lights;
    size_t draws;
    const char* lightPos;  // local 5 of the spot pass, or null
  };
  // The x positions 1, 2 and 3 serve as labels: with a null model the chosen light's position
  // reaches local 5 unchanged, so the logged number tells which light was taken. Lights a and b
  // are equally bright, while c has more red.
  DisplayLight a = Light(DisplayLight::kSpot, 0.5f, 0.5f, 0.5f);
  a.position[0] = 1;
  DisplayLight b = Light(DisplayLight::kSpot, 0.5f, 0.5f, 0.5f);
  b.position[0] = 2;
  DisplayLight c = Light(DisplayLight::kSpot, 1, 0.5f, 0.5f);
  c.position[0] = 3;
  // Much brighter than the spots, so a choice that looked at brightness without the type would
  // pick this one.
  const DisplayLight sun = Light(DisplayLight::kParallel, 9, 9, 9);
  // One draw is the parallel pass alone, two are the parallel and the spot pass. On a tie the
  // earlier light stays, so a later one must be strictly brighter to replace it: for {a, b, c} the
  // choice stays with a at b and moves to c, giving x 3.
  const Case cases[] = {
      {"no spot", {sun}, 1, nullptr},
      {"two equal spots: the first", {sun, a, b}, 2, "LocalConstant Spot 5 1 0 0 0"},
      {"a brighter spot later", {a, b, c}, 2, "LocalConstant Spot 5 3 0 0 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Scene s;
    Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
    Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
    Zun::DisplayLightList lights;
    // The loop variable is a reference, so the address passed is that of the light stored in
    // cases, which outlives the render below.
    for (const DisplayLight& l : k.lights) lights.Add(&l);
    s.display.SetFogMode(3);
    s.display.SetBlendFunction(2, 7);
    // Clearing here keeps the fog mode and blend function set just above out of the lists compared
    // below. Those two values stand for the caller's state, which the material has to put back.
    s.display.ClearCalls();

    m->RenderChunk(&s.display, &s.viewPort, chunk.get(), &lights, nullptr, 0);
    EXPECT_EQ(Matching(s.display, "DrawChunk").size(), k.draws);
    const auto local5 = Matching(s.display, "LocalConstant Spot 5");
    if (k.lightPos) {
      EXPECT_EQ(local5, std::vector<std::string>{k.lightPos});
      // Two entries in this order mean that the spot pass sets its own blend function once and
      // then restores the caller's 2 and 7. The fog mode follows the same pattern, going to 0 and
      // back to 3.
      EXPECT_EQ(Matching(s.display, "BlendFunction"),
                (std::vector<std::string>{"BlendFunction 4 1", "BlendFunction 2 7"}));
      EXPECT_EQ(Matching(s.display, "FogMode"), (std::vector<std::string>{"FogMode 0", "FogMode 3"}));
      // Register 1 carries ambient plus emissive in the parallel pass. It is black here, so the
      // spot pass, drawn over the same chunk, does not count that light twice.
      EXPECT_EQ(Matching(s.display, "ConstantRegister SpotC 1"),
                std::vector<std::string>{"ConstantRegister SpotC 1 0 0 0 1"});
    } else {
      EXPECT_TRUE(local5.empty());
      EXPECT_TRUE(Matching(s.display, "BlendFunction").empty());
    }
    // This asks the display for its state instead of reading the log, so it also covers the case
    // without a spot, where the blend function is not touched.
    uint32_t source = 0, dest = 0;
    s.display.GetBlendFunction(source, dest);
    EXPECT_EQ(source, 2u);
    EXPECT_EQ(dest, 7u);
    EXPECT_EQ(s.display.GetFogMode(), 3u);
    EXPECT_FALSE(s.display.GetAlphaBlend());
  }
}

TEST(BumpMaterialTest, SpotConeAndRadiusReachTheProgram) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
  DisplayLight spot = Light(DisplayLight::kSpot, 1, 1, 1);
  spot.angle = 60;
  spot.radius = 4;
  Zun::DisplayLightList lights;
  lights.Add(&spot);
  // A model moved by +2 on x: the light at the origin is at -2 in object space.
  Zun::Matrix4 model;
  model.SetTranslation({2, 0, 0});
  s.display.ClearCalls();
  m->RenderChunk(&s.display, &s.viewPort, chunk.get(), &lights, &model, 0);
  // The 0.5 equals the cosine of the 60 degree angle, and 0.25 is one divided by the radius of 4.
  EXPECT_EQ(Matching(s.display, "LocalConstant Spot 6"), std::vector<std::string>{"LocalConstant Spot 6 0.5 0.25 0 0"});
  EXPECT_EQ(Matching(s.display, "LocalConstant Spot 5"), std::vector<std::string>{"LocalConstant Spot 5 -2 0 0 0"});
  // Local 13 holds the camera's position in object space. The camera stands at the origin like the
  // light, so the model's +2 on x turns it into -2 as well.
  EXPECT_EQ(Matching(s.display, "LocalConstant Spot 13"), std::vector<std::string>{"LocalConstant Spot 13 -2 0 0 0"});
}

TEST(BumpMaterialTest, BatchDrawsAllParallelPassesThenTheSpotPassesInOneDisplayState) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::GeometryChunk> first(s.Chunk(*m.get()));
  Held<Zun::GeometryChunk> second(s.Chunk(*m.get()));
  DisplayLight spot = Light(DisplayLight::kSpot, 1, 1, 1);
  Zun::DisplayLightList withSpot, without;
  withSpot.Add(&spot);
  Zun::GeometryChunk* chunks[] = {first.get(), second.get()};
  // Chunks and light lists are paired by index: the first chunk gets the spot, the second an empty
  // list. The spot program is therefore bound once, and only after both parallel passes.
  const Zun::DisplayLightList* lists[] = {&withSpot, &without};
  s.display.ClearCalls();
  m->RenderNumChunks(&s.display, &s.viewPort, chunks, lists, nullptr, 2, 0);
  std::vector<std::string> order;
  // Just the lines that show pass order and state changes are kept. One "Texture 1 set" and one
  // reset in the result prove that the batch shares a single display state instead of setting it
  // up for each chunk.
  for (const std::string& line : s.display.Calls())
    if (line.rfind("BindVertexProgram", 0) == 0 || line.rfind("Texture 1", 0) == 0 || line == "ResetStageState 1")
      order.push_back(line);
  EXPECT_EQ(order, (std::vector<std::string>{"Texture 1 set", "BindVertexProgram Par", "BindVertexProgram Par",
                                             "BindVertexProgram Spot", "ResetStageState 1"}));
}

TEST(BumpMaterialTest, BumpTextureStartsAsTheSharedStockTexture) {
  Scene s;
  Zun::SharedTextureCollection& textures = *s.manager.GetTextureManager();
  Held<Zun::Texture> stock(textures.GetTexture(0));
  // Read after the test has taken its own reference, so the later counts are relative to it: each
  // material or instance that shares the stock texture adds one and gives it back when released.
  const uint32_t before = stock->GetReferenceCount();
  Held<Zun::KorvexBumpMaterial> a(s.Make<Zun::KorvexBumpMaterial>());
  EXPECT_EQ(a->GetBumpTexture(), stock.get());
  EXPECT_EQ(a->GetTextureObject(8), stock.get());
  EXPECT_EQ(stock->GetReferenceCount(), before + 1);
  EXPECT_EQ(a->IsLoaded(), 0u);  // the stock texture is there from the start
  {
    Held<Zun::Material> copy(a->CreateInstance());
    EXPECT_EQ(stock->GetReferenceCount(), before + 2);  // the instance shares it
  }
  EXPECT_EQ(stock->GetReferenceCount(), before + 1);

  // Without a stock texture to take, the bump map is missing.
  Zun::SharedTextureCollection::SetFaultsForTesting(1);
  // The fault has to be in place before Make, because the material takes its stock texture while
  // it is being built.
  Held<Zun::KorvexBumpMaterial> bare(s.Make<Zun::KorvexBumpMaterial>());
  EXPECT_EQ(bare->GetBumpTexture(), nullptr);
  EXPECT_EQ(bare->IsLoaded(), 4u);
  // With no texture held there is nothing to copy, so the call reports 3 instead of making an
  // empty texture.
  EXPECT_EQ(bare->DuplicateTexture(8), 3);
  s.display.ClearCalls();
  bare->SetDisplayState(&s.display);
  EXPECT_EQ(s.display.Calls().front(), "Texture 1 none");
}

TEST(BumpMaterialTest, SetTextureByReferenceHoldsTheObjectAndRecordsItsDefinition) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> a(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::Texture> rail(s.manager.GetTextureManager()->LoadTexture(nullptr, s.File("rail_n.tga")));
  // The priority is set before the texture, so that the check below shows SetTexture passing the
  // material's priority on to the texture it receives.
  a->SetResourcePriority(2.5f);
  EXPECT_EQ(a->SetTexture(8, static_cast<Zun::Texture*>(nullptr), 1.0f), 3);  // null: nothing changes
  EXPECT_NE(a->GetBumpTexture(), nullptr);
  EXPECT_EQ(rail->GetReferenceCount(), 2u);  // the collection's and ours
  EXPECT_EQ(a->SetTexture(8, rail.get(), 0.5f), 0);
  EXPECT_EQ(a->GetBumpTexture(), rail.get());
  EXPECT_EQ(rail->GetReferenceCount(), 3u);
  EXPECT_EQ(rail->GetResourcePriority(), 2.5f);  // takes the material's priority
  EXPECT_EQ(a->GetCachedAlphaHint(), 0);          // only a load by name works it out again
  // One definition, although SetTexture was called twice: the refused null call must not leave a
  // record behind.
  ASSERT_EQ(a->GetNumTextureDefinitions(), 1u);
  EXPECT_EQ(a->GetTextureDefinition(0)->stage, 8u);
  EXPECT_EQ(a->GetTextureDefinition(0)->path, rail->GetName());
  EXPECT_EQ(a->GetTextureDefinition(0)->amount, 0.5f);
  // Setting the held texture again must balance its references. Releasing the old one before
  // holding the new one would be dangerous here, as both are the same object.
  EXPECT_EQ(a->SetTexture(8, rail.get(), 0.5f), 0);  // setting what it holds keeps it
  EXPECT_EQ(rail->GetReferenceCount(), 3u);

  // A duplicate replaces the held texture; the original loses our reference.
  EXPECT_EQ(a->DuplicateTexture(8), 0);
  // The copy is a different object with the same name, already loaded. The count of 2 on the
  // original shows that the material let go of it and that only the collection and this test still
  // hold it.
  EXPECT_NE(a->GetBumpTexture(), rail.get());
  EXPECT_EQ(a->GetBumpTexture()->GetName(), rail->GetName());
  EXPECT_TRUE(a->GetBumpTexture()->IsLoaded());
  EXPECT_EQ(rail->GetReferenceCount(), 2u);
  EXPECT_EQ(a->DuplicateTexture(3), 0);  // other indices: nothing to do
}

TEST(BumpMaterialTest, SetTextureByNameLoadsThroughTheTextureManager) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> a(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::KorvexBumpMaterial> b(s.Make<Zun::KorvexBumpMaterial>());
  Zun::Texture* stock = a->GetBumpTexture();
  EXPECT_EQ(a->SetTexture(nullptr, 8, PString(""), 1.0f), 3);  // cannot be had: the old one stays
  EXPECT_EQ(a->GetBumpTexture(), stock);
  EXPECT_EQ(a->GetCachedAlphaHint(), 0);

  // A database is a content location known by its name.
  ASSERT_TRUE(Zun::File::Subst("bumpdb", Zun::FilePath((s.files.folder.Path() + "/").c_str()), true));
  // The database carries just a name; the folder comes from the Subst above. A database whose name
  // was not registered, like nosuchdb below, makes SetTexture return 3.
  Zun::ResourceDatabase database(PString("bumpdb"));
  s.File("rail_n.tga");
  EXPECT_EQ(a->SetTexture(&database, 8, PString("rail_n.tga"), 1.0f), 0);
  // The cached alpha hint was 0 before this load. The value -1 marks it as not worked out, since
  // an answer for the previous texture need not fit the new one.
  EXPECT_EQ(a->GetCachedAlphaHint(), -1);  // worked out again for the new texture
  EXPECT_TRUE(a->GetBumpTexture()->IsLoaded());
  EXPECT_EQ(a->IsLoaded(), 0u);
  EXPECT_EQ(a->GetTextureDefinition(0)->path, PString("rail_n.tga"));
  Zun::ResourceDatabase unknown(PString("nosuchdb"));
  EXPECT_EQ(a->SetTexture(&unknown, 8, PString("rail_n.tga"), 1.0f), 3);
  // Removes the name again so that it does not stay registered for later tests. The texture
  // already loaded through it stays in use below.
  Zun::File::Unsubst("bumpdb");

  // The same file through a path is the same texture object: equal materials.
  EXPECT_FALSE(a->Equals(*b.get()));
  EXPECT_EQ(b->SetTexture(8, s.File("rail_n.tga", false), 1.0f), 0);
  EXPECT_EQ(a->GetBumpTexture(), b->GetBumpTexture());
  EXPECT_TRUE(a->Equals(*b.get()));
  // A texture whose file is not there yet waits: the material is not loaded.
  EXPECT_EQ(b->SetTexture(8, s.File("other_n.tga", false), 1.0f), 0);
  EXPECT_FALSE(a->Equals(*b.get()));
  // Setting succeeds as soon as there is a texture object, even without its file, so the return
  // value of 0 does not mean loaded. After the failed Load the answer is still 4: IsLoaded does
  // not tell waiting from failed, HasError does.
  EXPECT_EQ(b->IsLoaded(), 4u);
  b->GetBumpTexture()->Load();
  EXPECT_TRUE(b->GetBumpTexture()->HasError());
  EXPECT_EQ(b->IsLoaded(), 4u);

  Held<Zun::GeometryChunk> chunk(s.Chunk(*a.get()));
  s.display.ClearCalls();
  a->SetDisplayState(&s.display);
  EXPECT_EQ(s.display.Calls().front(), "Texture 1 set");
  // Texture index 8 of the material ends up on display stage 1; the index and the stage are
  // separate numbers.
  EXPECT_EQ(s.display.GetBoundTexture(1), a->GetBumpTexture());
}

TEST(BumpMaterialTest, TexturesLoadByNameThroughAContentSetsMount) {
  Scene s;
  s.File("body/rail_n.tga");
  // A content set mounted as the program mounts it: its textures are the
  // files of the database of its name.
  KorvexResourceDatabase content(PString("kuid 1 2"), s.files.folder.Path().c_str());
  Zun::ResourceDatabase database(content.GetName());
  Held<Zun::KorvexBumpMaterial> m(s.Make<Zun::KorvexBumpMaterial>());
  // The name uses a backslash while the file was made with a forward slash, so the lookup has to
  // treat both as the same separator.
  EXPECT_EQ(m->SetTexture(&database, 8, PString("body\\rail_n.tga"), 1.0f), 0);
  EXPECT_TRUE(m->GetBumpTexture()->IsLoaded());
  EXPECT_EQ(m->IsLoaded(), 0u);
  // A name the set does not have gives a texture that waits, then fails.
  EXPECT_EQ(m->SetTexture(&database, 8, PString("body/missing.tga"), 1.0f), 0);
  EXPECT_EQ(m->IsLoaded(), 4u);
  m->GetBumpTexture()->Load();
  EXPECT_TRUE(m->GetBumpTexture()->HasError());
}

TEST(BumpMaterialTest, EqualityAsksForTheSameBumpTextureObject) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> a(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::KorvexBumpMaterial> b(s.Make<Zun::KorvexBumpMaterial>());
  EXPECT_TRUE(a->Equals(*b.get()));  // both hold the stock texture
  // Two objects of the same name and state are still two textures.
  EXPECT_EQ(b->DuplicateTexture(8), 0);
  // Equal names are checked first to show that the inequality that follows comes from object
  // identity alone. Giving a the very object that b holds makes the two equal again.
  EXPECT_EQ(a->GetBumpTexture()->GetName(), b->GetBumpTexture()->GetName());
  EXPECT_FALSE(a->Equals(*b.get()));
  EXPECT_EQ(a->SetTexture(8, b->GetBumpTexture(), 1.0f), 0);
  EXPECT_TRUE(a->Equals(*b.get()));
}

TEST(BumpMaterialTest, ActivationReachesTheBumpTextureBeforeTheBaseTextures) {
  Scene s;
  Held<Zun::KorvexBumpMaterial> bump(s.Make<Zun::KorvexBumpMaterial>());
  Held<Zun::KorvexBumpGlossMaterial> gloss(s.Make<Zun::KorvexBumpGlossMaterial>());
  Held<Zun::KorvexBumpEnvMaterial> env(s.Make<Zun::KorvexBumpEnvMaterial>());
  // The casts give the list one element type, which a range-for over braces needs. All three
  // materials get the same base and bump files.
  for (Zun::KorvexBumpMaterial* m : {bump.get(), static_cast<Zun::KorvexBumpMaterial*>(gloss.get()),
                                     static_cast<Zun::KorvexBumpMaterial*>(env.get())}) {
    ASSERT_EQ(m->SetTexture(0, s.File("base.tga"), 1.0f), Zun::Material::kTextureSet);
    ASSERT_EQ(m->SetTexture(8, s.File("n.tga"), 1.0f), 0);
  }
  ASSERT_EQ(gloss->SetTexture(9, s.File("gloss.tga"), 1.0f), 0);
  ASSERT_EQ(env->SetTexture(9, s.File("sky.tga"), 1.0f), 0);
  Zun::Texture* base = bump->GetTextureObject(0);
  Zun::Texture* normal = bump->GetBumpTexture();
  ASSERT_NE(base, nullptr);
  // One object per file: every material holds the same base and bump texture.
  EXPECT_EQ(gloss->GetTextureObject(0), base);
  EXPECT_EQ(env->GetBumpTexture(), normal);

  bump->Activate(2);
  // A smaller stamp means an earlier activation. The stamps belong to the shared textures and are
  // renewed by each Activate, so they must be compared before the next material is activated.
  EXPECT_LT(normal->GetActivationStamp(), base->GetActivationStamp());
  EXPECT_EQ(base->GetActivatedMipLevel(), 2);
  EXPECT_EQ(bump->GetActivatedMipLevel(), 2);

  gloss->Activate(3);  // gloss, then bump, then the base
  Zun::Texture* shine = gloss->GetGlossTexture();
  EXPECT_LT(shine->GetActivationStamp(), normal->GetActivationStamp());
  EXPECT_LT(normal->GetActivationStamp(), base->GetActivationStamp());

  // The count is taken just before Activate, so an unchanged value shows that this call left the
  // environment texture alone, while the bump texture did follow to mip level 1.
  const uint32_t skyActivations = env->GetEnvironmentTexture()->ActivationCount();
  env->Activate(1);  // the environment texture is not activated
  EXPECT_EQ(env->GetEnvironmentTexture()->ActivationCount(), skyActivations);
  EXPECT_EQ(normal->GetActivatedMipLevel(), 1);
}

// --- environment and gloss ---

Zun::GeometryChunk* RustyChunk(Scene& s, Zun::Material& m, float rust, bool withProperty = true) {
  Zun::GeometryChunk* chunk = s.Chunk(m);
  // Replaces the RustAge of 0 that a gloss chunk is created with.
  if (withProperty) chunk->SetChunkProperty("RustAge", rust);
  return chunk;
}

TEST(BumpGlossMaterialTest, GlossWeightDecidesWhetherAndHowTheChunkIsDrawn) {
  struct Case {
    float rust;
    float amount;
    bool drawn;
    const char* lerp;
  } const cases[] = {
      {0.0f, 1.0f, true, "ConstantRegister ParC 2 1 1 1 1"},
      {0.5f, 1.0f, false, nullptr},
      {0.25f, 1.0f, true, "ConstantRegister ParC 2 0.5 0.5 0.5 0.5"},
      {0.0f, 0.0f, false, nullptr},  // texture 9 never set
      {0.498f, 1.0f, true, "ConstantRegister ParC 2 0.004"},  // 0.00400001: above 1/255
      {0.6f, 1.0f, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rust);
    SCOPED_TRACE(c.amount);
    Scene s;
    Held<Zun::KorvexBumpGlossMaterial> m(s.Make<Zun::KorvexBumpGlossMaterial>());
    // An amount of 0 is tested by leaving texture 9 unset, so the material still holds the stock
    // texture but has no gloss amount.
    if (c.amount > 0) {
      ASSERT_EQ(m->SetTexture(9, s.File("gloss.tga"), c.amount), 0);
    }
    Held<Zun::GeometryChunk> chunk(RustyChunk(s, *m.get(), c.rust));
    // The render changes the material's ambient for a while. This copy lets the last check prove
    // that it is restored even when the chunk is skipped and no draw takes place.
    const Zun::DisplayMaterial before = m->GetDisplayMaterial();
    s.display.ClearCalls();
    m->RenderChunk(&s.display, &s.viewPort, chunk.get(), nullptr, nullptr, 0);
    EXPECT_EQ(Matching(s.display, "DrawChunk").size(), c.drawn ? 1u : 0u);
    const auto lerp = Matching(s.display, "ConstantRegister ParC 2");
    if (c.lerp) {
      ASSERT_EQ(lerp.size(), 1u);
      // Compares only the start of the line, because 0.498 is not exact as a float and the weight
      // is printed with further digits.
      EXPECT_EQ(lerp[0].compare(0, std::string(c.lerp).size(), c.lerp), 0) << lerp[0];
      // Specular goes to register 3 in the gloss programs.
      EXPECT_EQ(Matching(s.display, "ConstantRegister ParC 3").size(), 1u);
    } else {
      EXPECT_TRUE(lerp.empty());
    }
    // Stage 3 holds texture 9 (the stock texture until set), stage 1 the
    // bump map; both are reset after.
    EXPECT_EQ(s.display.Calls().front(), "Texture 3 set");
    EXPECT_EQ(s.display.GetBoundTexture(3), m->GetGlossTexture());
    EXPECT_EQ(Matching(s.display, "ResetStageState"),
              (std::vector<std::string>{"ResetStageState 3", "ResetStageState 1"}));
    EXPECT_EQ(m->GetDisplayMaterial(), before);  // ambient back after either path
  }
}

TEST(BumpGlossMaterialTest, ChunksCarryRustAgeAndBatchesDrawChunkByChunk) {
  Scene s;
  Held<Zun::KorvexBumpGlossMaterial> m(s.Make<Zun::KorvexBumpGlossMaterial>());
  m->SetTexture(9, s.File("gloss.tga"), 1.0f);
  Held<Zun::GeometryChunk> fresh(s.Chunk(*m.get()));
  // Starting from -1 makes sure that the 0 read back was really written by GetChunkProperty and is
  // not the variable's initial value.
  float rust = -1;
  ASSERT_TRUE(fresh->GetChunkProperty("RustAge", rust));
  EXPECT_EQ(rust, 0.0f);
  EXPECT_EQ(Zun::ChunkRustAge(fresh.get()), 0.0f);

  Held<Zun::GeometryChunk> rusted(RustyChunk(s, *m.get(), 0.7f));
  Zun::GeometryChunk* chunks[] = {fresh.get(), rusted.get(), fresh.get()};
  s.display.ClearCalls();
  // Rust 0.7 is past the 0.5 at which the weight reaches 0, so the middle chunk is skipped and two
  // draws remain. Its textures are still set, which is why stage 3 shows up three times.
  m->RenderNumChunks(&s.display, &s.viewPort, chunks, nullptr, nullptr, 3, 0);
  EXPECT_EQ(Matching(s.display, "DrawChunk").size(), 2u);
  EXPECT_EQ(Matching(s.display, "Texture 3").size(), 3u);  // a display state per chunk

  s.display.ClearCalls();
  const uint16_t indices[] = {0, 1, 2};
  // RenderPrimitives leaves the log empty in this material even with valid indices; gloss chunks
  // are drawn through RenderChunk and RenderNumChunks.
  m->RenderPrimitives(&s.display, &s.viewPort, fresh.get(), nullptr, nullptr, 3, indices, 1, 0, 0);
  EXPECT_TRUE(s.display.Calls().empty());
}

TEST(BumpGlossMaterialTest, AmountAndTextureNineTakePartInEquality) {
  Scene s;
  Held<Zun::KorvexBumpEnvMaterial> a(s.Make<Zun::KorvexBumpEnvMaterial>());
  Held<Zun::KorvexBumpEnvMaterial> b(s.Make<Zun::KorvexBumpEnvMaterial>());
  Held<Zun::KorvexBumpMaterial> plain(s.Make<Zun::KorvexBumpMaterial>());
  EXPECT_EQ(a->IsLoaded(), 0u);  // both stock textures
  EXPECT_EQ(a->SetTexture(9, static_cast<Zun::Texture*>(nullptr), 1), 3);
  // The file is named but not made, so texture 9 waits. Making the file later under the same name
  // and setting it again finds the same object, which is then loaded.
  EXPECT_EQ(a->SetTexture(9, s.File("sky.dds", false), 1), 0);
  EXPECT_EQ(a->IsLoaded(), 4u);  // texture 9 waits for its file
  EXPECT_EQ(a->GetEnvironmentAmount(), 1.0f);
  EXPECT_EQ(a->GetCachedAlphaHint(), -1);
  for (auto* m : {a.get(), b.get()}) m->SetTexture(8, s.File("n.tga"), 1), m->SetTexture(9, s.File("sky.dds"), 1);
  EXPECT_EQ(a->GetEnvironmentTexture(), b->GetEnvironmentTexture());
  EXPECT_EQ(a->IsLoaded(), 0u);  // the file arrived: the same object, now loaded
  EXPECT_TRUE(a->Equals(*b.get()));
  // Texture and bump map still match here, so the inequality comes from the amount alone, 0.5
  // against 1.
  b->SetTexture(9, s.File("sky.dds"), 0.5f);
  EXPECT_FALSE(a->Equals(*b.get()));
  plain->SetTexture(8, s.File("n.tga"), 1);
  EXPECT_FALSE(a->Equals(*plain.get()));
  EXPECT_FALSE(plain->Equals(*a.get()) && a->Equals(*plain.get()));

  // Duplicating texture 9 gives an instance a texture of its own.
  Held<Zun::Material> instance(a->CreateInstance());
  // The cast relies on CreateInstance returning a material of the same class as its source. The
  // instance starts with the source's textures and amount, and so compares equal until texture 9
  // is duplicated.
  auto* copy = static_cast<Zun::KorvexBumpEnvMaterial*>(instance.get());
  EXPECT_EQ(copy->GetEnvironmentTexture(), a->GetEnvironmentTexture());
  EXPECT_EQ(copy->GetEnvironmentAmount(), 1.0f);
  EXPECT_TRUE(copy->Equals(*a.get()));
  EXPECT_EQ(copy->DuplicateTexture(9), 0);
  EXPECT_NE(copy->GetEnvironmentTexture(), a->GetEnvironmentTexture());
  EXPECT_FALSE(copy->Equals(*a.get()));
}

TEST(BumpEnvMaterialTest, EnvironmentSetsTheAxisTextureMatrixAndTurnsStageThreeOff) {
  // No texture 9 (no stock texture to start with), the stock texture, and
  // a texture of its own.
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    const bool withTexture = kind != 0;
    Scene s;
    // Comes before Make, because the stock textures are taken during construction and this
    // material takes one for index 8 and one for index 9.
    if (!withTexture) Zun::SharedTextureCollection::SetFaultsForTesting(2);
    Held<Zun::KorvexBumpEnvMaterial> m(s.Make<Zun::KorvexBumpEnvMaterial>());
    EXPECT_EQ(m->GetEnvironmentTexture() != nullptr, withTexture);
    if (kind == 2) {
      EXPECT_EQ(m->SetTexture(9, s.File("sky.dds"), 1.0f), 0);
    }
    Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
    s.display.ClearCalls();
    m->RenderChunk(&s.display, &s.viewPort, chunk.get(), nullptr, nullptr, 0);
    // Guards the index used next: with fewer than three calls the test stops here instead of
    // reading past the end of the log.
    ASSERT_GE(s.display.Calls().size(), 3u);
    EXPECT_EQ(s.display.Calls()[2], "StageOff 3");
    const auto matrices = Matching(s.display, "TextureMatrix");
    // The first number is the index and the other sixteen are the matrix, row by row. It keeps x
    // and exchanges y and z with one sign turned: (0, 0, 1) in the second row and (0, -1, 0) in
    // the third. Without texture 9 no matrix is set, though stage 3 is still turned off and reset.
    if (withTexture)
      EXPECT_EQ(matrices, std::vector<std::string>{"TextureMatrix 1 1 0 0 0 0 0 1 0 0 -1 0 0 0 0 0 1"});
    else
      EXPECT_TRUE(matrices.empty());
    EXPECT_EQ(Matching(s.display, "ResetStageState"),
              (std::vector<std::string>{"ResetStageState 3", "ResetStageState 1"}));
    s.display.ClearCalls();
    m->RenderPrimitives(&s.display, &s.viewPort, chunk.get(), nullptr, nullptr, 0, nullptr, 0, 0, 0);
    EXPECT_TRUE(s.display.Calls().empty());
  }
}

}  // namespace

namespace {

TEST(BumpMaterialTest, ChunksCarryPositionNormalTextureAndTangentInOneStream) {
  Scene s;
  Held<Zun::KorvexBumpGlossMaterial> m(s.Make<Zun::KorvexBumpGlossMaterial>());
  Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
  // The offsets add up without gaps: position 0 to 12, normal 12 to 24, texture coordinates 24 to
  // 32, tangent 32 to 44. That leaves no room for a diffuse colour, whose offset is therefore -1.
  EXPECT_EQ(chunk->GetVertexSize(), 44u);
  EXPECT_EQ(chunk->GetItemOffset(Zun::kVertexItemPosition), 0);
  EXPECT_EQ(chunk->GetItemOffset(Zun::kVertexItemNormal), 12);
  EXPECT_EQ(chunk->GetItemOffset(Zun::kVertexItemTexCoord0), 24);
  EXPECT_EQ(chunk->GetItemOffset(Zun::kVertexItemTangent), 32);
  EXPECT_EQ(chunk->GetItemOffset(Zun::kVertexItemDiffuse), -1);
  float rust = -1;
  EXPECT_TRUE(chunk->GetChunkProperty("RustAge", rust));
  EXPECT_EQ(rust, 0.0f);
}

}  // namespace

namespace {

using SetupList = std::vector<std::vector<int32_t>>;

// Turns each recorded set-up call into a plain list of three numbers, so that expected calls can
// be written as literals and compared in order.
SetupList SetupCalls(const Zun::GeometryChunk& chunk) {
  SetupList out;
  for (const auto& c : chunk.GetSetupCalls()) out.push_back({c.first, c.second, c.third});
  return out;
}

// The hint's stream options and kinds decide the set-up calls a new chunk
// gets; the bump family's second stage adds (0, -3, 0) unless every
// instance keeps its own copy of the chunk.
TEST(BumpMaterialTest, HintStreamOptionsDecideTheChunkSetUpCalls) {
  using H = Zun::StandardChunkHint;
  // The field kind goes into the hint's vertexBufferMode and usage into its indexBufferMode. In
  // the table a preparation is expected exactly where kind is static; a static usage alone, as in
  // the second row, gives none.
  struct Case {
    const char* name;
    uint32_t flags, streamFlags, kind, usage;
    bool softwareSkinned;
    uint32_t streamFlagsAfter;
    SetupList bump;
    uint32_t preparations;
  };
  // Stream flags take effect only with kFlagStreamOptions: the first row asks for a second stream
  // without it and gets no call and unchanged flags. With the option, a dynamic stream alone is
  // dropped, and a second stream gains kStreamSecondBuffered and the call (0, 0, 0).
  const Case cases[] = {
      {"no options, default kinds", 0, H::kStreamSecond, H::kDefault, H::kDefault, false, H::kStreamSecond, {}, 0},
      {"dynamic vertices", 0, 0, H::kDynamic, H::kStatic, false, 0, {{0, -2, 1}}, 0},
      {"dynamic stream is dropped", H::kFlagStreamOptions, H::kStreamDynamic, H::kDefault, H::kDefault, false, 0, {}, 0},
      {"second stream, default kind",
       H::kFlagStreamOptions,
       H::kStreamDynamic | H::kStreamSecond,
       H::kDefault,
       H::kDefault,
       false,
       H::kStreamSecond | H::kStreamSecondBuffered,
       {{0, -2, 1}, {0, 0, 0}},
       0},
      {"second stream, static kind",
       H::kFlagStreamOptions,
       H::kStreamSecond,
       H::kStatic,
       H::kDynamic,
       false,
       H::kStreamSecond | H::kStreamSecondBuffered,
       {{0, 0, 0}},
       1},
      {"per-instance chunk", 0, 0, H::kStatic, H::kDynamic, true, 0, {}, 1},
  };
  // The same expectations hold for both display profiles, so the set-up calls must depend on the
  // hint and not on the hardware.
  for (bool hardware : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hardware ? " hardware" : " null"));
      Scene s;
      if (!hardware) s.display.UseNullProfile();
      H hint;
      hint.flags = c.flags, hint.streamFlags = c.streamFlags;
      hint.vertexBufferMode = c.kind, hint.indexBufferMode = c.usage;
      // Both fields are switched together; this pair is what the table calls a per-instance chunk.
      hint.weighted = hint.softwareSkinning = c.softwareSkinned;
      Held<Zun::KorvexBumpMaterial> bump(s.Make<Zun::KorvexBumpMaterial>());
      Held<Zun::KorvexBumpEnvMaterial> env(s.Make<Zun::KorvexBumpEnvMaterial>());
      Held<Zun::KorvexBumpGlossMaterial> gloss(s.Make<Zun::KorvexBumpGlossMaterial>());
      Held<Zun::GeometryChunk> b(bump->CreateGeometryChunk(&s.display, 3, 1, 3, 0, 0, hint));
      Held<Zun::GeometryChunk> e(env->CreateGeometryChunk(&s.display, 3, 1, 3, 0, 0, hint));
      Held<Zun::GeometryChunk> g(gloss->CreateGeometryChunk(&s.display, 3, 1, 3, 0, 0, hint));
      EXPECT_EQ(SetupCalls(*b.get()), c.bump);
      EXPECT_EQ(b->GetPreparationCount(), c.preparations);
      // The chunk keeps the adjusted hint, not the one passed in, and its flags are worked out
      // from that adjusted hint.
      EXPECT_EQ(b->GetHint().streamFlags, c.streamFlagsAfter);
      EXPECT_EQ(b->GetFlags(), Zun::Material::MakeGeometryChunkFlags(0, b->GetHint()));
      SetupList second = c.bump;
      // The extra call comes after those the bump material makes, so its position in the list
      // matters too. Per-instance chunks go without it.
      if (!c.softwareSkinned) second.push_back({0, -3, 0});
      EXPECT_EQ(SetupCalls(*e.get()), second);
      EXPECT_EQ(SetupCalls(*g.get()), second);
      EXPECT_EQ(g->GetPreparationCount(), c.preparations);
      EXPECT_EQ(e->GetKind(), 1u);
    }
  }
}

}  // namespace
