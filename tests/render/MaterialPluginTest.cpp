/*
 * Starts an engine, finds material plug-ins by their type name and checks what they make:
 * materials, and the caches, programs and stage states those materials share. The checks rest on
 * counts, of references, caches, created programs and live stage states, so a leak or a needless
 * second creation shows as a wrong number. Plug-ins go back before the engine they were used with,
 * except in the one test that reverses that order on purpose. The later tests take the longer way
 * through a material manager, which picks the plug-in from the end of a resource name and follows
 * fallbacks where the display lacks support.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/kernel/OS.h"
#include "platform/zun/render3d/MaterialPlugin.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "render/materials/KorvexBumpMaterial.h"
#include "render/materials/KorvexMaterialConstants.h"
#include "render/materials/KorvexMaterialPlugins.h"
#include "render/materials/KorvexOneTextureMaterials.h"
#include "tests/render/RenderTestSupport.h"

namespace {

using render_test::Engine;
using render_test::Held;
using Zun::Display;
using Zun::PString;

// Owns the engine through a plain pointer that TearDown deletes. A test that deletes the engine
// itself must clear or replace the pointer, or it would be deleted twice.
class MaterialPluginTest : public render_test::RegistryTest {
 protected:
  void TearDown() override {
    // Plug-ins hand their stage states back to the display: go first.
    Reset();
    // Deleting null does nothing, so tests that have already let the engine go, and cleared the
    // pointer, pass through here unharmed.
    delete engine;
    engine = nullptr;
  }
  // Replaces the pointer without deleting what it held, so a test that needs a second engine must
  // first reset the plug-ins and delete the earlier one. The reference returned is valid only
  // until the engine is deleted.
  Engine& Start(bool nullRender = false) {
    engine = new Engine(nullRender);
    ZunGetPlugins();
    return *engine;
  }
  // The name must be a registered one, because the result is a reference and cannot stand for a
  // missing plug-in. The name is added to the failure message since tables of names run through
  // here.
  static Zun::MaterialPlugin& Plugin(const char* name) {
    Zun::MaterialPlugin* plugin = Zun::FindMaterialPlugin(name);
    EXPECT_NE(plugin, nullptr) << name;
    return *plugin;
  }
  Engine* engine = nullptr;
};

// Builds the engine directly instead of through Start(), which would call ZunGetPlugins() as well.
// Finding both kinds of plug-in here therefore shows that starting the kernel is enough.
TEST_F(MaterialPluginTest, StartingTheKernelCollectsTheProgramsPlugins) {
  engine = new Engine(/*nullRender=*/false);
  EXPECT_NE(Zun::FindMaterialPlugin("tbumptex"), nullptr);
  EXPECT_NE(Zun::ResourceTypeBase::FindPluginType("a.convert-tex.txt"), nullptr);
}

TEST_F(MaterialPluginTest, BumpFamilySupportNeedsBothCapabilitiesElseNamesItsFallback) {
  Start();
  // One row for each plug-in with both capabilities and one with either missing. For example,
  // "tbumpgloss" with 21 but without 17 is refused and names "tglossrust", while the row with both
  // leaves the fallback empty.
  struct Case {
    const char* plugin;
    bool has21;
    bool has17;
    bool supported;
    const char* fallback;
  } const cases[] = {
      {"tbumptex", true, true, true, ""},           {"tbumptex", true, false, false, "onetex"},
      {"tbumptex", false, true, false, "onetex"},   {"tbumpenv", true, true, true, ""},
      {"tbumpenv", true, false, false, "tonetexnoalpha"}, {"tbumpenv", false, true, false, "tonetexnoalpha"},
      {"tbumpgloss", true, true, true, ""},         {"tbumpgloss", true, false, false, "tglossrust"},
      {"tbumpgloss", false, true, false, "tglossrust"},
  };
  for (const Case& c : cases) {
    // A new display and a new string for every row: a capability or fallback name left from the
    // row before could otherwise make a wrong answer look right.
    Display display;
    display.SetCapability(21, c.has21);
    display.SetCapability(17, c.has17);
    PString fallback;
    EXPECT_EQ(Plugin(c.plugin).IsSupported(&display, fallback), c.supported) << c.plugin;
    EXPECT_STREQ(fallback.c_str(), c.fallback) << c.plugin << " " << c.has21 << c.has17;
  }
}

