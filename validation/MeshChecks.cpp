#include "validation/MeshChecks.h"

#include <cstring>
#include <string>

#include "foundation/threads/MainThread.h"
#include "foundation/threads/TCXCallback.h"
#include "foundation/threads/ThreadTaskQueue.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "mesh/KorvexIndexedMeshLODInstance.h"
#include "mesh/KorvexMeshResource.h"
#include "mesh/MeshData.h"
#include "platform/zun/render3d/Animation.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "platform/zun/standard/File.h"
#include "validation/BuildNumber.h"
#include "validation/ConfigFileNames.h"
#include "validation/Container.h"
#include "validation/Keywords.h"
#include "validation/MessageText.h"
#include "validation/Report.h"
#include "validation/TextureDescription.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

// The validator's mesh and animation jobs: main thread only, waited for.
constexpr uint32_t kMeshJobFlags = kThreadTaskMainThread | kThreadTaskClass2;
// How the animator plays what the checks add.
constexpr int kAnimationMode = 5;
// The blend of the skeleton modifier a checked mesh gets.
constexpr float kSkeletonBlend = 0.5f;
// A LOD mesh whose least detailed level has fewer is reported.
constexpr int kLowPolyLimit = 300;

// Kinds whose LOD meshes are seen close up, where few levels are expected.
constexpr const char* kCloseUpKinds[] = {"traincar", "bogey", "interior", "pantograph", "drivercharacter"};

// Runs job on the main thread and waits for it: at once when called there,
// or when the process has no main thread to wait for (a posted job would
// then never run, and its poster would wait for ever).
template <typename T>
bool RunOnMainThread(T* object, void (T::*job)(uintptr_t)) {
  bool ok = false;
  if (GetMainThreadId() == 0 || IsMainThread()) {
    (object->*job)(reinterpret_cast<uintptr_t>(&ok));
  } else if (!PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCPPVoidPtr<T>(object, job), kMeshJobFlags,
                             reinterpret_cast<uintptr_t>(&ok))) {
    return false;
  }
  return ok;
}

// The part of an attachment name after its last '/'.
Zun::PString LastPathPart(const Zun::PString& name) {
  const char* text = name.c_str();
  const char* slash = std::strrchr(text, '/');
  return slash ? Zun::PString(slash + 1) : name;
}

// A full path as the creator is shown it: relative to the data folder of
// the current archive, or, outside any, relative to the asset's folder as
// the mesh messages give it.
std::string ShownPath(const char* path) {
  if (!Zun::FilePath(path).IsAbsolute()) return path;
  Zun::FilePath relative(path);
  const Zun::FilePath data = CurrentDataFolderPath();
  if (!data.IsEmpty() && relative.MakeRelativeTo(data) && !relative.IsEmpty()) return relative.c_str();
  return InAssetFolder(path);
}

void ReportTo(bool error, const Zun::PString& text, Container* container) {
  if (container) {
    error ? ReportError(text, container) : ReportWarning(text, container);
  } else {
    error ? ReportError(text) : ReportWarning(text);
  }
}

// The mesh resource types, as the engine's plug-in registration makes
// them, for a resource system that does not know them (or none at all).
Zun::Resource* CreateMeshResource(const Zun::PString& name) {
  const Zun::FilePath path(name.c_str());
  if (path.IsExt("im")) return Zun::KorvexIndexedMeshResource::Create(name, nullptr);
  if (path.IsExt("pm")) return Zun::KorvexProgressiveMeshResource::Create(name, nullptr);
  if (path.IsExt("lm")) return Zun::KorvexIndexedMeshLODResource::Create(name, nullptr);
  return nullptr;
}

// The file a resource name stands for.
Zun::FilePath ResourceFile(Zun::ResourceSystem* system, const Zun::PString& name) {
  const Zun::FilePath path(name.c_str());
  return system && !path.IsAbsolute() ? system->GetResourcePath(name) : path;
}

