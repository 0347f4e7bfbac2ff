// Mesh resources and the progressive mesh: what loading reports, which
// instance a resource makes, the materials' load codes; a progressive file
// from real bytes, its trailer's hostile counts, and instances that never
// share a chunk.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "mesh/KorvexDynamicMeshInstance.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"
#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/MaterialManager.h"
#include "platform/zun/rendersystem/Texture.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/mesh/CubeMesh.h"
#include "tests/mesh/MeshFileBuilder.h"
#include "tests/support/Fixture.h"

namespace {

using namespace Zun;
namespace R = Zun::MeshFileResult;

// Instances are deleted outright, unlike the resources and materials below, which are given up by
// releasing a reference.
struct InstanceDeleter {
  void operator()(KorvexIndexedMeshInstance* p) const { delete p; }
};
using Instance = std::unique_ptr<KorvexIndexedMeshInstance, InstanceDeleter>;

// The pointer owns one reference and gives it back at the end instead of deleting, so an object
// that others still hold lives on.
template <typename T>
struct Released {
  void operator()(T* p) const { p->ReleaseReference(); }
};
template <typename T>
using Ref = std::unique_ptr<T, Released<T>>;

// A folder of mesh files below a resource system's root.
class MeshFolder {
 public:
  // Names given to Load are relative to this root, the same folder the tests write into. The
  // context points at the display, so the display must stay declared before it. Resources keep
  // pointers to the system and the context, so a test declares its MeshFolder before them.
  MeshFolder() { system.SetRootFolder(FilePath(folder.Path().c_str())); }
  ZunTest::ScopedTempFolder folder;
  ResourceSystem system;
  Display display;
  MeshContext context{&display};