// The two plug-ins refuse for different reasons, a stage count below two and a missing capability
// 1, yet both name "onetex". One display is upgraded step by step, so each answer changes only
// through the setting made just before it.
TEST_F(MaterialPluginTest, MultiEffectNeedsTwoStagesAndGlossRustCapabilityOne) {
  Start();
  Display display;
  PString fallback;
  display.SetNumTextureStages(1);
  EXPECT_FALSE(Plugin("tmpfx").IsSupported(&display, fallback));
  EXPECT_STREQ(fallback.c_str(), "onetex");
  display.SetNumTextureStages(2);
  EXPECT_TRUE(Plugin("tmpfx").IsSupported(&display, fallback));

  // Emptied first, so that the "onetex" left by the multi-effect check cannot satisfy the next
  // one.
  fallback = PString();
  EXPECT_FALSE(Plugin("tglossrust").IsSupported(&display, fallback));
  EXPECT_STREQ(fallback.c_str(), "onetex");
  display.SetCapability(1, true);
  EXPECT_TRUE(Plugin("tglossrust").IsSupported(&display, fallback));
  EXPECT_TRUE(Plugin("nofogtex").IsSupported(&display, fallback));
}

// The first creation fills the plug-in's caches and eight program slots, and the second must only
// add references to them. Creation counters catch a second set being made, and reference counts
// catch a material that failed to take its share.
TEST_F(MaterialPluginTest, SecondMaterialSharesCachesAndProgramsMadeOnce) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  auto& plugin = static_cast<Zun::KorvexBumpGlossMaterialPlugin&>(Plugin("tbumpgloss"));
  // Held gives its reference back when it goes out of scope, so the materials let go of their
  // programs before TearDown resets the plug-ins.
  Held<Zun::Material> first(plugin.CreateMaterial(&manager, &e.kernel));
  Held<Zun::Material> second(plugin.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(Zun::PluginInstance::PluginOf(first.get()), &plugin);

  // One cache of each kind, found by every plug-in through the manager.
  ASSERT_EQ(e.caches().GetNumCaches(), 3u);
  EXPECT_EQ(e.caches().FindCache(Zun::AlphaBlendCache::AlphaBlendCacheID),
            static_cast<Zun::RenderingCache*>(plugin.GetBlendCache()));
  // Eight slots make four vertex programs and four combiners. If the second material made its own,
  // both counters would read eight.
  EXPECT_EQ(e.display().GetVertexProgramManager()->ProgramsCreated(), 4u);
  EXPECT_EQ(e.display().GetTextureCombinerManager()->CombinersCreated(), 4u);

  // Creation order and names of the eight programs; the rust combiner twice.
  const char* const order[] = {"KorvexBumpGloss_ParallelLight",    "KorvexBumpGloss_SpotLight",
                               "KorvexBumpGlossMat_ParallelLight", "KorvexBumpGlossMat_SpotLight",
                               "KorvexBump_ParallelLight",         "KorvexBump_SpotLight",
                               "KorvexBumpRustMat_ParallelLight",  "KorvexBumpRustMat_ParallelLight"};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(plugin.GetProgramSlot(i).name, order[i]);
  // The last two slots have the same name but are separate objects, which is why four combiners
  // were counted above and not three.
  EXPECT_NE(plugin.GetProgramField(6), plugin.GetProgramField(7));
  // Plug-in + two materials hold each program.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(plugin.GetProgramField(i)->GetReferenceCount(), 3u) << i;

  // Checks that each slot reached the right getter: slot 0 is the parallel program, slot 3 the
  // spot combiner and slot 5 the rust spot program. A shifted slot would still pass the counts
  // above.
  auto* gloss = dynamic_cast<Zun::KorvexBumpGlossMaterial*>(first.get());
  ASSERT_NE(gloss, nullptr);
  EXPECT_EQ(gloss->GetParallelProgram()->GetName(), "KorvexBumpGloss_ParallelLight");
  EXPECT_EQ(gloss->GetSpotCombiner()->GetName(), "KorvexBumpGlossMat_SpotLight");
  EXPECT_EQ(gloss->GetRustSpotProgram()->GetName(), "KorvexBump_SpotLight");
  EXPECT_EQ(gloss->GetParallelProgram()->GetSetName(), "KorvexBumpMaterial_Vtx");
  EXPECT_NE(Zun::VertexProgramManager::GetBuiltInProgramText("KorvexBumpMaterial_Vtx"), nullptr);
  EXPECT_NE(Zun::TextureCombinerManager::GetBuiltInProgramText("KorvexBumpRustMat_ParallelLight"), nullptr);
  // A combiner can exist under a name that has no built-in text: the materials of "tbumptex" use
  // combiners of this very name, as ProgramsRecordTheirUseOnTheDisplay shows.
  EXPECT_EQ(Zun::TextureCombinerManager::GetBuiltInProgramText("KorvexBumpMat_ParallelLight"), nullptr);

  // A second plug-in of the family takes the same caches.
  auto& bump = static_cast<Zun::KorvexBumpMaterialPlugin&>(Plugin("tbumptex"));
  Held<Zun::Material> third(bump.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(third.get(), nullptr);
  EXPECT_EQ(e.caches().GetNumCaches(), 3u);
  EXPECT_EQ(bump.GetMaskCache(), plugin.GetMaskCache());
}

// The cache is put into the manager before the plug-in first runs, so the plug-in has to find it
// there and must not make its own. The counts then show that a found cache and a made one end with
// the same holders.
TEST_F(MaterialPluginTest, CacheAlreadyInTheManagerIsTakenWithOneMoreReference) {
  Engine& e = Start();
  auto* blend = new Zun::AlphaBlendCache(1);
  e.caches().AddCache(blend);
  blend->ReleaseReference();  // the manager's reference alone
  ASSERT_EQ(blend->GetReferenceCount(), 1u);

  Zun::MaterialManager manager;
  auto& plugin = static_cast<Zun::KorvexBumpMaterialPlugin&>(Plugin("tbumptex"));
  Held<Zun::Material> material(plugin.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(material.get(), nullptr);
  EXPECT_EQ(plugin.GetBlendCache(), blend);
  // The blend cache added above plus the two the plug-in had to make. A fourth would mean that the
  // existing one was overlooked.
  EXPECT_EQ(e.caches().GetNumCaches(), 3u);
  // Manager, plug-in and the material.
  EXPECT_EQ(blend->GetReferenceCount(), 3u);
  // The caches the plug-in made itself: manager, plug-in (its creation) and material.
  EXPECT_EQ(plugin.GetMaskCache()->GetReferenceCount(), 3u);
}

// Creation stops partway, so the plug-in has to undo what it had already made. A slot left filled
// would keep a program alive and make a later attempt start from a half-built set.
TEST_F(MaterialPluginTest, FailedProgramReleasesEveryProgramAndReturnsNull) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  auto& plugin = static_cast<Zun::KorvexBumpMaterialPlugin&>(Plugin("tbumptex"));
  // The third program made: the spot-light vertex program.
  e.display().GetVertexProgramManager()->SetFailingProgramForTesting("KorvexBump_SpotLight");
  EXPECT_EQ(plugin.CreateMaterial(&manager, &e.kernel), nullptr);
  // Goes over all the slots of the family, not just those filled before the failure.
  for (uint32_t i = 0; i < Zun::KorvexBumpFamilyPlugin::kMaxPrograms; ++i)
    EXPECT_EQ(plugin.GetProgramField(i), nullptr) << i;
  // One vertex program and one combiner came before the failing third. The counters record
  // creations, so releasing those two does not lower them, and the failed attempt adds nothing.
  EXPECT_EQ(e.display().GetVertexProgramManager()->ProgramsCreated(), 1u);
  EXPECT_EQ(e.display().GetTextureCombinerManager()->CombinersCreated(), 1u);
}

// A bump plug-in gives null when it has no kernel or when the kernel's display has no program
// managers. The multi-effect plug-in goes on without a kernel, and its material then has to cope
// with null caches and null states.
TEST_F(MaterialPluginTest, NoKernelOrNoProgrammableDisplayGivesNoBumpMaterial) {
  Engine& e = Start(/*nullRender=*/true);
  Zun::MaterialManager manager;
  EXPECT_EQ(Plugin("tbumptex").CreateMaterial(&manager, nullptr), nullptr);
  // The null display has no program managers.
  EXPECT_EQ(Plugin("tbumpenv").CreateMaterial(&manager, &e.kernel), nullptr);
  // Multi-effect without a kernel: a material without caches or stage states.
  Held<Zun::Material> multi(Plugin("tmpfx").CreateMaterial(&manager, nullptr));
  ASSERT_NE(multi.get(), nullptr);
  auto* pfx = dynamic_cast<Zun::KorvexMultiPFXMaterial*>(multi.get());
  ASSERT_NE(pfx, nullptr);
  EXPECT_EQ(pfx->GetChunkCache(), nullptr);
  EXPECT_EQ(pfx->GetStageStates()[0], nullptr);
}

// Follows stage states through their whole life: made by the first material, shared by the second,
// and gone from the display once the plug-ins are reset.
TEST_F(MaterialPluginTest, StageStatesAreMadeOnceFromTheirPresetsAndHandedBack) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  auto& multi = static_cast<Zun::KorvexMultiPFXMaterialPlugin&>(Plugin("tmpfx"));
  Held<Zun::Material> a(multi.CreateMaterial(&manager, &e.kernel));
  Held<Zun::Material> b(multi.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(a.get(), nullptr);
  // Two materials but only one pair of states. A pair for each material would give four.
  EXPECT_EQ(e.display().LiveTextureStageStates(), 2u);
  const Zun::TextureStageState* stage0 = multi.GetStageStates()[0];
  const Zun::TextureStageState* stage1 = multi.GetStageStates()[1];
  ASSERT_NE(stage0, nullptr);
  ASSERT_NE(stage1, nullptr);
  // Stage s takes preset 2s for colour and 2s + 1 for alpha, so stage 1 has presets 2 and 3.
  EXPECT_EQ(stage0->stage, 0u);
  EXPECT_EQ(stage0->colour, Zun::TexturePresetM(0));
  EXPECT_EQ(stage0->alpha, Zun::TexturePresetM(1));
  EXPECT_EQ(stage1->stage, 1u);
  EXPECT_EQ(stage1->colour, Zun::TexturePresetM(2));
  EXPECT_EQ(stage1->alpha, Zun::TexturePresetM(3));
  EXPECT_EQ(dynamic_cast<Zun::KorvexMultiPFXMaterial*>(b.get())->GetStageStates(), multi.GetStageStates());
  // Chunk, mask, blend: all three there.
  EXPECT_EQ(e.caches().GetNumCaches(), 3u);

  auto& rust = static_cast<Zun::KorvexGlossRustMaterialPlugin&>(Plugin("tglossrust"));
  Held<Zun::Material> c(rust.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(c.get(), nullptr);
  ASSERT_EQ(rust.GetStateCount(), 4);
  // Four states in two pairs, each pair covering stages 0 and 1. State 3, for example, belongs to
  // stage 1 and has presets 6 and 7.
  const uint32_t stages[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rust.GetStates()[i]->stage, stages[i]);
    EXPECT_EQ(rust.GetStates()[i]->colour, Zun::TexturePresetT(2 * i));
    EXPECT_EQ(rust.GetStates()[i]->alpha, Zun::TexturePresetT(2 * i + 1));
  }

  // The materials go before Reset() takes the plug-ins away inside this test, while the Held
  // objects are still in scope. Clearing each pointer keeps Held from releasing the same reference
  // again at the end.
  a.object->ReleaseReference();
  a.object = nullptr;
  b.object->ReleaseReference();
  b.object = nullptr;
  c.object->ReleaseReference();
  c.object = nullptr;
  Reset();
  EXPECT_EQ(e.display().LiveTextureStageStates(), 0u);
}

// Turns the order of TearDown round: the display goes first and the plug-ins still have stage
// states to give back. They must not reach into the deleted display when they do.
TEST_F(MaterialPluginTest, PluginsOutlivingTheDisplayFreeTheirStagesSafely) {
  Engine& e = Start();
  for (const char* type : {"tmpfx", "tglossrust", "tonetexnoalpha", "nofogtex"}) {
    Zun::Material* m = Plugin(type).CreateMaterial(e.kernel.GetMaterialManager(), &e.kernel);
    ASSERT_NE(m, nullptr) << type;
    // Given back at once, so what remains for the hand-back below is what the plug-ins themselves
    // hold.
    m->ReleaseReference();
  }
  EXPECT_GT(e.display().LiveTextureStageStates(), 0u);
  delete engine;
  // TearDown will delete the pointer and call Reset() a second time, so the pointer has to be null
  // by then.
  engine = nullptr;
  Reset();  // the plug-ins go after the display; ASan checks the hand-back
}

// The same fault has two outcomes. The gloss-rust plug-in cannot do without its states, gives null
// and keeps none, while the no-alpha plug-in still makes its material with a null state.
TEST_F(MaterialPluginTest, GlossRustStateFailureGivesNullAndNoStatesButNoAlphaStillMakesMaterials) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  e.display().SetFaults(Display::kFailCreateStageState);
  auto& rust = static_cast<Zun::KorvexGlossRustMaterialPlugin&>(Plugin("tglossrust"));
  EXPECT_EQ(rust.CreateMaterial(&manager, &e.kernel), nullptr);
  EXPECT_EQ(rust.GetStateCount(), 0);
  auto& noAlpha = static_cast<Zun::KorvexOneTexNoAlphaMaterialPlugin&>(Plugin("tonetexnoalpha"));
  Held<Zun::Material> m(noAlpha.CreateMaterial(&manager, &e.kernel));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_EQ(noAlpha.GetOwnStageState(), nullptr);
  EXPECT_EQ(e.display().LiveTextureStageStates(), 0u);
}