template <typename T>
struct Released {
  void operator()(T* object) const {
    if (object) object->ReleaseReference();
  }
};

}  // namespace

ValidatorMesh::ValidatorMesh(bool lod, Container* container) : m_lod(lod), m_container(container) {
  if (Zun::RenderKernel* kernel = GetCheckRenderKernel()) {
    m_context.display = kernel->GetDisplay();
    m_context.manager = kernel->GetMaterialManager();
  }
}

ValidatorMesh::~ValidatorMesh() { DropData(); }

int ValidatorMesh::GetPrimitiveCount() const { return m_data ? m_data->GetPrimitiveCount() : 0; }

void ValidatorMesh::SetVisible(bool visible) {
  if (m_data) m_data->SetFlag(Zun::Element::kFlagHidden, !visible);
}

void ValidatorMesh::AttachTo(Zun::Particle* parent) {
  if (m_data && parent) parent->AddChild(m_data.get());
}

bool ValidatorMesh::HasAttachmentName(const Zun::PString& name) const {
  if (!m_data) return false;
  for (const auto& point : m_data->GetAttachmentPoints())
    if (point.name == name) return true;
  return false;
}

bool ValidatorMesh::Load(const Zun::PString& name) {
  m_fileName = name;
  return RunOnMainThread(this, &ValidatorMesh::LoadMeshJob);
}

bool ValidatorMesh::LoadAnimation(const Zun::PString& name) {
  m_animationName = name;
  return RunOnMainThread(this, &ValidatorMesh::LoadAnimationJob);
}

void ValidatorMesh::LoadMeshJob(uintptr_t argument) { *reinterpret_cast<bool*>(argument) = LoadMesh(); }

void ValidatorMesh::LoadAnimationJob(uintptr_t argument) {
  *reinterpret_cast<bool*>(argument) = LoadAnimationNow();
}

std::string ValidatorMesh::ShortName(const char* path) const { return InAssetFolder(path); }

void ValidatorMesh::ReportMeshError(const Zun::PString& text) { ReportTo(true, text, m_container); }

Zun::Resource* ValidatorMesh::RequestResource() const {
  Zun::ResourceSystem* system = DataManager::Instance()->GetEngineContext().resourceSystem;
  if (!Zun::File::Exists(ResourceFile(system, m_resourceName))) return nullptr;
  if (system && system->FindResourceType(m_resourceName)) return system->CreateResource(m_resourceName);
  return CreateMeshResource(m_resourceName);
}

void ValidatorMesh::DropData() {
  m_animatable = false;
  m_animator.reset();
  m_skeleton.reset();
  m_lodInstance = nullptr;
  if (m_data && m_data->GetParent()) m_data->GetParent()->RemoveChild(m_data.get());
  m_data.reset();
}

