/*
 * Keeps the state that validating assets shares across the process: merged definitions, per-file
 * line lists, the archive of the asset at hand, resources held per container, and registries of
 * tags and containers. Create makes the single instance and Initialise hands it the engine. The
 * first Instance call reads only the personal details, while definitions wait for LoadDefinitions.
 * SetCurrentAsset and EndAsset bracket the work on one asset, and Destroy saves and releases
 * before it deletes. The blend caches and dummy materials sit in a file-level record outside the
 * instance, so they outlive Destroy and need their own release call.
 */
#include "validation/DataManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "assetdb/KADInstallationPaths.h"
#include "foundation/files/LogMessage.h"
#include "platform/zun/render3d/Particle.h"
#include "platform/zun/render3d/RenderKernel.h"
#include "platform/zun/render3d/ResourceLoader.h"
#include "platform/zun/render3d/SceneGraph.h"
#include "platform/zun/rendersystem/GeometryChunk.h"
#include "platform/zun/rendersystem/Material.h"
#include "platform/zun/rendersystem/RenderingCache.h"
#include "platform/zun/rendersystem/SharedTextureCollection.h"
#include "platform/zun/rendersystem/StandardChunkHint.h"
#include "platform/zun/resource/ResourceSystem.h"
#include "render/caches/AlphaBlendCacheUnsorted.h"
#include "render/caches/KorvexAlphaBlendCache.h"
#include "platform/zun/standard/File.h"
#include "soup/ArchiveCache.h"
#include "soup/SoupFiles.h"
#include "validation/BuildNumber.h"
#include "validation/Keywords.h"
#include "validation/MeshChecks.h"
#include "validation/Validator.h"