TEST_F(MaterialPluginTest, ManagerResolvesProgramTypesThroughPluginsOnBothProfiles) {
  struct Case {
    bool nullRender;
    const char* name;
    const char* expectedClass;
  } const cases[] = {
      {false, "KorvexDummyLoad.m.tbumptex", "bump"},
      {false, "KorvexDummyLoad.m.tbumpenv", "bumpenv"},
      {false, "KorvexDummyLoad.m.tmpfx", "multi"},
      {false, "KorvexDummyLoad.m.nofogtex", "nofog"},
      {true, "KorvexDummyLoad.m.tbumpenv", "noalpha"},  // falls back to "tonetexnoalpha"
      {true, "KorvexDummyLoad.m.tbumptex", "onetex"},
      {true, "KorvexDummyLoad.m.tbumpgloss", "onetex"},  // "tglossrust", then the plain type
      {true, "KorvexDummyLoad.m.tmpfx", "onetex"},
  };
  for (const Case& c : cases) {
    // Plug-ins first and engine second, as in TearDown. In the first round there is no engine yet,
    // and both steps find nothing to undo.
    Reset();
    delete engine;
    Engine& e = Start(c.nullRender);
    Zun::MaterialManager manager;
    // This manager is a local one, so the plug-ins have to be installed in it by hand. The
    // kernel's own manager needs no such call, as the next test shows.
    Zun::InstallMaterialPlugins(manager, &e.kernel);
    int result = -1;
    Held<Zun::Material> m(manager.FindOrCreateMaterial(PString(c.name), result));
    ASSERT_NE(m.get(), nullptr) << c.name;
    EXPECT_EQ(result, Zun::MaterialManager::kOk);
    // A dynamic_cast also succeeds for a base class, so the order of the questions matters: a
    // derived material must be asked for before its base, or it would get the base's label. The
    // plain one-texture class therefore comes last.
    const std::string cls = dynamic_cast<Zun::KorvexBumpEnvMaterial*>(m.get())           ? "bumpenv"
                            : dynamic_cast<Zun::KorvexBumpMaterial*>(m.get())            ? "bump"
                            : dynamic_cast<Zun::KorvexMultiPFXMaterial*>(m.get())        ? "multi"
                            : dynamic_cast<Zun::KorvexNoFogMaterial*>(m.get())           ? "nofog"
                            : dynamic_cast<Zun::KorvexOneTexNoAlphaMaterial*>(m.get())   ? "noalpha"
                            : dynamic_cast<Zun::OneTextureMaterial*>(m.get())            ? "onetex"
                                                                                         : "other";
    EXPECT_EQ(cls, c.expectedClass) << c.name << (c.nullRender ? " null" : " headless");
    m.object->ReleaseReference();
    m.object = nullptr;
  }
}