bool ValidatorMesh::LoadMesh() {
  DataManager* manager = DataManager::Instance();
  DropData();
  // The engine's resource cache took LOD names lower-cased, as the file
  // system ignored case; File matches names whatever their case, so the
  // name goes to it as given.
  m_resourceName = m_fileName;
  std::unique_ptr<Zun::Resource, Released<Zun::Resource>> resource(RequestResource());
  if (!m_lod && dynamic_cast<Zun::KorvexProgressiveMeshResource*>(resource.get())) return true;

  auto* mesh = dynamic_cast<Zun::KorvexIndexedMeshResource*>(resource.get());
  if (!mesh || (m_lod && !dynamic_cast<Zun::KorvexIndexedMeshLODResource*>(mesh))) {
    if (!resource && (!m_container || manager->alias)) return false;
    if (!resource && !m_description.IsEmpty()) {
      const std::string named = ShortName(m_description.c_str());
      ReportMeshError(Zun::PString((std::string(MakeMessageText("$dav_mesh_load_mesh", {named.c_str()}).c_str()) +
                                    " (" + DescriptionFailure() + ")")
                                       .c_str()));
      return false;
    }
    ReportMeshError(MakeMessageText("$dav_mesh_load_mesh", {ShortName(m_resourceName.c_str()).c_str()}));
    return false;
  }

  const std::string shown = ShortName(m_resourceName.c_str());
  mesh->SetContext(&m_context);
  mesh->SetMeshConfig(Zun::MeshConfig());
  int result = Zun::Resource::kFailed;
  mesh->Load(result, ResourceFile(mesh->GetSystem(), m_resourceName));
  if (result == Zun::Resource::kLoaded) mesh->LoadComplete(result);
  if (result != Zun::Resource::kLoaded) {
    if (m_container) ReportMeshError(MakeMessageText("$dav_mesh_initialise_mesh", {shown.c_str()}));
    return false;
  }

  Zun::KorvexIndexedMeshInstance* instance = mesh->CreateMeshInstance();
  auto* lodInstance = dynamic_cast<Zun::KorvexIndexedMeshLODInstance*>(instance);
  if (!instance || (m_lod && !lodInstance)) {
    delete instance;
    if (m_container) ReportMeshError(MakeMessageText("$dav_mesh_initialise_mesh", {shown.c_str()}));
    return false;
  }
  // What the resource kept for making instances is no longer needed.
  mesh->ReleaseNames();

  const Zun::KorvexIndexedMeshDefinition* definition = mesh->GetDefinition();
  if (m_lod) {
    m_lodInstance = lodInstance;
    m_data = std::make_unique<Zun::LODMeshData>(nullptr, nullptr, lodInstance, mesh->GetDefinition(), m_fileName,
                                                m_container);
  } else {
    m_data = std::make_unique<Zun::MeshData>(instance, mesh->GetDefinition(), m_fileName, m_container);
  }
  m_data->AddChild(instance);
  Zun::RenderKernel* kernel = GetCheckRenderKernel();
  m_skeleton = std::make_unique<Zun::SkeletonModifier>(m_data.get(), kernel, kSkeletonBlend);
  m_animator = std::make_unique<Zun::Animator>(kernel ? kernel->GetDisplay() : nullptr,
                                               manager->GetEngineContext().resourceSystem, m_skeleton.get());
  m_animatable = true;
  // The instance holds the resource, and with it the definition, from here.
  resource.reset();

  if (m_container) {
    ReportTrace(MakeMessageText("$dav_mesh_successfulmesh", {ShortName(m_fileName.c_str()).c_str()}), m_container);
  }
  CopyAttachmentPoints(*definition);
  CheckGeometry(*definition);
  CheckMaterialsAndTextures(*definition);
  CollectNamedParticles();
  return true;
}

std::string ValidatorMesh::DescriptionFailure() {
  Zun::ResourceSystem* system = DataManager::Instance()->GetEngineContext().resourceSystem;
  const Zun::FilePath path = ResourceFile(system, m_description);
  if (!Zun::File::Exists(path)) return "it does not exist";
  std::unique_ptr<Zun::Resource, Released<Zun::Resource>> resource(
      Zun::KorvexIndexedMeshLODResource::Create(m_description, system));
  auto* lod = static_cast<Zun::KorvexIndexedMeshLODResource*>(resource.get());
  lod->SetContext(&m_context);
  lod->SetMeshConfig(Zun::MeshConfig());
  int result = Zun::Resource::kFailed;
  lod->LoadTxt(result, path);
  const Zun::KorvexIndexedMeshDefinition* definition = lod->GetDefinition();
  if (result == Zun::Resource::kLoaded)
    return "there is no LOD mesh '" + ShortName(m_resourceName.c_str()) + "' beside it";
  if (!definition || !*definition->GetErrorText()) return "the LOD description cannot be read";
  // The loader names the level meshes by their full paths; the creator
  // knows them from the asset's folder, as every other file.
  std::string reason = definition->GetErrorText();
  std::string folder = path.c_str();
  folder.erase(folder.rfind('/') + 1);
  for (size_t at = reason.find(folder); !folder.empty() && at != std::string::npos; at = reason.find(folder, at))
    reason.erase(at, folder.size());
  return reason;
}