  // T chooses the kind of resource, which is how the progressive tests share this helper. The
  // resource comes back even when loading failed, and the caller must look at result. Without a
  // context the load is expected to fail.
  template <typename T = KorvexIndexedMeshResource>
  Ref<T> Load(const char* name, int& result, bool withContext = true) {
    Ref<T> resource(new T(PString(name), &system));
    if (withContext) resource->SetContext(&context);
    resource->Load(result, FilePath(name));
    return resource;
  }
};

// Taking the bones away is what makes the resource give a plain static instance instead of a
// dynamic one.
std::string WithoutBones() {
  meshtest::MeshDesc m = meshtest::CubeDesc();
  m.bones.clear();
  return meshtest::IndexedMesh(m).String();
}

// Loading answers 0 or 1 here. A missing file, a file that breaks off and a missing context all
// give 1, and then there is neither a definition nor an instance.
TEST(MeshResource, LoadResults) {
  MeshFolder f;
  ASSERT_TRUE(f.folder.WriteFile("plain.im", WithoutBones()));
  // The length is given because the bytes contain zeros; a string made from the literal alone
  // would end at the first one. The file stops right after its second tag.
  ASSERT_TRUE(f.folder.WriteFile("bad.im", std::string("ZURF\x04\0\0\0IDXM", 12)));
  struct Case {
    const char* name;
    bool context;
    int want;
  } cases[] = {
      {"plain.im", true, 0}, {"plain.im", false, 1}, {"missing.im", true, 1}, {"bad.im", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -1;
    auto resource = f.Load(c.name, result, c.context);
    EXPECT_EQ(result, c.want);
    EXPECT_EQ(resource->GetDefinition() != nullptr, c.want == 0);
    // Declared after the resource, so it is destroyed first and gives up its lock while the
    // resource still exists.
    Instance instance(resource->CreateMeshInstance());
    EXPECT_EQ(instance != nullptr, c.want == 0) << "no definition, no instance";
    if (!instance) continue;
    EXPECT_EQ(instance->GetID(), KorvexIndexedMeshInstance::kID);
    // A living instance holds one lock on its resource.
    EXPECT_EQ(resource->GetLockCount(), 1u);
    EXPECT_GT(resource->CalculateDataSize(), 252u);
  }
}

TEST(MeshResource, AnimatedMeshesGetDynamicInstances) {
  MeshFolder f;
  ASSERT_TRUE(f.folder.WriteFile("cube.im", ReadFixture("mesh/cube.im")));
  int result = -1;
  auto resource = f.Load("cube.im", result);
  ASSERT_EQ(result, 0);
  ASSERT_NE(resource->GetDefinition()->GetRootBone(), nullptr);
  Instance instance(resource->CreateMeshInstance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetID(), KorvexDynamicIndexedMeshInstance::kID);
  EXPECT_EQ(resource->GetLockCount(), 1u);
  auto* dynamic = dynamic_cast<KorvexDynamicIndexedMeshInstance*>(instance.get());
  ASSERT_NE(dynamic, nullptr);
  // The cube's three bones, bound to the instance's own skeleton: the
  // stray bone, whose parent is not among them, is found under the root too.
  ASSERT_EQ(dynamic->GetBoneCount(), 3u);
  ASSERT_NE(dynamic->GetSkeleton(), nullptr);
  EXPECT_EQ(dynamic->GetSkeleton()->GetParent(), instance.get());
  for (uint32_t b = 0; b < 3; ++b) EXPECT_NE(dynamic->GetBone(b).particle, nullptr) << b;
  // A copy keeps the dynamic kind and takes a lock of its own, so the count goes from 1 to 2.
  Instance copy(instance->CreateInstance());
  EXPECT_EQ(copy->GetID(), KorvexDynamicIndexedMeshInstance::kID);
  EXPECT_EQ(resource->GetLockCount(), 2u);
}

// Bones whose chunks take no bone palette do not make a mesh animated.
TEST(MeshResource, BonesWithoutBonePalettesGiveAStaticInstance) {
  MeshFolder f;
  meshtest::MeshDesc m = meshtest::CubeDesc();
  m.maxBones = 0;
  ASSERT_TRUE(f.folder.WriteFile("still.im", meshtest::IndexedMesh(m).String()));
  int result = -1;
  auto resource = f.Load("still.im", result);
  ASSERT_EQ(result, 0);
  // The influence bones were read and are still there. The choice of instance therefore follows
  // the bone palette, not the mere presence of bones.
  ASSERT_FALSE(resource->GetDefinition()->GetInfluenceBones().empty());
  Instance instance(resource->CreateMeshInstance());
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->GetID(), KorvexIndexedMeshInstance::kID);
}

// The cube mesh loaded with a material manager, so its material holds the
// texture object of "cube.tga".
struct TexturedCube {
  // Only the mesh is written. A test that wants "cube.tga" to exist writes it itself, before or
  // after loading.
  TexturedCube() {
    folder.system.SetRootFolder(FilePath(folder.folder.Path().c_str()));
    EXPECT_TRUE(folder.folder.WriteFile("plain.im", WithoutBones()));
  }
  // The manager goes into the context before the load, because materials are made while loading.
  // LoadComplete follows, and the tests look at texture objects only after both steps.
  Ref<KorvexIndexedMeshResource> Load() {
    folder.context.manager = &manager;
    int result = -1;
    auto resource = folder.Load("plain.im", result);
    EXPECT_EQ(result, 0);
    resource->LoadComplete(result);
    return resource;
  }
  // Gives the first material that has a texture object in slot 0, passing over empty entries, or
  // null when there is none. The result is borrowed from the resource's definition.
  Material* CubeMaterial(const KorvexIndexedMeshResource& resource) const {
    const SharedReferenceArray<Material>& materials = resource.GetDefinition()->GetMaterialArray();
    for (size_t i = 0; i < materials.Count(); ++i)
      if (materials[i] && materials[i]->GetTextureObject(0)) return materials[i];
    return nullptr;
  }
  // Declared before the folder, whose context points at it, so it is still there when the folder
  // goes.
  MaterialManager manager;
  MeshFolder folder;
};

// Each case loads the cube with its texture in one condition and asks for the overall state.
// Without a resource of its own, a missing texture counts as not yet loaded; with one, that
// resource's state is the answer. After a LoadAll that could not find the file, the answer turns
// to failed.
TEST(MeshResource, AllLoadedFollowsTheMaterialsTextures) {
  // What the texture is like when asked: its file there from the start, not
  // there (with or without a resource of its own, answering 1 or 5), or
  // told to load by LoadAll while its file is missing.
  enum Texture { kThere, kPending, kPendingResourceFailed, kPendingResourceWaiting, kLoadFails };
  struct Case {
    const char* name;
    Texture texture;
    bool loadAll;
    int code;
  } const cases[] = {
      {"texture there", kThere, true, Resource::kLoaded},
      {"texture not there yet", kPending, true, Resource::kNotYetLoaded},
      {"its resource failed", kPendingResourceFailed, true, Resource::kFailed},
      {"its resource still loading", kPendingResourceWaiting, true, Resource::kNotYetLoaded},
      {"told to load and cannot", kLoadFails, false, Resource::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexturedCube cube;
    if (c.texture == kThere) {
      ASSERT_TRUE(cube.folder.folder.WriteFile("cube.tga", "texture"));
    }
    auto resource = cube.Load();
    Material* material = cube.CubeMaterial(*resource);
    ASSERT_NE(material, nullptr);
    // The class needs its namespace here, because the enum above hides the plain name Texture.
    Zun::Texture* texture = material->GetTextureObject(0);
    ASSERT_EQ(material->GetNumTextureDefinitions(), 1u);
    // IsLoaded gives a code, not a yes or no: 0 means ready, and 4 is what a missing texture file
    // leaves.
    EXPECT_EQ(material->IsLoaded(), c.texture == kThere ? 0u : 4u);
    if (c.texture == kPendingResourceFailed || c.texture == kPendingResourceWaiting) {
      // This reference ends with the block, while IsAllLoaded below still reaches the resource
      // through the texture. The test relies on the texture holding a reference of its own.
      Ref<Resource> own(new Resource(PString("cube.texture"), &cube.folder.system));
      own->SetLoadState(c.texture == kPendingResourceFailed ? Resource::kFailed : Resource::kNotYetLoaded);
      texture->SetResource(own.get());
    }
    int result = -1;
    if (c.texture != kLoadFails) {
      EXPECT_EQ(resource->IsAllLoaded(result), c.code);
      EXPECT_EQ(result, c.code);
      EXPECT_FALSE(texture->HasError());  // asking is no load
      continue;
    }
    // The same missing file gives "not yet loaded" in the second case. What makes it a failure
    // here is that LoadAll tried to load it and marked the texture with an error.
    EXPECT_FALSE(resource->LoadAll());
    EXPECT_TRUE(texture->HasError());
    EXPECT_EQ(resource->IsAllLoaded(result), Resource::kFailed);
    // The file arrives: the next LoadAll loads it and all is loaded.
    ASSERT_TRUE(cube.folder.folder.WriteFile("cube.tga", "texture"));
    // The earlier error does not stick: LoadAll tries again and the state goes from failed to
    // loaded.
    EXPECT_TRUE(resource->LoadAll());
    EXPECT_TRUE(texture->IsLoaded());
    EXPECT_EQ(resource->IsAllLoaded(result), Resource::kLoaded);
  }
}

TEST(MeshResource, AllLoadedPassesTheEnginesAnswerAndFailsMaterialsWithoutTextures) {
  TexturedCube cube;
  ASSERT_TRUE(cube.folder.folder.WriteFile("cube.tga", "texture"));
  auto resource = cube.Load();
  EXPECT_TRUE(resource->LoadAll());
  int result = -1;
  EXPECT_EQ(resource->IsAllLoaded(result), Resource::kLoaded);
  // The engine's own failure is passed on as it is.
  resource->SetLoadState(Resource::kFailed);
  // All the textures are loaded at this point, so the failure can only come from the resource's
  // own state, which wins over its materials. LoadAll cannot mend it either.
  EXPECT_EQ(resource->IsAllLoaded(result), Resource::kFailed);
  EXPECT_FALSE(resource->LoadAll());

  // A material that waits with no texture list to wait for has failed.
  Ref<Material> bare(new NullMaterial(PString("bare")));
  bare->SetTexture(0, PString("/no/such/bare.tga"), 1.0f);  // no manager: no texture object
  // The code 4 again, but this time there is no texture object that could ever arrive.
  ASSERT_EQ(bare->IsLoaded(), 4u);
  SharedReferenceArray<Material> materials;
  materials.Reset(1);
  materials.Append(bare.get());
  // The two functions disagree on the same array: the load state is failed, while
  // AllMaterialsLoaded says true. A true from the second therefore does not mean that the state is
  // loaded.
  EXPECT_EQ(KorvexGeometryBaseResource::MaterialLoadState(materials), Resource::kFailed);
  EXPECT_TRUE(KorvexGeometryBaseResource::AllMaterialsLoaded(materials));
}

TEST(MeshInstanceTextures, ReplacementMapsBitmapFormatsToDisplayFormats) {
  TexturedCube cube;
  auto resource = cube.Load();
  Instance instance(resource->CreateMeshInstance());
  ASSERT_NE(instance, nullptr);
  // Starts at the chunk count, which is no valid index, so the assertion after the loop catches a
  // cube without a textured chunk.
  uint32_t chunk = instance->GetChunkCount();
  for (uint32_t i = 0; i < instance->GetChunkCount(); ++i)
    if (instance->GetMaterial(i)->GetTextureObject(0)) chunk = i;
  ASSERT_LT(chunk, instance->GetChunkCount());
  Zun::Texture* texture = instance->GetMaterial(chunk)->GetTextureObject(0);
  EXPECT_FALSE(texture->IsLoaded());  // "cube.tga" is not there

  // Bitmap formats 1, 2, 3 and 4 become display formats 5, 1, 3 and 8. Formats 0, 5 and 6 are
  // refused.
  struct Case {
    uint32_t bitmapFormat;
    bool taken;
    uint32_t displayFormat;
  } const cases[] = {{0, false, 0}, {1, true, 5}, {2, true, 1}, {3, true, 3}, {4, true, 8}, {5, false, 0}, {6, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitmapFormat);
    Bitmap bitmap(4, 2);
    bitmap.SetFormat(static_cast<Bitmap::Format>(c.bitmapFormat));
    // Read anew for each row, since the same texture serves them all: a bitmap taken raises the
    // count by one, a refused one leaves it alone.
    const uint32_t taken = texture->BitmapsTaken();
    EXPECT_EQ(instance->ReplaceTexture(0, 0, chunk, 0, bitmap), c.taken);
    EXPECT_EQ(texture->BitmapsTaken(), taken + (c.taken ? 1u : 0u));
    if (c.taken) {
      EXPECT_EQ(texture->GetDisplayFormat(), c.displayFormat);
    }
  }
  // The shared texture object took the pixels: it is loaded for every holder.
  EXPECT_TRUE(texture->IsLoaded());
  // Width and height differ, so mixing them up would show.
  EXPECT_EQ(texture->GetWidth(), 4u);
  EXPECT_EQ(texture->GetHeight(), 2u);

  Bitmap good(2, 2);
  // Each of these three calls has one thing wrong and the rest right, so each refusal has a single
  // cause.
  EXPECT_FALSE(instance->ReplaceTexture(0, 0, instance->GetChunkCount(), 0, good));  // no such chunk
  EXPECT_FALSE(instance->ReplaceTexture(0, 0, chunk, 1, good));                       // no texture 1
  EXPECT_FALSE(instance->ReplaceTexture(0, 0, chunk, 0, Bitmap()));                    // nothing to take

  // From an image file: an opaque image reads as format 3, display format 3.
  const std::string png = ReadFixture("textures/opaque.png");
  ASSERT_FALSE(png.empty());
  ASSERT_TRUE(cube.folder.folder.WriteFile("new.png", png));
  EXPECT_TRUE(instance->ReplaceTextureFromFile(1, 0, chunk, 0, FilePath(cube.folder.folder.Join("new.png").c_str())));
  EXPECT_EQ(texture->GetDisplayFormat(), 3u);
  // A file that cannot be read as an image and a file that does not exist both answer false.
  ASSERT_TRUE(cube.folder.folder.WriteFile("broken.png", "not an image"));
  EXPECT_FALSE(
      instance->ReplaceTextureFromFile(1, 0, chunk, 0, FilePath(cube.folder.folder.Join("broken.png").c_str())));
  EXPECT_FALSE(
      instance->ReplaceTextureFromFile(1, 0, chunk, 0, FilePath(cube.folder.folder.Join("missing.png").c_str())));
}

// ---- the progressive mesh ----

TEST(ProgressiveMesh, ReadsARealFile) {
  MeshFolder f;
  std::string cube = ReadFixture("mesh/cube.pm");
  ASSERT_TRUE(f.folder.WriteFile("meshes/cube.pm", cube));
  int result = -1;
  auto resource = f.Load<KorvexProgressiveMeshResource>("meshes/cube.pm", result);
  ASSERT_EQ(result, 0);
  const KorvexIndexedMeshDefinition* def = resource->GetDefinition();
  // The resource hands out the base type; the cast shows that a progressive definition is behind
  // it.
  ASSERT_NE(dynamic_cast<const KorvexProgressiveMeshDefinition*>(def), nullptr);
  EXPECT_STREQ(def->GetName().c_str(), "cube.pm");
  // Named after the file alone, its textures are still looked up beside it.
  EXPECT_EQ(std::string(def->GetMaterialTextureName(0).c_str()), f.folder.Join("meshes/cube.tga"));
  EXPECT_EQ(def->GetChunkCount(), 2u);
  EXPECT_EQ(def->GetAttachments().size(), 3u);
  // No configuration was given, so loading itself turned DynamicIndex on, and the chunk's flag
  // below goes with it.
  EXPECT_EQ(def->GetMeshConfig().DynamicIndex.present, 1);
  EXPECT_EQ(def->GetMeshConfig().DynamicIndex.value, 1);
  EXPECT_EQ(def->GetChunk(0)->GetFlags() & GeometryChunk::kFlagNoStaticIndexBuffer,
            uint32_t{GeometryChunk::kFlagNoStaticIndexBuffer});
  // A configuration that gives DynamicIndex keeps it.
  MeshConfig config;
  // Setting it to false still counts as giving it: loading fills in only a value that is absent.
  // The configuration has to be set before Load.
  config.DynamicIndex.Set(false);
  Ref<KorvexProgressiveMeshResource> kept(new KorvexProgressiveMeshResource(PString("meshes/cube.pm"), &f.system));
  kept->SetContext(&f.context);
  kept->SetMeshConfig(config);
  kept->Load(result, FilePath("meshes/cube.pm"));
  ASSERT_EQ(result, 0);
  EXPECT_EQ(kept->GetDefinition()->GetMeshConfig().DynamicIndex.value, 0);
}

// A trailer is a tag, a size in bytes, a version and four counts. The size 20 covers the version
// and the counts, 5 words of 4 bytes, and tag and size make it 28. Version 100 is accepted only
// when the trailer ends right after it. A first list that is too long is passed over, but bytes
// left unread after that are an error: in the row of size 28, two words follow the counts.
TEST(ProgressiveMesh, TrailerCountsAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    std::function<void(meshtest::Bytes&)> trailer;
    int want;
  } cases[] = {
      {"no PMIN reads like an indexed file", [](meshtest::Bytes&) {}, R::Ok},
      {"all counts 0: 28 bytes", [](meshtest::Bytes& b) { b.Tag("PMIN").U32(20).U32(101).U32(0).U32(0).U32(0).U32(0); },
       R::Ok},
      {"version 100", [](meshtest::Bytes& b) { b.Tag("PMIN").U32(20).U32(100).U32(0).U32(0).U32(0).U32(0); },
       R::BadFormat},
      {"version 100 ending right after the version",
       [](meshtest::Bytes& b) { b.Tag("PMIN").U32(4).U32(100); }, R::Ok},
      {"a list longer than the file is passed over",
       [](meshtest::Bytes& b) { b.Tag("PMIN").U32(20).U32(101).U32(0x7FFFFFFFu).U32(0).U32(0).U32(0); }, R::Ok},
      {"a list passed over leaves its bytes unread",
       [](meshtest::Bytes& b) { b.Tag("PMIN").U32(28).U32(101).U32(3).U32(0).U32(0).U32(0).U32(1).U32(2); },
       R::BadFormat},
      {"quad records beyond the file",
       [](meshtest::Bytes& b) { b.Tag("PMIN").U32(20).U32(101).U32(0).U32(0x40000000u).U32(0).U32(0); },
       R::BadFormat},
      {"every count at its largest",
       [](meshtest::Bytes& b) {
         // The first count alone would only be passed over; the failure comes from the ones after
         // it.
         b.Tag("PMIN").U32(20).U32(101).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu).U32(0xFFFFFFFFu);
       },
       R::BadFormat},
      {"runs that point past their records",
       [](meshtest::Bytes& b) {
         // The size is 36: five words for version and counts, then four words of records. The
         // values 999 and 1000 point far past those records and loading still answers Ok, so a
         // loaded file says nothing about whether its runs are in range.
         b.Tag("PMIN").U32(20 + 4 * 4).U32(101).U32(0).U32(0).U32(1).U32(2);
         b.U32(0).U32(999).U32(77).U32(1000);
       },
       R::Ok},
      {"cut short inside the counts", [](meshtest::Bytes& b) { b.Tag("PMIN").U32(12).U32(101).U32(1).U32(1); },
       R::BadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    meshtest::MeshDesc m = meshtest::CubeDesc();
    m.bones.clear();
    c.trailer(m.trailer);
    const std::string bytes = meshtest::IndexedMesh(m).String();
    KorvexProgressiveMeshDefinition def;
    // The bytes go straight into the definition's file, so neither a folder nor a resource system
    // takes part.
    def.GetFile().Assign(bytes.data(), bytes.size());
    meshtest::TestOwner owner;
    int result = -1;
    def.Load(result, nullptr, nullptr, &owner, 0);
    EXPECT_EQ(result, c.want) << def.GetErrorText();
    if (result == R::Ok) {
      // The mesh proper is the same in all rows, so a load that succeeds finds the cube's two
      // chunks whatever the trailer said.
      EXPECT_EQ(def.GetChunkCount(), 2u);
    }
  }
}

TEST(ProgressiveMesh, InstancesShareNoChunk) {
  MeshFolder f;
  meshtest::MeshDesc m = meshtest::CubeDesc();
  m.bones.clear();
  m.trailer.Tag("PMIN").U32(20).U32(101).U32(0).U32(0).U32(0).U32(0);
  ASSERT_TRUE(f.folder.WriteFile("cube.pm", meshtest::IndexedMesh(m).String()));
  int result = -1;
  auto resource = f.Load<KorvexProgressiveMeshResource>("cube.pm", result);
  ASSERT_EQ(result, 0);
  const KorvexIndexedMeshDefinition* def = resource->GetDefinition();
  GeometryChunk* chunk0 = def->GetChunk(0);
  // The count before any instance exists. It is read again after the block, where an instance that
  // failed to give back a reference to the definition's chunk would show.
  const uint32_t baseline = (def->GetChunkArray(), chunk0->GetReferenceCount());
  {
    Instance a(resource->CreateMeshInstance());
    Instance b(resource->CreateMeshInstance());
    ASSERT_TRUE(a && b);
    Instance copy(a->CreateInstance());
    EXPECT_EQ(copy->GetID(), KorvexProgressiveMeshInstance::kID);
    EXPECT_EQ(static_cast<KorvexProgressiveMeshInstance*>(copy.get())->GetDefinition(), def);
    for (uint32_t c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      // The definition's chunk and those of three instances, compared pair by pair, so a copy
      // sharing with its source is caught as well as one sharing with the definition.
      const GeometryChunk* chunks[] = {def->GetChunk(c), a->GetChunk(c), b->GetChunk(c), copy->GetChunk(c)};
      for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) EXPECT_NE(chunks[i], chunks[j]);
    }
    EXPECT_TRUE(a->GetMaterialArray().SameBlock(copy->GetMaterialArray())) << "materials are still shared";
    // Two instances from the resource and one copy hold a lock each. All three are gone after the
    // block, when the count must be 0.
    EXPECT_EQ(resource->GetLockCount(), 3u);
    Display display;
    GeometryChunk* more = def->GetChunk(1);
    // A progressive instance refuses a further chunk, even one from its own definition with a
    // matching material, and its triangle count stays at 13.
    EXPECT_FALSE(a->AddChunk(more, def->GetMaterial(1)));
    EXPECT_EQ(a->GetTriangleCount(), 13u);
  }
  EXPECT_EQ(chunk0->GetReferenceCount(), baseline);
  EXPECT_EQ(resource->GetLockCount(), 0u);
}

}  // namespace