// Asks the kernel's own manager, without installing plug-ins in the test. A result of the right
// class, with its type name and all three caches, shows that the kernel did that work.
TEST_F(MaterialPluginTest, KernelMaterialManagerMakesThePluginsMaterials) {
  Engine& e = Start();
  int result = -1;
  Held<Zun::Material> m(e.kernel.GetMaterialManager()->FindOrCreateMaterial(PString("KorvexDummyLoad.m.tbumpgloss"), result));
  EXPECT_EQ(result, Zun::MaterialManager::kOk);
  EXPECT_NE(dynamic_cast<Zun::KorvexBumpGlossMaterial*>(m.get()), nullptr);
  EXPECT_STREQ(m->GetCreationType().c_str(), "tbumpgloss");
  EXPECT_EQ(e.caches().GetNumCaches(), 3u);
}

// Keeps two failures apart: a type no plug-in answers for, and a type whose plug-in ran and made
// nothing. Callers can tell them only by the result code, since the pointer is null both times.
TEST_F(MaterialPluginTest, UnknownTypeStaysUnknownWithPluginsInstalled) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  Zun::InstallMaterialPlugins(manager, &e.kernel);
  int result = -1;
  EXPECT_EQ(manager.FindOrCreateMaterial(PString("a.m.groundbase"), result), nullptr);
  EXPECT_EQ(result, Zun::MaterialManager::kUnknownType);
  // A plug-in that makes nothing is a known type that failed.
  e.display().GetVertexProgramManager()->SetFailingProgramForTesting("KorvexBump_ParallelLight");
  EXPECT_EQ(manager.FindOrCreateMaterial(PString("a.m.tbumptex"), result), nullptr);
  EXPECT_EQ(result, Zun::MaterialManager::kNotCreated);
}