bool ValidatorMesh::LoadAnimationNow() {
  const std::string shown = ShownPath(m_animationName.c_str());
  const char* name = shown.c_str();
  if (!m_animator) {
    ReportMeshError(MakeMessageText("$dav_mesh_animationfailedmesh", {name}));
    return false;
  }
  // As given, not lower-cased as the engine's cache took it: File matches
  // names whatever their case.
  switch (m_animator->Add(m_animationName, kAnimationMode, 0.0f, 1.0f)) {
    case Zun::Animator::kBadSkeleton:
      ReportMeshError(MakeMessageText("$dav_mesh_animationfailedskeleton", {name}));
      return false;
    case Zun::Animator::kNoResource:
      ReportMeshError(MakeMessageText("$dav_mesh_animationfailedres", {name}));
      return false;
    case Zun::Animator::kNoObserver:
      ReportMeshError(MakeMessageText("$dav_mesh_animationfailedobserver", {name}));
      return false;
    default:
      break;
  }
  Zun::ResourceSystem* resources = DataManager::Instance()->GetEngineContext().resourceSystem;
  const auto modifier = Zun::AnimationModifier::CreateInstance(resources, m_animationName, kAnimationMode);
  m_data->GetAnimations().push_back({m_animationName, modifier ? modifier->GetValue() : 0u});
  if (m_container) ReportTrace(MakeMessageText("$dav_mesh_successfulanimation", {name}), m_container);
  return true;
}

void ValidatorMesh::CopyAttachmentPoints(const Zun::KorvexIndexedMeshDefinition& definition) {
  const auto& points = definition.GetAttachments();
  auto& copies = m_data->GetAttachmentPoints();
  copies.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    float* transform = copies[i].transform.data();
    points[i].rotation.ToArray(transform);
    transform[9] = points[i].position.x;
    transform[10] = points[i].position.y;
    transform[11] = points[i].position.z;
    copies[i].name = LastPathPart(points[i].name);
  }
}

void ValidatorMesh::CheckGeometry(const Zun::KorvexIndexedMeshDefinition& definition) {
  const std::string mesh = ShortName(m_resourceName.c_str());
  // The engine sizes skinning by the two maxima, so a file whose maxima
  // say other than its influence lists is drawn wrong, not refused. A mesh
  // without influence lists (unskinned, or with a bare skeleton) skins
  // nothing by them, whatever they say.
  if (definition.InfoStoresInfluenceMaxima() && !definition.GetInfluenceBones().empty()) {
    const struct {
      const char* field;
      uint32_t stated;
      uint32_t held;
    } counts[] = {
        {"maxInfluencesPerVertex", definition.GetMaxInfluencesPerVertex(), definition.CountMaxInfluencesPerVertex()},
        {"maxBonesPerChunk", definition.GetMaxBonesPerChunk(), definition.CountMaxBonesPerChunk()},
    };
    for (const auto& count : counts) {
      if (count.stated == count.held) continue;
      ReportMeshError(MakeMessageText("$dav_mesh_influence_count", {mesh.c_str(), count.field, count.stated, count.held}));
    }
  }
  if (definition.HasNonFinitePositions())
    ReportMeshError(MakeMessageText("$dav_mesh_position_not_finite", {mesh.c_str()}));
}

