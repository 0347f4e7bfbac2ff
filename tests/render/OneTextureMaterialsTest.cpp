/*
 * Draws with single materials on a display that records its calls as lines of text, then compares
 * those lines and the state left behind. A scene struct supplies the display, camera, view port,
 * texture files and chunks. A second one adds lights, stage states and a gloss-rust material that
 * notes its colours while it draws. Tests usually clear the recorded calls just before the step
 * they examine, since setting up records calls as well. What a material changes for a draw has to
 * be put back afterwards, so many cases look at the display both during and after.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zun/render3d/Camera.h"
#include "platform/zun/render3d/Matrix.h"
#include "platform/zun/render3d/Quaternion.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/DisplayLight.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/VertexType.h"
#include "platform/zun/rendersystem/VertexItem.h"
#include "platform/zun/rendersystem/ViewPort.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexOneTextureMaterials.h"
#include "tests/render/RenderTestSupport.h"

namespace {

using render_test::Held;
using Zun::Display;
using Zun::PString;
using Lines = std::vector<std::string>;

// Every case runs on both display profiles: these materials draw without
// programs, so the null display records the same calls.
struct Profiled {
  // The profile is chosen before a test makes anything with the display, because it decides which
  // features the display offers. The view port refers to the camera member, so a test may still
  // turn the camera afterwards and have the draw follow it.
  explicit Profiled(bool hardware) {
    if (hardware)
      display.UseHardwareProfile();
    else
      display.UseNullProfile();
    viewPort.SetCamera(&camera);
  }
  // Makes the smallest chunk that can be drawn, with three vertices and three indices. The caller
  // gets a reference it must give back, which is why the tests put the result straight into Held.
  Zun::GeometryChunk* Chunk(Zun::Material& m) {
    Zun::GeometryChunk* chunk = m.CreateGeometryChunk(&display, 3, 1, 3, 0, 0, Zun::StandardChunkHint{});
    chunk->SetNumIndices(3);
    return chunk;
  }
  PString File(const std::string& name, bool present = true) { return files.File(name, present); }
  Zun::MaterialManager manager;
  render_test::TextureFiles files;
  Display display;
  // Built from the display's address, so it has to stay declared after the display: members are
  // constructed in the order they are declared and destroyed in reverse.
  Zun::ViewPort viewPort{&display};
  Zun::Camera camera;
};

// Keeps the order of the calls, so results can be compared as sequences. The prefix is plain text:
// "Texture 0" leaves out "TextureMatrix" lines because of its space, while "DrawChunk" takes every
// draw whatever follows. A line shorter than the prefix never matches.
Lines Matching(const Display& d, const std::string& prefix) {
  Lines out;
  for (const std::string& line : d.Calls())
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  return out;
}

TEST(NoFogMaterialTest, FlagsChooseCullingAndBlendingAndTheEarlierStateComesBack) {
  struct Case {
    uint32_t flags;
    Lines set;
    Lines clear;
  };
  // Bit 0 of the flags turns culling off and bit 1 leaves blending alone. Flags 1 thus give cull
  // mode 0 with blending on, and flags 2 give cull mode 1 with no blend calls, neither when
  // setting nor when clearing.
  const Case cases[] = {
      {0,
       {"FogMode 0", "CullMode 1", "Texture 0 none", "BlendFunction 5 6", "AlphaBlend on", "ApplyStageState 0"},
       {"FogMode 3", "CullMode 1", "AlphaBlend off", "BlendFunction 2 7", "ResetStageState 0"}},
      {1,
       {"FogMode 0", "CullMode 0", "Texture 0 none", "BlendFunction 5 6", "AlphaBlend on", "ApplyStageState 0"},
       {"FogMode 3", "CullMode 1", "AlphaBlend off", "BlendFunction 2 7", "ResetStageState 0"}},
      {2, {"FogMode 0", "CullMode 1", "Texture 0 none", "ApplyStageState 0"}, {"FogMode 3", "CullMode 1", "ResetStageState 0"}},
      {3, {"FogMode 0", "CullMode 0", "Texture 0 none", "ApplyStageState 0"}, {"FogMode 3", "CullMode 1", "ResetStageState 0"}},
  };
  for (bool hardware : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(hardware ? "hardware" : "null");
      SCOPED_TRACE(c.flags);
      Profiled p(hardware);
      // Made by the test because no plug-in is involved here, so the test also has to give it back
      // to the display at the end of the round.
      Zun::TextureStageState* state =
          p.display.CreateTextureStageState(0, Zun::TexturePresetT(0), Zun::TexturePresetT(1));
      Held<Zun::KorvexNoFogMaterial> m(new Zun::KorvexNoFogMaterial(nullptr, nullptr, nullptr, nullptr));
      m->SetFlags(c.flags);
      m->SetStageState(state);
      // The earlier fog mode 3 and blend function 2, 7 differ from the 0 and 5, 6 the material
      // sets. Only a real restore can therefore bring them back in the clear list.
      p.display.SetFogMode(3);
      p.display.SetBlendFunction(2, 7);
      p.display.ClearCalls();
      m->SetDisplayState(&p.display);
      EXPECT_EQ(p.display.Calls(), c.set);
      p.display.ClearCalls();
      m->ClearDisplayState(&p.display);
      EXPECT_EQ(p.display.Calls(), c.clear);
      // Looks at the state itself as well as the calls: whichever flags were used, the display
      // ends with the fog mode it had, cull mode 1 and no blending.
      EXPECT_EQ(p.display.GetFogMode(), 3u);
      EXPECT_EQ(p.display.GetCullMode(), 1u);
      EXPECT_FALSE(p.display.GetAlphaBlend());
      p.display.ReleaseTextureStageState(state);
    }
}

TEST(NoFogMaterialTest, InstancesShareTheBaseTextureAndStateAndCompareByType) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hardware" : "null");
    Profiled p(hardware);
    Held<Zun::KorvexNoFogMaterial> m(new Zun::KorvexNoFogMaterial(&p.manager, nullptr, nullptr, nullptr));
    EXPECT_EQ(m->SetTexture(0, p.File("ballast.tga"), 1.0f), Zun::Material::kTextureSet);
    Zun::Texture* ballast = m->GetTextureObject(0);
    ASSERT_NE(ballast, nullptr);
    EXPECT_TRUE(ballast->IsLoaded());
    // Taken once the material has its texture, so the copy's reference shows as exactly one more
    // and its release as a return to this number.
    const uint32_t before = ballast->GetReferenceCount();
    {
      // The inner scope ends the copy's life before the count is read again below.
      Held<Zun::Material> copy(m->CreateInstance());
      EXPECT_EQ(copy->GetTextureObject(0), ballast);  // shared, one reference more
      EXPECT_EQ(ballast->GetReferenceCount(), before + 1);
      EXPECT_TRUE(m->Equals(*copy.get()));
      p.display.ClearCalls();
      static_cast<Zun::KorvexNoFogMaterial*>(copy.get())->SetDisplayState(&p.display);
      EXPECT_EQ(Matching(p.display, "Texture 0"), Lines{"Texture 0 set"});
      EXPECT_EQ(p.display.GetBoundTexture(0), ballast);
    }
    EXPECT_EQ(ballast->GetReferenceCount(), before);
    EXPECT_TRUE(m->HasBaseTexture());
    Held<Zun::OneTextureMaterial> plain(new Zun::OneTextureMaterial(&p.manager, nullptr, nullptr, nullptr));
    plain->SetTexture(0, p.File("ballast.tga"), 1.0f);
    EXPECT_EQ(plain->GetTextureObject(0), ballast);  // one object per file
    // Both materials hold the very same texture object by now, so the inequality can only come
    // from their different classes.
    EXPECT_FALSE(m->Equals(*plain.get()));
  }
}

// Goes through all eight combinations of display profile, earlier alpha test and own alpha test.
// The alpha test must return to its earlier value, while depth writing is expected on after the
// unbind although the material had turned it off.
TEST(GroundBaseMaterialTest, AlphaTestComesBackAndDepthWritesEndOn) {
  for (bool hardware : {true, false})
    for (bool before : {false, true})
      for (bool own : {false, true}) {
        SCOPED_TRACE(testing::Message() << hardware << before << own);
        Profiled p(hardware);
        Held<Zun::KorvexGroundBaseMaterial> m(new Zun::KorvexGroundBaseMaterial(nullptr, nullptr, nullptr));
        m->SetAlphaTest(own);
        m->SetDepthWrite(false);
        p.display.SetAlphaTest(before);
        p.display.ClearCalls();
        // Passes other than 0 must leave the display untouched, on the way in and on the way out.
        // If Unbind acted for pass 2, it would restore a state that no Bind had saved.
        m->Bind(&p.display, &p.viewPort, 1);
        m->Unbind(&p.display, &p.viewPort, 2);
        EXPECT_TRUE(p.display.Calls().empty());
        m->Bind(&p.display, &p.viewPort, 0);
        EXPECT_EQ(p.display.GetAlphaTest(), own);
        EXPECT_FALSE(p.display.GetDepthWrite());
        m->Unbind(&p.display, &p.viewPort, 0);
        EXPECT_EQ(p.display.GetAlphaTest(), before);
        EXPECT_TRUE(p.display.GetDepthWrite());
      }
}

TEST(GroundBaseMaterialTest, EqualityTable) {
  // The first argument is depth writing and the second the alpha test. The materials below differ
  // from the base in one of them at a time, so each inequality points to a single setting.
  auto make = [](bool depth, bool alpha) {
    auto* m = new Zun::KorvexGroundBaseMaterial(nullptr, nullptr, nullptr);
    m->SetDepthWrite(depth);
    m->SetAlphaTest(alpha);
    return m;
  };
  Held<Zun::KorvexGroundBaseMaterial> base(make(true, false));
  Held<Zun::KorvexGroundBaseMaterial> same(make(true, false));
  Held<Zun::KorvexGroundBaseMaterial> depth(make(false, false));
  Held<Zun::KorvexGroundBaseMaterial> alpha(make(true, true));
  Held<Zun::KorvexOneTexNoAlphaMaterial> noAlpha(new Zun::KorvexOneTexNoAlphaMaterial(nullptr, nullptr, nullptr, nullptr));
  Held<Zun::KorvexOneTexNoAlphaMaterial> noAlpha2(new Zun::KorvexOneTexNoAlphaMaterial(nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(base->Equals(*same.get()));
  EXPECT_FALSE(base->Equals(*depth.get()));
  EXPECT_FALSE(base->Equals(*alpha.get()));
  // Asked both ways round, because Equals runs the method of the object on the left and each class
  // has to refuse the other.
  EXPECT_FALSE(base->Equals(*noAlpha.get()));
  EXPECT_FALSE(noAlpha->Equals(*base.get()));
  EXPECT_TRUE(noAlpha->Equals(*noAlpha2.get()));
  EXPECT_EQ(base->GetMaskCache(), nullptr);
}

TEST(OneTexNoAlphaMaterialTest, ColourMaterialModeFiveOnlyWhileDrawing) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    Profiled p(hardware);
    Held<Zun::KorvexOneTexNoAlphaMaterial> m(new Zun::KorvexOneTexNoAlphaMaterial(nullptr, nullptr, nullptr, nullptr));
    Held<Zun::GeometryChunk> chunk(p.Chunk(*m.get()));
    // Turned on beforehand so that the material's own "AlphaTest off" and the later "AlphaTest on"
    // are visible as a change and its reversal.
    p.display.SetAlphaTest(true);
    p.display.ClearCalls();
    m->RenderChunk(&p.display, &p.viewPort, chunk.get(), nullptr, nullptr, 0);
    // The list falls into three parts: state for the draw, transform and draw, then the way back.
    // Colour material mode 5 must be undone, or whatever is drawn next would inherit it.
    const Lines expected = {"Texture 0 none", "AlphaTest off", "DepthWrite on", "ColorMaterial 5",
                            "WorldTransform 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "DrawChunk 3 pass 1",
                            "AlphaTest on", "DepthWrite on", "ColorMaterial 0"};
    EXPECT_EQ(p.display.Calls(), expected);
    EXPECT_EQ(m->LightingStateCount(), 1u);

    // The same chunk twice is enough for a batch. Two draws inside a single pair of colour
    // material calls show that the batch sets the mode once and not for each chunk.
    Zun::GeometryChunk* chunks[] = {chunk.get(), chunk.get()};
    p.display.ClearCalls();
    m->RenderNumChunks(&p.display, &p.viewPort, chunks, nullptr, nullptr, 2, 0);
    EXPECT_EQ(Matching(p.display, "ColorMaterial"), (Lines{"ColorMaterial 5", "ColorMaterial 0"}));
    EXPECT_EQ(Matching(p.display, "DrawChunk").size(), 2u);
    EXPECT_EQ(p.display.GetColorMaterialMode(), 0u);
    EXPECT_TRUE(p.display.GetAlphaTest());
  }
}

// The hint's stream options pick the chunk kind and its set-up calls; a
// second stream is buffered where the display can (the hardware profile).
TEST(OneTexNoAlphaMaterialTest, HintStreamOptionsPickTheChunkKindAndItsSetUp) {
  using H = Zun::StandardChunkHint;
  using Calls = std::vector<std::vector<int32_t>>;
  // The first four numbers describe the hint and the rest what the chunk should look like. Here
  // kind goes into the hint's vertex buffer mode and usage into its index buffer mode, whereas
  // chunkKind is the chunk's own answer.
  struct Case {
    const char* name;
    uint32_t flags, streamFlags, kind, usage;
    uint32_t chunkKind;
    Calls calls;
    bool buffered;  // kStreamSecondBuffered set afterwards on a hardware display
    uint32_t preparations;
  };
  // Stream options count only when the hint's flags announce them, so "options not given" behaves
  // like "plain". Announced, the dynamic option gives chunk kind 2 and a (0, 0, 0) call. A second
  // stream keeps kind 1; with the default vertex mode and dynamic index mode it also gets (0, -2,
  // 1) first and one preparation, and with the static and default modes neither.
  const Case cases[] = {
      {"plain", 0, 0, H::kDefault, H::kDefault, 1, {}, false, 0},
      {"options not given", 0, H::kStreamDynamic | H::kStreamSecond, H::kDefault, H::kDefault, 1, {}, false, 0},
      {"dynamic", H::kFlagStreamOptions, H::kStreamDynamic, H::kDefault, H::kDefault, 2, {{0, 0, 0}}, false, 0},
      {"dynamic kind", 0, 0, H::kDynamic, H::kStatic, 1, {{0, -2, 1}}, false, 0},
      {"second, default kind",
       H::kFlagStreamOptions,
       H::kStreamSecond,
       H::kDefault,
       H::kDynamic,
       1,
       {{0, -2, 1}, {0, 0, 0}},
       true,
       1},
      {"second, static kind", H::kFlagStreamOptions, H::kStreamSecond, H::kStatic, H::kDefault, 1, {{0, 0, 0}}, true, 0},
  };
  for (bool hardware : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hardware ? " hardware" : " null"));
      Profiled p(hardware);
      Held<Zun::KorvexOneTexNoAlphaMaterial> m(
          new Zun::KorvexOneTexNoAlphaMaterial(nullptr, nullptr, nullptr, nullptr));
      H hint;
      hint.flags = c.flags, hint.streamFlags = c.streamFlags;
      hint.vertexBufferMode = c.kind, hint.indexBufferMode = c.usage;
      Held<Zun::GeometryChunk> chunk(m->CreateGeometryChunk(&p.display, 4, 2, 6, 0, 0, hint));
      ASSERT_NE(chunk.get(), nullptr);
      EXPECT_EQ(chunk->GetKind(), c.chunkKind);
      // Copied into plain vectors, so that a mismatch in number, order or value shows in one
      // comparison.
      Calls calls;
      for (const auto& call : chunk->GetSetupCalls()) calls.push_back({call.first, call.second, call.third});
      EXPECT_EQ(calls, c.calls);
      EXPECT_EQ(chunk->GetPreparationCount(), c.preparations);
      // The expected flag depends on row and profile together: the second-stream rows set it on
      // the hardware profile, and the null profile leaves it clear although everything else stays
      // the same.
      EXPECT_EQ((chunk->GetHint().streamFlags & H::kStreamSecondBuffered) != 0, hardware && c.buffered);
      // Worked out from the hint stored in the chunk, not from the one passed in, because the
      // material may have added the buffered flag to its own copy in between.
      EXPECT_EQ(chunk->GetFlags(), Zun::Material::MakeGeometryChunkFlags(0, chunk->GetHint()));
      EXPECT_EQ(chunk->GetNumVertices(), 4u);
      EXPECT_EQ(chunk->GetNumIndices(), 6u);
    }
  }
}

// --- gloss-rust ---

// Reads the material's specular colour at the moment it lights a chunk.
class WatchedGlossRust : public Zun::KorvexGlossRustMaterial {
 public:
  using KorvexGlossRustMaterial::KorvexGlossRustMaterial;
  // Runs in the middle of a draw, the only time the temporary colours can be seen, since the
  // material puts them back before it returns. The base method is still called, so the recorded
  // display calls stay those of the real material.
  void SetLightingState(Display* display, const float* view, Zun::GeometryChunk* chunk, Zun::VertexProgram* program,
                        Zun::ViewPort* viewPort, float opacity) override {
    specularSeen.push_back(GetDisplayMaterial().specular[0]);
    ambientSeen = GetDisplayMaterial().ambient[0];
    KorvexGlossRustMaterial::SetLightingState(display, view, chunk, program, viewPort, opacity);
  }
  // Gets one entry for each chunk lit, so its size also tells how often lighting was set. The
  // ambient value beside it keeps only the latest.
  std::vector<float> specularSeen;
  float ambientSeen = 0;
};

// Adds what a gloss-rust material needs to draw: four stage states, an ambient colour and one
// light. Tests declare their materials after the scene, so these are destroyed first and never
// outlive the states they point to.
struct RustScene : Profiled {
  explicit RustScene(bool hardware) : Profiled(hardware) {
    // The same layout the plug-in builds: state i goes to stage i % 2 with presets 2i and 2i + 1,
    // so state 2 is stage 0 with presets 4 and 5.
    for (int i = 0; i < 4; ++i)
      states[i] = display.CreateTextureStageState(i % 2, Zun::TexturePresetT(2 * i), Zun::TexturePresetT(2 * i + 1));
    // Chosen together with the light below: ambient 0.2 plus diffuse 0.5 gives 0.7. Multiplied by
    // the material's diffuse 1, 0.5, 1 that makes the 0.7, 0.35, 0.7 seen in the rust pass
    // constants.
    const float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    display.SetAmbientColor(ambient);
    sun.diffuse[0] = sun.diffuse[1] = sun.diffuse[2] = 0.5f;
    lights.Add(&sun);
  }
  // The body runs before the base struct is destroyed, so the display that made the states is
  // still there to take them back.
  ~RustScene() {
    for (Zun::TextureStageState* s : states) display.ReleaseTextureStageState(s);
  }
  WatchedGlossRust* Make(float strength) {
    auto* m = new WatchedGlossRust(nullptr, nullptr, nullptr, nullptr, 4, states);
    Zun::DisplayMaterial colours;
    colours.diffuse[0] = 1, colours.diffuse[1] = 0.5f, colours.diffuse[2] = 1;
    colours.specular[0] = colours.specular[1] = colours.specular[2] = 0.8f;
    // Differs from the 1.0 used while drawing, so a test can see that the ambient value is raised
    // for the draw and put back afterwards.
    colours.ambient[0] = 0.3f;
    m->SetDisplayMaterialProperties(colours);
    Zun::Texture* chrome = new Zun::Texture(PString("chrome.tga"), Zun::FilePath("chrome.tga"));
    m->SetReflection(chrome, strength);
    // The material took a reference of its own in SetReflection. Dropping the one from creation
    // leaves the material as sole holder, which ReflectionTextureIsSharedByInstancesAndLetGo
    // relies on.
    chrome->ReleaseReference();
    return m;
  }
  // The chunk has to come from a gloss-rust material, which gives it the rust property to
  // overwrite. A chunk of another material has none and counts as new.
  Zun::GeometryChunk* Rusted(Zun::Material& m, float rust) {
    Zun::GeometryChunk* chunk = Chunk(m);
    chunk->SetChunkProperty(Zun::GlossRustPropertyName().c_str(), rust);
    return chunk;
  }
  Zun::TextureStageState* states[4] = {};
  Zun::DisplayLight sun;
  Zun::DisplayLightList lights;
};

TEST(GlossRustMaterialTest, RustChoosesThePassItsConstantAndTheSpecular) {
  // The gloss constants fit strength times (1 - 2 * rust): strength 1 and rust 0.25 give 0.5, and
  // strength 0.8 without rust gives 0.8. When nothing is left of the gloss, the rust pass draws
  // instead. Its alpha is 0 at rust 0.5 and 1 at rust 1, where the specular drops from 0.8 to 0.4.
  struct Case {
    const char* name;
    bool property;
    float rust;
    float strength;
    bool glossPass;
    const char* constant;
    float specular;
  } const cases[] = {
      {"no RustAge: new", false, 0, 0.8f, true, "StageConstant 0 0.8 0.8 0.8 0.8", 0.8f},
      {"0.5: no gloss, alpha 0", true, 0.5f, 1, false, "StageConstant 0 0.7 0.35 0.7 0", 0.8f},
      {"1.0: specular halved, alpha 1", true, 1.0f, 1, false, "StageConstant 0 0.7 0.35 0.7 1", 0.4f},
      {"strength 0: rust pass only", true, 0, 0, false, "StageConstant 0 0.7 0.35 0.7 0", 0.8f},
      {"0.25: half the gloss", true, 0.25f, 1, true, "StageConstant 0 0.5 0.5 0.5 0.5", 0.8f},
  };
  for (bool hardware : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(hardware ? "hardware" : "null");
      SCOPED_TRACE(c.name);
      RustScene s(hardware);
      Held<WatchedGlossRust> m(s.Make(c.strength));
      // A chunk made by another material has no "RustAge".
      Held<Zun::NullMaterial> other(new Zun::NullMaterial(PString("plain")));
      Held<Zun::GeometryChunk> chunk(c.property ? s.Rusted(*m.get(), c.rust) : s.Chunk(*other.get()));
      // A full copy of the colours, compared after the draw. The material changes specular and
      // ambient in place while it draws, so a missing restore would carry over into the next
      // chunk.
      const Zun::DisplayMaterial before = m->GetDisplayMaterial();
      s.display.ClearCalls();
      m->RenderChunk(&s.display, &s.viewPort, chunk.get(), &s.lights, nullptr, 0);
      EXPECT_EQ(Matching(s.display, "StageConstant 0"), Lines{c.constant});
      EXPECT_EQ(Matching(s.display, "DrawChunk").size(), 1u);
      // Resetting the matrix of stage 1 belongs to the gloss pass alone, so this line tells which
      // pass ran. Together with the single draw above it shows that a chunk goes through one pass,
      // not both.
      EXPECT_EQ(Matching(s.display, "TextureMatrix 1 none").size(), c.glossPass ? 1u : 0u);
      ASSERT_EQ(m->specularSeen.size(), 1u);
      EXPECT_FLOAT_EQ(m->specularSeen[0], c.specular);
      EXPECT_EQ(m->ambientSeen, 1.0f);
      EXPECT_EQ(m->GetDisplayMaterial(), before);
      // Expected for either pass, with stage 1 going before stage 0.
      EXPECT_EQ(Matching(s.display, "ResetStageState"), (Lines{"ResetStageState 1", "ResetStageState 0"}));
    }
}

TEST(GlossRustMaterialTest, NoReflectionTextureDrawsNothing) {
  RustScene s(true);
  Held<WatchedGlossRust> m(s.Make(1));
  // Takes the texture away but leaves the strength at 1, so the missing texture alone has to stop
  // the draw. Both ways in, single chunk and batch, must stop before they touch the display.
  m->SetReflection(nullptr, 1);
  EXPECT_EQ(m->GetReflectionTexture(), nullptr);
  Held<Zun::GeometryChunk> chunk(s.Rusted(*m.get(), 0));
  Zun::GeometryChunk* chunks[] = {chunk.get()};
  s.display.ClearCalls();
  m->RenderChunk(&s.display, &s.viewPort, chunk.get(), nullptr, nullptr, 0);
  m->RenderNumChunks(&s.display, &s.viewPort, chunks, nullptr, nullptr, 1, 0);
  EXPECT_TRUE(s.display.Calls().empty());
}

TEST(GlossRustMaterialTest, BatchDrawsEveryChunkOnceEvenJustShortOfHalfRusted) {
  RustScene s(true);
  Held<WatchedGlossRust> m(s.Make(1));
  // Three ages that fall on different sides of the limit. At 0.499 the gloss is 1 - 0.998 = 0.002,
  // too little to draw, while the rust is not yet at a half. If the two passes used limits of
  // their own, this chunk could be drawn twice or not at all.
  Held<Zun::GeometryChunk> fresh(s.Rusted(*m.get(), 0));
  Held<Zun::GeometryChunk> almost(s.Rusted(*m.get(), 0.499f));  // gloss 0.002: none left
  Held<Zun::GeometryChunk> rusty(s.Rusted(*m.get(), 1.0f));
  Zun::GeometryChunk* chunks[] = {fresh.get(), almost.get(), rusty.get()};
  const Zun::DisplayLightList* lists[] = {&s.lights, &s.lights, &s.lights};
  s.display.ClearCalls();
  m->RenderNumChunks(&s.display, &s.viewPort, chunks, lists, nullptr, 3, 0);
  EXPECT_EQ(Matching(s.display, "DrawChunk").size(), 3u);
  // One constant for each chunk, in order: full gloss, then rust with alpha 0 for the chunk just
  // short of a half, then rust with alpha 1.
  EXPECT_EQ(Matching(s.display, "StageConstant 0"),
            (Lines{"StageConstant 0 1 1 1 1", "StageConstant 0 0.7 0.35 0.7 0", "StageConstant 0 0.7 0.35 0.7 1"}));
  ASSERT_EQ(m->specularSeen.size(), 3u);
  // The specular of the rusty chunk is halved only for itself: the chunk before it still sees 0.8,
  // and the material has 0.8 again after the batch.
  EXPECT_FLOAT_EQ(m->specularSeen[1], 0.8f);
  EXPECT_FLOAT_EQ(m->specularSeen[2], 0.4f);
  EXPECT_EQ(m->GetDisplayMaterial().specular[0], 0.8f);
  EXPECT_EQ(m->GetDisplayMaterial().ambient[0], 0.3f);
}

TEST(GlossRustMaterialTest, NewChunksCarryRustAgeZeroAndTheReflectionSetUp) {
  for (bool hardware : {true, false})
    for (bool perInstance : {false, true}) {
      SCOPED_TRACE(testing::Message() << hardware << perInstance);
      RustScene s(hardware);
      Held<WatchedGlossRust> m(s.Make(1));
      Zun::StandardChunkHint hint;
      hint.weighted = hint.softwareSkinning = perInstance;
      Held<Zun::GeometryChunk> chunk(m->CreateGeometryChunk(&s.display, 3, 1, 3, 0, 0, hint));
      // Starts at a value no new chunk should have, so the zero below must have come from the
      // chunk.
      float rust = -1;
      EXPECT_TRUE(chunk->GetChunkProperty("RustAge", rust));
      EXPECT_EQ(rust, 0.0f);
      // Chunks every instance copies get no reflection set-up.
      EXPECT_EQ(chunk->GetSetupCalls().size(), perInstance ? 0u : 1u);
      if (!perInstance) {
        const auto& call = chunk->GetSetupCalls()[0];
        EXPECT_EQ((std::vector<int32_t>{call.first, call.second, call.third}), (std::vector<int32_t>{0, -3, 0}));
      }
    }
}

// Texture coordinates of the gloss pass: the flag for the reflection's kind
// asks the display to generate them (reset after the draw), a cube map that
// answers its query gets the view's rotation turned back times the
// reflection matrix on stage 1, and a flat one without its flag gets
// sphere-map coordinates from the normals.
TEST(GlossRustMaterialTest, ReflectionCoordinatesFollowTheFlagsAndTheTextureKind) {
  using G = Zun::KorvexGlossRustMaterial;
  // Kind 0 is a flat reflection and 1 a cube map, and answers tells whether the cube map answers
  // its query. The last two fields say whether a texture matrix is expected on stage 1 and whether
  // sphere coordinates are written into the chunk.
  struct Case {
    const char* name;
    uint32_t flags, kind;
    bool answers, withProgram;
    Lines texGen;
    bool matrix;
    bool sphere;
  };
  // Where both generation lines are expected, the first turns it on and the one with a middle 0
  // turns it off after the draw. With a vertex program the first is missing, but the matrix is
  // still set. Without an answer from the cube map it is the other way round: generation, but no
  // matrix.
  const Case cases[] = {
      {"flat, no flag", 0, 0, false, false, {}, false, true},
      {"flat, flag", G::kTexGenFlat, 0, false, false, {"TexCoordGen 1 1 2", "TexCoordGen 1 0 2"}, false, false},
      {"cube, flag, answers", G::kTexGenCube, 1, true, false, {"TexCoordGen 1 2 2", "TexCoordGen 1 0 2"}, true, false},
      {"cube, flag, program", G::kTexGenCube, 1, true, true, {"TexCoordGen 1 0 2"}, true, false},
      {"cube, flag, no answer", G::kTexGenCube, 1, false, false, {"TexCoordGen 1 2 2", "TexCoordGen 1 0 2"}, false,
       false},
      {"cube, no flag", 0, 1, true, false, {}, false, false},
  };
  // The camera turned a quarter about z; the reflection matrix scales.
  Zun::Matrix3 turn;
  turn.m[0][0] = 0, turn.m[0][1] = 1, turn.m[1][0] = -1, turn.m[1][1] = 0;
  // Three different factors, so that a product taken in the wrong order gives other numbers and
  // not the same ones by chance.
  const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  for (bool hardware : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hardware ? " hardware" : " null"));
      RustScene s(hardware);
      s.camera.SetOrientation(Zun::Quaternion::FromMatrix(turn));
      Held<WatchedGlossRust> m(s.Make(1));
      m->SetTexGenFlags(c.flags);
      m->SetReflectionKind(c.kind, c.answers);
      m->SetReflectionMatrix(scale);
      Held<Zun::GeometryChunk> chunk(s.Chunk(*m.get()));
      // Null for the rows without a program, and setting null on the chunk is the same as having
      // none.
      Held<Zun::VertexProgram> program(
          c.withProgram ? new Zun::VertexProgram(&s.display, "KorvexBumpMaterial_Vtx", "Par") : nullptr);
      chunk->SetVertexProgram(program.get());
      uint32_t stride = 0;
      uint8_t* normals = nullptr;
      ASSERT_TRUE(chunk->LockVertexItem(Zun::kVertexItemNormal, stride, normals));
      // The third normal is deliberately not of unit length, so the expected coordinates also show
      // that length does not count.
      const float n[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 3, 0}};
      // Vertices lie stride bytes apart, which may be more than a normal takes, so each is copied
      // to its own place and not as one block.
      for (int v = 0; v < 3; ++v) std::memcpy(normals + v * stride, n[v], sizeof n[v]);
      chunk->UnlockVertices();

      s.display.ClearCalls();
      m->RenderChunk(&s.display, &s.viewPort, chunk.get(), &s.lights, nullptr, 0);
      EXPECT_EQ(Matching(s.display, "TexCoordGen"), c.texGen);
      // The reset to none is recorded in every row and comes last. A matrix for the reflection
      // adds one line in front of it.
      const Lines matrices = Matching(s.display, "TextureMatrix");
      ASSERT_EQ(matrices.size(), c.matrix ? 2u : 1u);
      EXPECT_EQ(matrices.back(), "TextureMatrix 1 none");
      if (c.matrix) {
        // The camera's rotation (the view's turned back) times the scale.
        const float expected[16] = {0, 3, 0, 0, -2, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
        // Read back as numbers and compared with a tolerance, because the turn has passed through
        // a quaternion and may differ in the last digits.
        std::istringstream in(matrices[0].substr(std::strlen("TextureMatrix 1 ")));
        for (float e : expected) {
          float value = 99;
          in >> value;
          EXPECT_NEAR(value, e, 1e-5f);
        }
      }
      // The second texture set, read after the draw. Sphere coordinates fit u = 0.5 + x / 2 and v
      // = 0.5 - y / 2 of the unit normal: (1, 0, 0) gives 1 and 0.5, and (0, 3, 0) gives 0.5 and
      // 0.
      uint8_t* coords = nullptr;
      ASSERT_TRUE(chunk->LockVertexItem(Zun::kVertexItemTexCoord0 + 1, stride, coords));
      float uv[3][2];
      for (int v = 0; v < 3; ++v) std::memcpy(uv[v], coords + v * stride, sizeof uv[v]);
      chunk->UnlockVertices();
      if (c.sphere)
        EXPECT_EQ((std::vector<float>{uv[0][0], uv[0][1], uv[1][0], uv[1][1], uv[2][0], uv[2][1]}),
                  (std::vector<float>{0.5f, 0.5f, 1.0f, 0.5f, 0.5f, 0.0f}));
      else
        EXPECT_EQ((std::vector<float>{uv[0][0], uv[0][1], uv[1][0]}), (std::vector<float>{0, 0, 0}));
    }
  }
}

// A batch sets generation up for the first chunk and again only where the
// chunks switch between drawing with and without a vertex program.
TEST(GlossRustMaterialTest, BatchChangesGenerationOnlyWhereTheVertexProgramComesOrGoes) {
  RustScene s(true);
  Held<WatchedGlossRust> m(s.Make(1));
  m->SetTexGenFlags(Zun::KorvexGlossRustMaterial::kTexGenFlat);
  Held<Zun::GeometryChunk> plain(s.Chunk(*m.get()));
  Held<Zun::GeometryChunk> programmed(s.Chunk(*m.get()));
  Held<Zun::VertexProgram> program(new Zun::VertexProgram(&s.display, "KorvexBumpMaterial_Vtx", "Par"));
  programmed->SetVertexProgram(program.get());
  // Without a program, with one, with one, without. Generation is set for the first chunk, nothing
  // is recorded for the middle two, it is set again for the last and turned off at the end: three
  // lines for four draws.
  Zun::GeometryChunk* chunks[] = {plain.get(), programmed.get(), programmed.get(), plain.get()};
  s.display.ClearCalls();
  m->RenderNumChunks(&s.display, &s.viewPort, chunks, nullptr, nullptr, 4, 0);
  EXPECT_EQ(Matching(s.display, "TexCoordGen"), (Lines{"TexCoordGen 1 1 2", "TexCoordGen 1 1 2", "TexCoordGen 1 0 2"}));
  EXPECT_EQ(Matching(s.display, "DrawChunk").size(), 4u);
  // The last chunk has no program, so the one used for the chunks before it must not linger.
  EXPECT_EQ(m->GetLastLightingProgram(), nullptr);
}

// --- multi-effect ---

TEST(MultiPFXMaterialTest, StageStatesStageTextureAndMatrixOnPassZeroOnly) {
  for (bool hardware : {true, false})
    for (bool withStates : {true, false}) {
      SCOPED_TRACE(testing::Message() << hardware << withStates);
      Profiled p(hardware);
      Zun::TextureStageState* states[2] = {
          p.display.CreateTextureStageState(0, Zun::TexturePresetM(0), Zun::TexturePresetM(1)),
          p.display.CreateTextureStageState(1, Zun::TexturePresetM(2), Zun::TexturePresetM(3))};
      // Made with and without states. The null case matters because a plug-in that had no kernel
      // makes such a material.
      Held<Zun::KorvexMultiPFXMaterial> m(
          new Zun::KorvexMultiPFXMaterial(&p.manager, nullptr, nullptr, nullptr, withStates ? states : nullptr));
      EXPECT_EQ(m->IsLoaded(), 4u);
      EXPECT_EQ(m->SetTexture(12, PString(""), 1), 3);
      EXPECT_EQ(m->GetCachedAlphaHint(), 0);
      // Setting the stage texture also resets the stored alpha hint, from 0 to -1, and moves
      // IsLoaded from 4 to 0, so both have to be read before and after.
      EXPECT_EQ(m->SetTexture(12, p.File("detail.tga"), 1), 0);
      EXPECT_EQ(m->GetCachedAlphaHint(), -1);
      EXPECT_EQ(m->IsLoaded(), 0u);
      p.display.ClearCalls();
      m->Bind(&p.display, &p.viewPort, 1);
      m->Unbind(&p.display, &p.viewPort, 1);
      EXPECT_TRUE(p.display.Calls().empty());
      m->Bind(&p.display, &p.viewPort, 0);
      // The list is built up in drawing order: base texture, stage states if there are any, then
      // the stage texture with its matrix. The base shows as none because this material has been
      // given only its stage texture.
      Lines set = {"Texture 0 none"};
      if (withStates) set.insert(set.end(), {"ApplyStageState 0", "ApplyStageState 1"});
      set.insert(set.end(), {"Texture 1 set", "TextureMatrix 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"});
      EXPECT_EQ(p.display.Calls(), set);
      EXPECT_EQ(p.display.GetBoundTexture(1), m->GetStageTexture());
      p.display.ClearCalls();
      m->Unbind(&p.display, &p.viewPort, 0);
      // The same for both runs: the two stages are reset even when the material had no states to
      // apply.
      EXPECT_EQ(p.display.Calls(), (Lines{"ResetStageState 0", "ResetStageState 1", "TextureMatrix 1 none"}));
      for (Zun::TextureStageState* s : states) p.display.ReleaseTextureStageState(s);
    }
}

}  // namespace

namespace {

// Follows one texture object through setting, copying, comparing and replacing. Channel 12 reaches
// the stage texture through the same calls that channel 0 uses for the base texture.
TEST(MultiPFXMaterialTest, StageTextureIsACountedObjectSharedByInstances) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hardware" : "null");
    Profiled p(hardware);
    Held<Zun::KorvexMultiPFXMaterial> m(new Zun::KorvexMultiPFXMaterial(&p.manager, nullptr, nullptr, nullptr, nullptr));
    Held<Zun::KorvexMultiPFXMaterial> other(
        new Zun::KorvexMultiPFXMaterial(&p.manager, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(m->GetStageTexture(), nullptr);
    // There is no stage texture to duplicate yet, and the answer is 3 instead of the 0 that means
    // success here. Setting a null texture gives the same answer.
    EXPECT_EQ(m->DuplicateTexture(12), 3);
    EXPECT_EQ(m->SetTexture(12, static_cast<Zun::Texture*>(nullptr), 1.0f), 3);
    // Set before any texture exists, so that the texture set later has to pick the value up by
    // itself.
    m->SetResourcePriority(4.0f);
    ASSERT_EQ(m->SetTexture(0, p.File("base.tga"), 1.0f), Zun::Material::kTextureSet);
    ASSERT_EQ(m->SetTexture(12, p.File("detail.tga"), 1.0f), 0);
    Zun::Texture* detail = m->GetStageTexture();
    Zun::Texture* base = m->GetTextureObject(0);
    EXPECT_EQ(m->GetTextureObject(12), detail);
    EXPECT_EQ(detail->GetResourcePriority(), 4.0f);  // takes the material's priority when set
    m->SetResourcePriority(1.5f);                     // and every later one
    EXPECT_EQ(detail->GetResourcePriority(), 1.5f);
    EXPECT_EQ(base->GetResourcePriority(), 1.5f);

    m->Activate(2);  // the base textures first, then the stage texture
    EXPECT_LT(base->GetActivationStamp(), detail->GetActivationStamp());
    EXPECT_EQ(detail->GetActivatedMipLevel(), 2);

    // The later counts are measured against this one: a copy adds one, and its end takes it away
    // again.
    const uint32_t references = detail->GetReferenceCount();
    {
      Held<Zun::Material> copy(m->CreateInstance());
      EXPECT_EQ(copy->GetTextureObject(12), detail);
      EXPECT_EQ(detail->GetReferenceCount(), references + 1);
      EXPECT_TRUE(copy->Equals(*m.get()));
    }
    EXPECT_EQ(detail->GetReferenceCount(), references);
    // Another material is equal only with the same stage texture object.
    ASSERT_EQ(other->SetTexture(0, p.File("base.tga"), 1.0f), Zun::Material::kTextureSet);
    EXPECT_FALSE(other->Equals(*m.get()));
    ASSERT_EQ(other->SetTexture(12, detail, 1.0f), 0);
    // Brings the second material to the first one's priority before the two are compared, so the
    // stage texture is all that was left to decide.
    other->SetResourcePriority(1.5f);
    EXPECT_TRUE(other->Equals(*m.get()));
    // Duplicating swaps the shared object for one of the material's own. The two materials stop
    // being equal, and the reference to the shared texture is given back, as the last count shows.
    EXPECT_EQ(other->DuplicateTexture(12), 0);
    EXPECT_NE(other->GetStageTexture(), detail);
    EXPECT_FALSE(other->Equals(*m.get()));
    EXPECT_EQ(detail->GetReferenceCount(), references);
  }
}

TEST(GlossRustMaterialTest, ReflectionTextureIsSharedByInstancesAndLetGo) {
  RustScene s(true);
  Held<WatchedGlossRust> m(s.Make(0.5f));
  Zun::Texture* chrome = m->GetReflectionTexture();
  ASSERT_NE(chrome, nullptr);
  EXPECT_EQ(m->GetReflectionStrength(), 0.5f);
  EXPECT_EQ(chrome->GetReferenceCount(), 1u);  // the material's
  {
    Held<Zun::Material> copy(m->CreateInstance());
    EXPECT_EQ(static_cast<Zun::KorvexGlossRustMaterial*>(copy.get())->GetReflectionTexture(), chrome);
    EXPECT_EQ(chrome->GetReferenceCount(), 2u);
  }
  // Keeps the texture alive while the material lets go of it. The material held the only other
  // reference, and without this one there would be no object left to ask for its count.
  chrome->AddReference();
  m->SetReflection(nullptr, 1.0f);
  EXPECT_EQ(chrome->GetReferenceCount(), 1u);
  chrome->ReleaseReference();
}

// The material makes its vertex type when it first makes a chunk and keeps it for the chunks that
// follow. Both chunks must point to the same type, and the display must hear of it only once.
TEST(MultiPFXMaterialTest, VertexTypeIsMadeAndRegisteredOnceWithTextureSetOneAliasingSetZero) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    Profiled p(hardware);
    Held<Zun::KorvexMultiPFXMaterial> m(
        new Zun::KorvexMultiPFXMaterial(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(m->GetVertexType(), nullptr);
    p.display.ClearCalls();
    Held<Zun::GeometryChunk> a(p.Chunk(*m.get()));
    const Zun::VertexType* type = m->GetVertexType();
    ASSERT_NE(type, nullptr);
    Held<Zun::GeometryChunk> b(p.Chunk(*m.get()));
    // One line although two chunks were made. The last entry gives item 16 the place of item 15,
    // so the second texture set reads the coordinates of the first and takes no room of its own.
    EXPECT_EQ(p.display.Calls(), (Lines{"RegisterVertexType 99 streams 1 items 0:1 0:2 0:15 16=15"}));
    EXPECT_EQ(m->GetVertexType(), type);
    EXPECT_EQ(a->GetVertexType(), type);
    EXPECT_EQ(b->GetVertexType(), type);
    EXPECT_EQ(type->GetCode(), 99u);
    // Twelve bytes of position, four of colour and eight of texture coordinates make 24. An item
    // the type does not have answers with offset -1.
    EXPECT_EQ(type->GetStride(0), 24u);
    EXPECT_EQ(type->GetItemOffset(Zun::kVertexItemPosition), 0);
    EXPECT_EQ(type->GetItemOffset(Zun::kVertexItemDiffuse), 12);
    EXPECT_EQ(type->GetItemOffset(Zun::kVertexItemTexCoord0), 16);
    EXPECT_EQ(type->GetItemOffset(Zun::kVertexItemTexCoord0 + 1), 16);
    EXPECT_EQ(type->GetItemOffset(Zun::kVertexItemNormal), -1);

    // A copy starts without a type, although the original already has one, and has to make its own
    // with its first chunk.
    Held<Zun::Material> copy(m->CreateInstance());
    EXPECT_EQ(static_cast<Zun::KorvexMultiPFXMaterial*>(copy.get())->GetVertexType(), nullptr);
  }
}

// Every chunk gets the (0, 0, 0) set-up; a dynamic kind adds (0, -2, 1)
// before it and a dynamic usage the final preparation.
TEST(MultiPFXMaterialTest, ChunkSetUpFollowsTheHintKinds) {
  using H = Zun::StandardChunkHint;
  using Calls = std::vector<std::vector<int32_t>>;
  struct Case {
    uint32_t kind, usage;
    Calls calls;
    uint32_t preparations;
  };
  // The first two columns act independently. A dynamic vertex buffer mode puts one more call in
  // front, while a dynamic index buffer mode adds no call and shows only in the preparation count.
  const Case cases[] = {
      {H::kDefault, H::kDefault, {{0, 0, 0}}, 0},
      {H::kDynamic, H::kStatic, {{0, -2, 1}, {0, 0, 0}}, 0},
      {H::kStatic, H::kDynamic, {{0, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message by joining its two numbers, the vertex buffer mode in the
    // tens and the index buffer mode in the units.
    SCOPED_TRACE(c.kind * 10 + c.usage);
    Profiled p(true);
    Held<Zun::KorvexMultiPFXMaterial> m(
        new Zun::KorvexMultiPFXMaterial(nullptr, nullptr, nullptr, nullptr, nullptr));
    H hint;
    hint.vertexBufferMode = c.kind, hint.indexBufferMode = c.usage;
    Held<Zun::GeometryChunk> chunk(m->CreateGeometryChunk(&p.display, 3, 1, 3, 0, 0, hint));
    Calls calls;
    for (const auto& call : chunk->GetSetupCalls()) calls.push_back({call.first, call.second, call.third});
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(chunk->GetPreparationCount(), c.preparations);
  }
}

// The lighting state is set for the vertex program the chunk is drawn with.
TEST(MultiPFXMaterialTest, LightingStateGetsTheChunksVertexProgram) {
  for (bool withProgram : {true, false}) {
    SCOPED_TRACE(withProgram);
    // The flag also picks the profile: the run with a program uses the hardware display and the
    // run without one the null display.
    Profiled p(withProgram);
    Held<Zun::KorvexMultiPFXMaterial> m(
        new Zun::KorvexMultiPFXMaterial(nullptr, nullptr, nullptr, nullptr, nullptr));
    Held<Zun::GeometryChunk> chunk(p.Chunk(*m.get()));
    Held<Zun::VertexProgram> program(
        withProgram ? new Zun::VertexProgram(&p.display, "KorvexBumpMaterial_Vtx", "Par") : nullptr);
    chunk->SetVertexProgram(program.get());
    // A copied chunk keeps the program at the same index. Index 1 stays null, because the program
    // was set without naming an index and counts for index 0 alone.
    Held<Zun::GeometryChunk> copy(chunk->Clone());
    EXPECT_EQ(copy->GetVertexProgram(0), program.get());
    EXPECT_EQ(copy->GetVertexProgram(1), nullptr);
    // Draws the original chunk, not the copy. The material must have set its lighting once and
    // with this chunk's program, or with null in the run that has none.
    m->RenderChunk(&p.display, &p.viewPort, chunk.get(), nullptr, nullptr, 0);
    EXPECT_EQ(m->GetLastLightingProgram(), program.get());
    EXPECT_EQ(m->LightingStateCount(), 1u);
  }
}

}  // namespace