TEST_F(MaterialPluginTest, ProgramsRecordTheirUseOnTheDisplay) {
  Engine& e = Start();
  Zun::MaterialManager manager;
  Held<Zun::Material> m(Plugin("tbumptex").CreateMaterial(&manager, &e.kernel));
  auto* bump = dynamic_cast<Zun::KorvexBumpMaterial*>(m.get());
  ASSERT_NE(bump, nullptr);
  // Creating the material may have left calls of its own, and the list below must match exactly.
  e.display().ClearCalls();
  const float light[4] = {0.5f, 0.25f, 0.5f, 0.8f};
  bump->GetParallelProgram()->Bind();
  // The register number is printed first and the four values follow in order, so a swapped
  // register or value changes the line.
  bump->GetParallelProgram()->SetLocalConstant(7, light);
  bump->GetParallelCombiner()->SetConstantRegister(0, light);
  bump->GetParallelProgram()->Unbind();
  const std::vector<std::string> expected = {
      "BindVertexProgram KorvexBump_ParallelLight",
      "LocalConstant KorvexBump_ParallelLight 7 0.5 0.25 0.5 0.8",
      "ConstantRegister KorvexBumpMat_ParallelLight 0 0.5 0.25 0.5 0.8",
      "UnbindVertexProgram KorvexBump_ParallelLight",
  };
  EXPECT_EQ(e.display().Calls(), expected);
  // The spot pass draws with a second combiner of the parallel-light name.
  EXPECT_EQ(bump->GetSpotCombiner()->GetName(), "KorvexBumpMat_ParallelLight");
  EXPECT_NE(bump->GetSpotCombiner(), bump->GetParallelCombiner());
}