void ValidatorMesh::CheckMaterialsAndTextures(const Zun::KorvexIndexedMeshDefinition& definition) {
  // Every material of every level: a LOD mesh shows its levels in turn.
  std::vector<const Zun::Material*> materials;
  auto collect = [&materials](const Zun::SharedReferenceArray<Zun::Material>& list) {
    for (size_t i = 0; i < list.Count(); ++i)
      if (list[i]) materials.push_back(list[i]);
  };
  const auto* lod = dynamic_cast<const Zun::KorvexIndexedMeshLODDefinition*>(&definition);
  if (lod) {
    for (uint32_t l = 0; l < lod->GetLevelCount(); ++l) collect(lod->GetLevel(l)->materials);
  } else {
    collect(definition.GetMaterialArray());
  }

  const std::string mesh = ShortName(m_resourceName.c_str());
  for (const Zun::Material* material : materials) {
    // A material that cannot be made fails the mesh's whole load here; one
    // the engine gave up on afterwards answers neither "can draw" (0) nor
    // "waits for a texture" (4).
    const uint32_t state = material->IsLoaded();
    if (state != 0 && state != 4) {
      ReportMeshError(MakeMessageText("$dav_mesh_failedmaterial", {material->GetName(), mesh.c_str()}));
    }
  }
  for (const Zun::Material* material : materials) {
    for (uint32_t i = 0; i < material->GetNumTextures(); ++i) CheckTexture(material->GetTexture(i)->path);
  }
}

void ValidatorMesh::CheckTexture(const Zun::PString& texture) {
  const std::string mesh = ShortName(m_resourceName.c_str());
  const std::string shown = ShortName(texture.c_str());
  Zun::FilePath description(texture.c_str());
  const bool compiled = description.IsExt("texture");
  if (compiled) description.Add(".txt");
  if (compiled || description.IsExt("txt")) {
    TextureDescriptionScan scan;
    if (ScanTextureDescription(description, scan) && scan.primaryFound) {
      const std::string image = Zun::PString(scan.firstPrimary.c_str()).ToLower().c_str();
      Zun::FilePath imagePath(description);
      imagePath.DelName();
      imagePath.AddPath(Zun::FilePath(image.c_str()).ReplaceBackSlashes());
      // An image outside the description's folder is the texture walk's
      // finding, told without asking whether it is there.
      if (!image.empty() && TextureImageStaysInFolder(image) && !Zun::File::Exists(imagePath)) {
        ReportMeshError(MakeMessageText("$dav_mesh_load_texture", {image.c_str(), shown.c_str(), mesh.c_str()}));
      }
    }
  }
  // The texture manager loads a compiled texture, or compiles its
  // description when only that is there; any other texture is its file.
  const Zun::FilePath file(texture.c_str());
  const bool loads = Zun::File::Exists(file) || (compiled && Zun::File::Exists(description));
  if (!loads) {
    ReportMeshError(MakeMessageText("$dav_mesh_load_texture", {shown.c_str(), shown.c_str(), mesh.c_str()}));
  }
}

void ValidatorMesh::CollectNamedParticles() {
  auto& list = m_data->GetNamedParticles();
  list.clear();
  std::vector<Zun::Particle*> pending;
  for (uint32_t i = m_data->GetNumChildren(); i > 0; --i) pending.push_back(m_data->GetChild(i - 1));
  // Depth first, children in order, without recursion: a deep skeleton
  // must not run the stack out.
  while (!pending.empty()) {
    Zun::Particle* particle = pending.back();
    pending.pop_back();
    list.push_back({particle->GetName(), particle});
    for (uint32_t i = particle->GetNumChildren(); i > 0; --i) pending.push_back(particle->GetChild(i - 1));
  }
}

// ---- the file check