namespace DAVLib {

namespace {

DataManager* g_dataManager = nullptr;
// Copy of the kernel given to the latest Initialise, kept outside the instance so the static
// registration functions can reach it without calling Instance and setting off its load.
Zun::RenderKernel* g_checkRenderKernel = nullptr;
// While this is null, IsRegisteredName skips the registered containers and looks only at held
// resources.
ContainerNameReader g_containerNameReader = nullptr;
MeshFileCheck g_meshFileCheck = &CheckMeshFile;

constexpr const char* kDefinitionSoups[] = {"inheritance.txt", "kind.txt", "container.txt"};

// What RegisterKorvexBumpVertexType made, held for the whole run.
enum DummyType : uint32_t {
  // These values index both kDummyTypeNames and the materials array, so a new entry must take the
  // same position in the name table. For example, kGloss is 12 and the name at index 12 is
  // "gloss".
  kTBumpTex,
  kTBumpColTex,
  kTBumpGlossCol,
  kTBumpEnv,
  kTGroundOneTex,
  kTGroundOneTexVS,
  kTOneTexNoAlpha,
  kTBumpGloss,
  kTGlossRust,
  kNoTex,
  kOneTex,
  kNoFogTex,
  kGloss,
  kReflect,
  // The count, 14, which sizes the name table and the materials array; it has to stay last.
  kDummyTypes
};

// In the order they are loaded.
constexpr const char* kDummyTypeNames[kDummyTypes] = {
    "tbumptex",       "tbumpcoltex", "tbumpglosscol", "tbumpenv", "tgroundonetex", "tgroundonetexvs", "tonetexnoalpha",
    "tbumpgloss",     "tglossrust",  "notex",         "onetex",   "nofogtex",      "gloss",           "reflect"};

// The materials whose chunks are built, in this order.
constexpr DummyType kChunkMaterials[] = {kNoTex, kOneTex, kGloss, kReflect};
// One slot for each entry of kChunkMaterials. The chunk loop relies on that, so a fifth material
// there needs a larger number here.
constexpr uint32_t kMaxDummyChunks = 4;

// The texture index gloss and reflect materials take their environment from.
constexpr uint32_t kEnvironmentTextureIndex = 9;

// Owns one reference to each object it points to. Materials sit at their type's index, with null
// for a gap, whereas chunks are packed from slot 0 up to chunkCount.
struct VertexTypeRegistration {
  bool registered = false;
  Zun::Material* materials[kDummyTypes] = {};
  Zun::GeometryChunk* chunks[kMaxDummyChunks] = {};
  uint32_t chunkCount = 0;
  Zun::KorvexAlphaBlendCache* sortedCache = nullptr;
  Zun::AlphaBlendCacheUnsorted* unsortedCache = nullptr;
  Zun::UnsortedAlphaBlendCache* engineUnsortedCache = nullptr;
};

VertexTypeRegistration g_registration;

// Start-up asked for the registration and it is not made yet. Cleared only
// once it is made, under the lock, so a second thread asking meanwhile waits
// for it rather than make materials beside it.
std::atomic<bool> g_registrationAsked{false};
// Held while the registration is made on demand and while a pending request is withdrawn, so the
// two cannot overlap.
std::mutex g_registrationLock;

// The hint the dummy chunks are built for.
Zun::StandardChunkHint DummyChunkHint() {
  Zun::StandardChunkHint hint;
  hint.weighted = false;
  hint.softwareSkinning = true;
  hint.softwareLighting = false;
  hint.floatWeights = false;
  hint.blendWeights = 4;
  hint.paletteSize = 24;
  hint.vertexBufferMode = Zun::StandardChunkHint::kDynamic;
  return hint;
}

// Takes the pointer by reference and leaves it null, so a second call on the same slot does
// nothing.
template <typename T>
void ReleaseInto(T*& object) {
  if (object) object->ReleaseReference();
  object = nullptr;
}

// Drops every occurrence of the item and keeps the others in order; an item that is not listed
// changes nothing.
template <typename T>
void EraseAll(std::vector<T*>& list, T* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

// Carries out a registration that was put off, then returns the kernel. Once no request is pending
// the cost is a single atomic load. The result is null before Initialise and after Destroy.
Zun::RenderKernel* GetCheckRenderKernel() {
  if (g_registrationAsked.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_registrationLock);
    // Two threads may both have seen the request before either took the lock. The one that waited
    // finds it cleared here and skips the work; the lock already orders the two, so a relaxed load
    // is enough.
    if (g_registrationAsked.load(std::memory_order_relaxed)) {
      DataManager::RegisterKorvexBumpVertexType();
      // This release store pairs with the acquire load above: a thread that reads false without
      // taking the lock also sees the finished materials and caches.
      g_registrationAsked.store(false, std::memory_order_release);
    }
  }
  return g_checkRenderKernel;
}

DataManager::DataManager(const char* folder)
    : m_definitionFolder(folder), m_personalDetails(std::make_unique<PersonalDetails>()) {}

// UnloadDefinitions returns early when no definitions were loaded, so the archive and the
// resources are released here as well. PurgeResources still calls into the engine, which therefore
// has to outlive the manager.
DataManager::~DataManager() {
  ReleaseHeldArchive();
  PurgeResources();
  m_definitionFiles.clear();
}

// Replaces an existing instance, so pointers obtained from an earlier Instance or Peek are dead
// after this call.
bool DataManager::Create(const char* folder) {
  Destroy();
  g_dataManager = new DataManager(folder);
  return true;
}

DataManager* DataManager::Instance() {
  if (!g_dataManager) FatalError("DataManager::Instance> datamanger not initialised");
  if (!g_dataManager->m_initialised) {
    // Set before the load, so a nested Instance call returns at once instead of loading again. It
    // also means the load is tried once per instance: if the folder is missing then, the details
    // keep their initial values.
    g_dataManager->m_initialised = true;
    g_dataManager->EnsureLoaded();
  }
  return g_dataManager;
}

// For callers that must neither start the load nor fail when there is no manager; they get null
// instead.
DataManager* DataManager::Peek() { return g_dataManager; }

void DataManager::Destroy() {
  if (!g_dataManager) return;
  // Shutdown needs the engine pointers and the folder, so it runs on the intact object. The global
  // pointer stays set until the destructor has finished, so code reached during teardown still
  // finds the manager through Peek.
  g_dataManager->Shutdown();
  delete g_dataManager;
  g_dataManager = nullptr;
  g_checkRenderKernel = nullptr;
}

void DataManager::SetContainerNameReader(ContainerNameReader reader) { g_containerNameReader = reader; }

// Does nothing without a kernel or when the registration already exists, so repeated calls make no
// second set of caches and materials.
void DataManager::RegisterKorvexBumpVertexType() {
  VertexTypeRegistration& r = g_registration;
  Zun::RenderKernel* kernel = g_checkRenderKernel;
  if (r.registered || !kernel) return;

  // The caches come first, so the material plug-ins find the program's
  // sorted blend cache under the engine's blend-cache id and share it.
  r.sortedCache = new Zun::KorvexAlphaBlendCache();
  r.unsortedCache = new Zun::AlphaBlendCacheUnsorted();
  r.engineUnsortedCache = new Zun::UnsortedAlphaBlendCache();
  Zun::RenderingCacheManager* caches = kernel->GetRenderingCacheManager();
  caches->AddCache(r.sortedCache);
  caches->AddCache(r.unsortedCache);
  caches->AddCache(r.engineUnsortedCache);

  r.chunkCount = 0;
  // Set before the materials load, so a run in which some of them fail still counts as registered,
  // and the release function later frees whatever was made.
  r.registered = true;

  Zun::ResourceLoader* loader = kernel->GetResourceLoader();
  for (uint32_t i = 0; i < kDummyTypes; ++i) {
    Zun::PString name;
    name.Setf("KorvexDummyLoad.m.%s", kDummyTypeNames[i]);
    int result = 0;
    // A failure is logged and the loop goes on, since one missing material should not cost the
    // others. Without a loader, all fourteen names are logged.
    if (!loader || !loader->LoadMaterial(result, r.materials[i], name)) {
      LogMessage("DataManager::RegisterKorvexBumpVertexType> Unable to load 'm.%s'", kDummyTypeNames[i]);
    }
  }

  Zun::SharedTextureCollection* shared = kernel->GetSharedTextureCollection();
  Zun::Texture* texture = shared ? shared->GetTexture(0) : nullptr;
  if (!texture) LogMessage("DataManager::RegisterKorvexBumpVertexType> SharedTextureCollection failed");
  for (DummyType type : {kGloss, kReflect}) {
    if (r.materials[type]) r.materials[type]->SetTexture(kEnvironmentTextureIndex, texture, 1.0f);
  }

  const Zun::StandardChunkHint hint = DummyChunkHint();
  for (DummyType type : kChunkMaterials) {
    Zun::Material* material = r.materials[type];
    if (!material) continue;
    Zun::GeometryChunk* chunk = material->CreateGeometryChunk(kernel->GetDisplay(), 3, 1, 3, 0, 0, hint);
    // Chunks are packed rather than placed by type. If onetex yields none, notex has slot 0, gloss
    // slot 1 and reflect slot 2, and chunkCount ends at 3; a slot number therefore does not
    // identify a material.
    if (chunk) r.chunks[r.chunkCount++] = chunk;
  }
  // The reference obtained from the shared collection is given up only after both materials have
  // been handed the texture.
  ReleaseInto(texture);
}

// Only notes the wish; the work happens in the next GetCheckRenderKernel call, so a run that never
// makes that call loads no materials.
void DataManager::RegisterKorvexBumpVertexTypeWhenNeeded() {
  if (!g_registration.registered) g_registrationAsked.store(true, std::memory_order_release);
}

void DataManager::ReleaseKorvexBumpVertexTypes() {
  {
    std::lock_guard<std::mutex> hold(g_registrationLock);
    // The pending request is withdrawn first, or a later GetCheckRenderKernel would build the
    // materials again after this release. Taking the lock also waits for a registration that is
    // under way.
    g_registrationAsked.store(false, std::memory_order_release);
  }
  VertexTypeRegistration& r = g_registration;
  if (!r.registered) return;
  r.registered = false;
  // Chunks go before the materials that created them. With every slot null and the count at zero
  // afterwards, a new registration can start from a clean record.
  for (uint32_t i = 0; i < r.chunkCount; ++i) ReleaseInto(r.chunks[i]);
  r.chunkCount = 0;
  for (Zun::Material*& material : r.materials) ReleaseInto(material);
  // The cache manager keeps its own references until the kernel goes.
  ReleaseInto(r.sortedCache);
  ReleaseInto(r.unsortedCache);
  ReleaseInto(r.engineUnsortedCache);
}

bool DataManager::IsKorvexBumpVertexTypeRegistered() { return g_registration.registered; }

// The pointer is borrowed: no reference is added, and it is good only until
// ReleaseKorvexBumpVertexTypes. Null comes back for a null or unknown name, and before
// registration.
Zun::Material* DataManager::GetDummyMaterial(const char* type) {
  for (uint32_t i = 0; i < kDummyTypes; ++i) {
    if (type && Zun::PString(type) == Zun::PString(kDummyTypeNames[i])) return g_registration.materials[i];
  }
  return nullptr;
}

uint32_t DataManager::GetNumDummyChunks() { return g_registration.chunkCount; }

Zun::FilePath DataManager::FolderPath() const {
  Zun::FilePath folder(m_definitionFolder.c_str());
  folder.ReplaceBackSlashes();
  return folder;
}

// The order matters: held meshes hang in the check scene, so they are released before the scene is
// destroyed. The explicit release is needed because UnloadDefinitions skips its own when nothing
// was loaded.
void DataManager::Shutdown() {
  SavePersonalDetails();
  UnlinkCheckScene();
  UnloadDefinitions();
  ReleaseHeldResources();
  m_checkScene.reset();
}

// Removes the scene from the graph but does not destroy it. It works on the kernel in m_engine, so
// it has to run before that context is replaced.
void DataManager::UnlinkCheckScene() {
  if (m_checkScene && m_engine.renderKernel) m_engine.renderKernel->GetSceneGraph()->UnlinkScene(m_checkScene.get());
}

bool DataManager::Initialise(const EngineContext& context) {
  // A second hand-over replaces the first: its scene leaves the old graph.
  UnlinkCheckScene();
  ReleaseHeldResources();
  m_engine = context;
  // Assigning here destroys the previous scene, which is why it was unlinked and emptied of held
  // meshes first. The graph receives a raw pointer below; ownership stays with this manager.
  m_checkScene = std::make_unique<Zun::Particle>();
  if (m_engine.renderKernel) m_engine.renderKernel->GetSceneGraph()->AddScene(m_checkScene.get());
  g_checkRenderKernel = context.renderKernel;
  return true;
}

void DataManager::EmptyHook(uint32_t) {}
// This and the two hooks below are called after changes to the registries; their bodies are empty,
// so the calls have no effect here.
void DataManager::OnRegistryChanged() {}
void DataManager::OnUniqueTagsChanged() {}
void DataManager::OnTagsChanged() {}

// Loads the personal details only; the definitions are not touched. False means that the
// definition folder does not exist.
bool DataManager::EnsureLoaded() {
  if (!Zun::File::Exists(FolderPath())) return false;
  LoadPersonalDetails();
  return true;
}

// ---- definitions

bool DataManager::LoadDefinitions() {
  // A load is tried once per run; later calls give its answer again (a
  // failed load must not turn into success the second time it is asked).
  if (m_definitionsLoaded) return m_definitionsUsable;
  m_definitionsLoaded = true;
  // Starts as a failure, so each early return below leaves that answer for later calls.
  // UnloadDefinitions resets both flags, after which the folder is read afresh.
  m_definitionsUsable = false;
  m_definitions = TDBTagHandle();

  for (const char* name : kDefinitionSoups) {
    Zun::FilePath path = FolderPath();
    path.AddPath(name);
    TDBTagHandle soup;
    if (!LoadSoupFile(soup, Zun::PString(), path)) continue;  // a missing file contributes nothing
    if (soup.IsNull()) {
      LogMessage("DataManager::LoadDefinitions> '%s' holds no definitions", path.c_str());
      continue;
    }
    const int32_t count = static_cast<int32_t>(soup.CountTags());
    for (int32_t i = 0; i < count; ++i) {
      TDBTagHandle child = soup.GetContainerAt(i);
      // A value at the top of a definition file defines nothing.
      if (child.IsNull()) continue;
      const Zun::PString childName = soup.GetTagName(i);
      // The container is made only once there is something to put in it. If all three soups are
      // missing or hold no containers, m_definitions stays null and the load fails below.
      m_definitions.EnsureContainer();
      m_definitions.SetContainer(childName, child);
    }
  }
  if (m_definitions.IsNull()) return false;
  m_definitionsUsable = LoadDefinitionFiles();
  return m_definitionsUsable;
}

// Reads each file in the folder into a line list, the definition soups included, since the pattern
// leaves nothing out by name. The first unreadable file ends the load with false, though lists
// read before it stay in the map.
bool DataManager::LoadDefinitionFiles() {
  const Zun::FilePath folder = FolderPath();
  Zun::FilePath pattern = folder;
  pattern.AddPath("*.*");
  Zun::FileFind find;
  if (!find.Open(pattern)) return false;
  while (find.Next()) {
    // Only files hold lines; a stray folder must not stop the rest.
    if (find.IsDirectory()) continue;
    Zun::FilePath path = folder;
    path.AddPath(find.Name());
    DefinitionLineList lines;
    if (!ReadDefinitionFile(path, lines)) {
      LogMessage("DataManager::LoadDefinitionFiles> unable to read '%s'", path.c_str());
      return false;
    }
    // The key is the bare file name with its extension, so the list from "kind.txt" is found under
    // "kind.txt" and not under a path.
    m_definitionFiles[Zun::PString(find.Name())] = std::move(lines);
  }
  return true;
}

void DataManager::UnloadDefinitions() {
  if (!m_definitionsLoaded) return;
  m_definitionsLoaded = false;
  m_definitionsUsable = false;
  PurgeResources();
  ReleaseHeldArchive();
  m_uniqueTags.clear();
  m_tags.clear();
  m_definitionFiles.clear();
  m_definitions = TDBTagHandle();
}

void DataManager::RemoveDefinitionFile(const Zun::PString& fileName) { m_definitionFiles.erase(fileName); }

// Points into the map, so the result dies when RemoveDefinitionFile drops that name or
// UnloadDefinitions clears the map. Null means there is no list of that name.
const DefinitionLineList* DataManager::GetDefinitionFileLines(const Zun::PString& fileName) const {
  const auto it = m_definitionFiles.find(fileName);
  return it == m_definitionFiles.end() ? nullptr : &it->second;
}

// ---- the asset under validation

void DataManager::SetCurrentAsset(const char* contentSet, const char* folder) {
  // The previous asset's archive goes first, so the early return for an empty content set leaves
  // none held.
  ReleaseHeldArchive();
  m_currentContentSet = Zun::PString(contentSet ? contentSet : "");
  m_currentAssetFolder = Zun::FilePath(folder ? folder : "");
  // A full folder is complete already; a relative one that cannot be
  // completed stays as given.
  ValidatorAssetAccess* access = GetValidatorAssetAccess();
  if (access && !m_currentAssetFolder.IsEmpty() && !m_currentAssetFolder.IsAbsolute()) {
    // Completed on a copy, so a failed call cannot alter the folder as it was given.
    Zun::FilePath completed = m_currentAssetFolder;
    if (access->GetAssetContentFolderPath(m_currentContentSet, completed)) m_currentAssetFolder = completed;
  }
  if (m_currentContentSet.IsEmpty()) return;
  // The cache knows the content sets start-up opened by their names; a set
  // it does not hold yet is looked for below the installation root.
  const Zun::FilePath root = GetInstallationPath();
  std::string where;
  if (!root.IsEmpty()) {
    Zun::FilePath path = root;
    path.AddPath(m_currentContentSet.c_str());
    where = path.c_str();
  }
  // Without an installation root the path is empty, and the cache has only the name to go by.
  m_heldArchive = ArchiveCache::Open(m_currentContentSet, where.c_str());
}

void DataManager::ReleaseHeldArchive() {
  ArchiveCache::Release(m_heldArchive);
  m_heldArchive = nullptr;
}

int32_t DataManager::GetCurrentBuildNumber() const { return BuildHundredths(m_currentBuild); }

// ---- held resources

void DataManager::HoldResource(Container* container, std::unique_ptr<HeldResource> resource) {
  // Each container holds at most one resource; indexing creates an empty slot on first use.
  auto& slot = m_heldResources[container];
  // The assignment below destroys the old resource, so a current-resource pointer to it has to be
  // cleared beforehand.
  if (slot && m_currentResource == slot.get()) m_currentResource = nullptr;
  slot = std::move(resource);
}

HeldResource* DataManager::GetHeldResource(Container* container) const {
  const auto it = m_heldResources.find(container);
  return it == m_heldResources.end() ? nullptr : it->second.get();
}

void DataManager::ReleaseResourceOf(Container* container) {
  const auto it = m_heldResources.find(container);
  if (it == m_heldResources.end()) return;
  // Compared before the erase, because erasing destroys the resource and would leave
  // m_currentResource dangling.
  if (m_currentResource == it->second.get()) m_currentResource = nullptr;
  m_heldResources.erase(it);
  OnUniqueTagsChanged();
  OnTagsChanged();
}

void DataManager::ReleaseHeldResources() {
  // Held meshes hang in the check scene and leave it as they go.
  m_heldResources.clear();
  m_currentResource = nullptr;
}

void DataManager::PurgeResources() {
  // Comes before the cache dump, since a resource that is still held would count as used and stay
  // in the cache.
  ReleaseHeldResources();
  if (m_engine.resourceSystem) m_engine.resourceSystem->DumpUnusedResourcesFromCache();
  Zun::PStringCache::CollectGarbage();
  if (m_engine.renderKernel) m_engine.renderKernel->GetSceneGraph()->PurgeDeathRow();
}

// Clears what belongs to one asset. The definitions stay loaded for the next one, and the held
// archive stays open until SetCurrentAsset replaces it.
void DataManager::EndAsset() {
  PurgeResources();
  meshProblemReported = false;
  alias = false;
}

// ---- registries

HeldResource* DataManager::CheckMeshFile(const Zun::PString& name, Container* container) {
  return g_meshFileCheck ? g_meshFileCheck(name, container) : nullptr;
}

// Null brings back the built-in check. The setting is process-wide and is not reset by Destroy.
void SetMeshFileCheck(MeshFileCheck check) { g_meshFileCheck = check ? check : &CheckMeshFile; }

// The registries store plain pointers and own nothing, so a tag or container must be unregistered
// before it is deleted. A tag registered twice under a key is listed twice; UnregisterTag removes
// both entries.
void DataManager::RegisterSourceTag(const Zun::PString& key, Tag* tag) {
  m_sourceTags[key].push_back(tag);
  OnRegistryChanged();
}

void DataManager::RegisterContainer(const Zun::PString& typeName, Container* container) {
  m_containers[typeName].push_back(container);
  OnRegistryChanged();
}

void DataManager::AddUniqueTag(Tag* tag) {
  // A linear search keeps each tag in this list once, unlike AddTag, which appends without
  // looking.
  if (std::find(m_uniqueTags.begin(), m_uniqueTags.end(), tag) == m_uniqueTags.end()) m_uniqueTags.push_back(tag);
  OnUniqueTagsChanged();
}

void DataManager::AddTag(Tag* tag) {
  m_tags.push_back(tag);
  OnTagsChanged();
}

// Looks in two places: the names of containers registered under typeName, then the attachment
// names of every held resource. The second search ignores typeName, so an attachment can match
// whatever type was asked for.
bool DataManager::IsRegisteredName(const Zun::PString& name, const Zun::PString& typeName) {
  const auto it = m_containers.find(typeName);
  if (it != m_containers.end() && g_containerNameReader) {
    for (const Container* container : it->second) {
      if (g_containerNameReader(container) == name) return true;
    }
  }
  for (const auto& [container, resource] : m_heldResources) {
    if (resource && resource->HasAttachmentName(name)) return true;
  }
  return false;
}

void DataManager::UnregisterTag(Tag* tag) {
  // A tag may be registered under several keys, so every list is searched. A list that becomes
  // empty keeps its key, and GetSourceTags then returns an empty list rather than null.
  for (auto& [key, tags] : m_sourceTags) EraseAll(tags, tag);
  EraseAll(m_uniqueTags, tag);
  EraseAll(m_tags, tag);
}

void DataManager::UnregisterContainer(Container* container) {
  for (auto& [typeName, list] : m_containers) EraseAll(list, container);
}

void DataManager::ClearRegistry(const Zun::PString& typeName) {
  const auto it = m_containers.find(typeName);
  // Empties the list but keeps the key, so pointers to the list from GetRegisteredContainers stay
  // usable.
  if (it != m_containers.end()) it->second.clear();
}

// Null means nothing was ever registered under that type; an empty list means the containers have
// since been removed.
const std::vector<Container*>* DataManager::GetRegisteredContainers(const Zun::PString& typeName) const {
  const auto it = m_containers.find(typeName);
  return it == m_containers.end() ? nullptr : &it->second;
}

const std::vector<Tag*>* DataManager::GetSourceTags(const Zun::PString& key) const {
  const auto it = m_sourceTags.find(key);
  return it == m_sourceTags.end() ? nullptr : &it->second;
}

// ---- personal details

namespace {

// The tag names of the details file: six, where the validator's keyword
// table interns some hundreds that a run that validates nothing never needs.
struct PersonalDetailsKeys {
  const Zun::PString author{"author"};
  const Zun::PString organisation{"organisation"};
  const Zun::PString email{"email"};
  const Zun::PString website{"website"};
  const Zun::PString license{"license"};
  const Zun::PString isinputboxon{"isinputboxon"};
};

// Built on the first call, not at program start, and shared by loading and saving so that both use
// the same names.
const PersonalDetailsKeys& GetPersonalDetailsKeys() {
  static const PersonalDetailsKeys keys;
  return keys;
}

}  // namespace

void DataManager::LoadPersonalDetails() {
  Zun::FilePath path = FolderPath();
  path.AddPath(kPersonalDetailsFile);
  TDBTagHandle soup;
  // Settles a save that was cut short; without either file the details stay.
  if (!LoadSoupFileWithRecovery(Zun::PString(), path, soup)) return;
  const PersonalDetailsKeys& kw = GetPersonalDetailsKeys();
  PersonalDetails& details = *m_personalDetails;
  details.author = soup.GetString(kw.author);
  details.organisation = soup.GetString(kw.organisation);
  details.email = soup.GetString(kw.email);
  details.website = soup.GetString(kw.website);
  details.license = soup.GetString(kw.license);
  // Any non-zero number reads as true and an absent tag as false; saving writes 1 or 0.
  details.isinputboxon = soup.GetInt(kw.isinputboxon, 0) != 0;
}

bool DataManager::SavePersonalDetails() {
  const PersonalDetailsKeys& kw = GetPersonalDetailsKeys();
  const PersonalDetails& details = *m_personalDetails;
  TDBTagHandle soup;
  // The soup is built afresh from the six known fields, not from the existing file. A new detail
  // therefore has to be added to the keys, to the load and to this save, or it is lost when the
  // file is rewritten.
  soup.EnsureContainer();
  soup.SetString(kw.author, details.author);
  soup.SetString(kw.organisation, details.organisation);
  soup.SetString(kw.email, details.email);
  soup.SetString(kw.website, details.website);
  soup.SetString(kw.license, details.license);
  soup.SetInt(kw.isinputboxon, details.isinputboxon ? 1 : 0);
  Zun::FilePath path = FolderPath();
  path.AddPath(kPersonalDetailsFile);
  // Most runs change nothing: the file is then not written again.
  if (SaveSoupFileIfChanged(soup, Zun::PString(), path)) return true;
  LogMessage("DataManager::SavePersonalDetails> unable to save '%s'", path.c_str());
  return false;
}

}  // namespace DAVLib