TEST_F(MaterialPluginTest, MaterialsTakeTheirTexturesFromTheKernelsCollectionOnBothProfiles) {
  for (bool nullRender : {false, true}) {
    SCOPED_TRACE(nullRender ? "null" : "hardware");
    // The second round has to take down the first engine. The Held objects of the first round have
    // left their scope by then, so no material outlives its plug-in.
    if (engine) {
      Reset();
      delete engine;
      engine = nullptr;
    }
    Engine& e = Start(nullRender);
    Zun::SharedTextureCollection& shared = *e.kernel.GetSharedTextureCollection();
    Held<Zun::Texture> stock(shared.GetTexture(0));
    // Read after Held took its own reference, so that later differences come from the material
    // alone.
    const uint32_t before = stock->GetReferenceCount();
    int result = 0;
    Held<Zun::Material> bump(e.kernel.GetMaterialManager()->FindOrCreateMaterial(PString("Rail.m.tbumptex"), result));
    ASSERT_NE(bump.get(), nullptr);
    // The null display cannot draw bump maps: the plain one-texture
    // material stands in, with no stock bump texture.
    EXPECT_EQ(dynamic_cast<Zun::KorvexBumpMaterial*>(bump.get()) != nullptr, !nullRender);
    EXPECT_EQ(bump->GetTextureObject(8), nullRender ? nullptr : stock.get());
    EXPECT_EQ(stock->GetReferenceCount(), before + (nullRender ? 0u : 1u));

    // A texture by name comes from the kernel's collection, one object per
    // file, shared by the material's instances.
    render_test::TextureFiles files;
    // Runs for the null display too: the plain material that stands in there also accepts a
    // texture on channel 8, although it started without one.
    EXPECT_EQ(bump->SetTexture(nullptr, 8, files.File("rail_n.tga"), 1.0f), 0);
    EXPECT_EQ(shared.GetNumFileTextures(), 1u);
    Zun::Texture* normal = bump->GetTextureObject(8);
    ASSERT_NE(normal, nullptr);
    EXPECT_TRUE(normal->IsLoaded());
    EXPECT_EQ(stock->GetReferenceCount(), before);  // the stock texture was let go
    Held<Zun::Material> copy(bump->CreateInstance());
    EXPECT_EQ(copy->GetTextureObject(8), normal);
    EXPECT_EQ(normal->GetReferenceCount(), 3u);  // the collection's, the material's and the copy's
    EXPECT_TRUE(copy->Equals(*bump.get()));
  }
}

}  // namespace