namespace {

// The kind of the asset a container belongs to, when the container is not
// the asset's own top level.
bool HasCloseUpKind(const Container* container) {
  if (!container || !container->GetParent()) return true;  // no checks without a parent
  const Container* top = container;
  while (top->GetParent()) top = top->GetParent();
  const Zun::PString kind = top->GetAssetSoup().GetString(GetKeywords().kind);
  for (const char* closeUp : kCloseUpKinds)
    if (std::strcmp(kind.c_str(), closeUp) == 0) return true;
  return false;
}

// Makes mesh the data manager's current mesh, held for container.
HeldResource* MakeCurrent(std::unique_ptr<ValidatorMesh> mesh, Container* container) {
  DataManager* manager = DataManager::Instance();
  if (auto* previous = dynamic_cast<ValidatorMesh*>(manager->GetCurrentResource())) previous->SetVisible(false);
  ValidatorMesh* current = mesh.get();
  manager->HoldResource(container, std::move(mesh));
  current->AttachTo(manager->GetCheckScene());
  current->SetVisible(true);
  manager->SetCurrentResource(current);
  manager->OnRegistryChanged();
  manager->OnUniqueTagsChanged();
  manager->OnTagsChanged();
  if (Zun::MeshData* data = current->GetData()) {
    if (Zun::KorvexIndexedMeshInstance* instance = data->GetInstance()) instance->SetUpdateLighting(true);
  }
  return current;
}

HeldResource* LoadAndHold(bool lod, const Zun::PString& path, Container* container,
                          const Zun::PString& description = Zun::PString()) {
  auto mesh = std::make_unique<ValidatorMesh>(lod, container);
  mesh->SetDescription(description);
  if (!mesh->Load(path) || !mesh->GetData()) {
    DataManager::Instance()->meshProblemReported = true;
    return nullptr;
  }
  return MakeCurrent(std::move(mesh), container);
}

}  // namespace

void CheckLODPerformance(ValidatorMesh& mesh, const Zun::PString& path, Container* container) {
  const std::string shown = InAssetFolder(path.c_str());
  Zun::MeshData* data = mesh.GetData();
  if (!data) return;
  if (data->GetAttachmentPointCount() == 0 && data->GetAnimations().empty()) {
    ReportWarning(MakeMessageText("$dav_lm_performance_no_attachments", {shown.c_str()}), container);
  }
  Zun::KorvexIndexedMeshLODInstance* lod = mesh.GetLODInstance();
  const uint32_t levels = lod ? lod->GetLevelCount() : 0;
  if (levels == 1) ReportWarning(MakeMessageText("$dav_lm_performance_single_lod", {shown.c_str()}), container);
  if (levels == 0) return;
  lod->SelectLevel(levels - 1);
  if (mesh.GetPrimitiveCount() < kLowPolyLimit) {
    ReportWarning(MakeMessageText("$dav_lm_performance_low_poly", {shown.c_str()}), container);
  }
}

HeldResource* CheckMeshFile(const Zun::PString& name, Container* container) {
  if (name.IsEmpty()) return nullptr;
  Zun::FilePath path(name.c_str());
  if (*path.GetExt() == '\0') return nullptr;
  path.ReplaceBackSlashes();
  const Zun::PString p(path.c_str());
  DataManager* manager = DataManager::Instance();

  if (path.IsExt("im")) return LoadAndHold(false, p, container);
  if (path.IsExt("lm")) {
    HeldResource* held = LoadAndHold(true, p, container);
    if (held && !HasCloseUpKind(container)) CheckLODPerformance(*static_cast<ValidatorMesh*>(held), p, container);
    return held;
  }
  if (path.IsExt("txt")) {
    Zun::FilePath mesh = path;
    mesh.SetExt(nullptr);
    if (!mesh.IsExt("lm")) return nullptr;
    return LoadAndHold(true, Zun::PString(mesh.c_str()), container, p);
  }
  if (path.IsExt("pm")) {
    manager->meshProblemReported = true;
    const Zun::PString text = MakeMessageText("$dav_dm_unsupportedformat");
    ReportTo(manager->GetCurrentBuildNumber() >= 290, text, container);
    ValidatorMesh(false, container).Load(p);
    return nullptr;
  }
  if (path.IsExt("kin")) {
    auto* current = dynamic_cast<ValidatorMesh*>(manager->GetCurrentResource());
    if (current && current->IsAnimatable()) {
      current->LoadAnimation(p);
    } else if (!manager->meshProblemReported && !manager->alias) {
      manager->meshProblemReported = true;
      ReportTo(true, MakeMessageText("$dav_dm_animationfailed", {ShownPath(p.c_str()).c_str()}), container);
    }
    return nullptr;
  }
  return nullptr;
}

}  // namespace DAVLib
