#pragma once
// The process-wide state of the validation library: where the definition
// folder is, the loaded definitions and line lists, the asset under
// validation, the registries in which its containers and tags find each
// other, the resources loaded while checking it, and the content creator's
// personal details (read at first use, written back at shut-down).
//
// Engine start-up makes it with Create over the installation's "DAVData/"
// folder, after ErrorHandler::Create, and ends it with Destroy before
// ErrorHandler::Destroy. It has no lock: the validator serialises whole
// asset checks under the process-wide validation lock.
//
// Once the render kernel runs, start-up hands it the engine objects
// (Initialise, which enters the check scene in the kernel's scene graph)
// and has the program's render caches and one dummy material of each
// material type made (RegisterKorvexBumpVertexType), so the engine knows
// every vertex layout before a mesh is loaded; shut-down releases them
// (ReleaseKorvexBumpVertexTypes) before Destroy.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"
#include "validation/DefinitionFiles.h"

class KorvexResourceDatabase;

namespace Zun {
class Material;
class OS;
class Particle;
class RenderKernel;
class ResourceSystem;
}  // namespace Zun

namespace DAVLib {

class Container;
class Tag;

// The content creator's details, kept in "personalDetails.txt".
struct PersonalDetails {
  Zun::PString author;
  Zun::PString license;
  Zun::PString organisation;
  Zun::PString email;
  Zun::PString website;
  bool isinputboxon = true;
};

// The engine objects start-up hands over once the render kernel runs.
struct EngineContext {
  Zun::ResourceSystem* resourceSystem = nullptr;
  Zun::RenderKernel* renderKernel = nullptr;
  Zun::OS* os = nullptr;
};

// A resource loaded for a container while its asset is checked (a mesh),
// owned by the data manager until the asset is done.
class HeldResource {
 public:
  virtual ~HeldResource() = default;
  // Whether the resource has an attachment point of that name.
  virtual bool HasAttachmentName(const Zun::PString& name) const = 0;
  // The file the resource was loaded from.
  virtual Zun::FilePath GetFilePath() const { return {}; }
};

// The file check of file-path tags: loads the mesh or animation named (a
// full path) for the container and answers the mesh it now holds for it,
// or null. The mesh checks' CheckMeshFile unless another is installed;
// null installs that again.
using MeshFileCheck = HeldResource* (*)(const Zun::PString& name, Container* container);
void SetMeshFileCheck(MeshFileCheck check);

// The name a container is registered under, supplied by the container
// classes (a container's name is theirs to know).
using ContainerNameReader = Zun::PString (*)(const Container* container);

class DataManager {
 public:
  // The name of the personal-details file in the definition folder.
  static constexpr const char* kPersonalDetailsFile = "personalDetails.txt";

  // Makes the process-wide data manager over the definition folder; always
  // true. One made earlier and not destroyed is destroyed first.
  static bool Create(const char* folder);
  // The data manager; ends the process through FatalError when none was
  // made. The first call loads the personal details.
  static DataManager* Instance();
  // The data manager without the first-use work, or null.
  static DataManager* Peek();
  // Saves the personal details, unloads the definitions and deletes the
  // data manager; nothing when there is none.
  static void Destroy();

  static void SetContainerNameReader(ContainerNameReader reader);

  // Makes the three alpha-blend caches, enters them in the render kernel's
  // cache manager and loads the dummy materials "KorvexDummyLoad.m.<type>"
  // through its resource loader (a failure is logged and skipped), then
  // builds a small geometry chunk with the plain materials. Once per run
  // until released; nothing without a render kernel (see Initialise).
  static void RegisterKorvexBumpVertexType();
  // The registration as start-up asks for it: made by the first
  // GetCheckRenderKernel, before the checks make a material of their own, so
  // a run that checks no mesh never makes it.
  static void RegisterKorvexBumpVertexTypeWhenNeeded();
  // Releases what the registration made (and forgets one asked for); nothing
  // when it did not run.
  static void ReleaseKorvexBumpVertexTypes();
  // Whether the registration holds what it made.
  static bool IsKorvexBumpVertexTypeRegistered();
  // The dummy material of a type ("tbumptex", ...) while registered, or null.
  static Zun::Material* GetDummyMaterial(const char* type);
  // The geometry chunks the registration built.
  static uint32_t GetNumDummyChunks();

  virtual ~DataManager();
  DataManager(const DataManager&) = delete;
  DataManager& operator=(const DataManager&) = delete;

  // Takes the engine objects and enters a new check-scene root in the
  // render kernel's scene graph; true.
  virtual bool Initialise(const EngineContext& context);
  virtual void EmptyHook(uint32_t value);
  virtual void RegisterSourceTag(const Zun::PString& key, Tag* tag);
  virtual void RegisterContainer(const Zun::PString& typeName, Container* container);
  virtual void OnRegistryChanged();
  virtual void OnUniqueTagsChanged();
  virtual void OnTagsChanged();
  // Once per tag.
  virtual void AddUniqueTag(Tag* tag);
  virtual void AddTag(Tag* tag);
  // True when a container registered under typeName has that name, or else
  // when a held resource has an attachment point of that name.
  virtual bool IsRegisteredName(const Zun::PString& name, const Zun::PString& typeName);

  // Loads the personal details when the definition folder exists; false
  // when it does not.
  bool EnsureLoaded();

  // Definitions (loaded once; a failed load is not retried until
  // UnloadDefinitions, and later calls answer false again). False when no
  // definition was found or a file of the folder could not be read.
  bool LoadDefinitions();
  bool LoadDefinitionFiles();
  void UnloadDefinitions();
  void RemoveDefinitionFile(const Zun::PString& fileName);
  bool DefinitionsLoaded() const { return m_definitionsLoaded; }
  // A counted copy of the definitions root (null when not loaded).
  TDBTagHandle GetDefinitions() const { return m_definitions; }
  // The lines of a file of the definition folder, or null.
  const DefinitionLineList* GetDefinitionFileLines(const Zun::PString& fileName) const;
  const std::map<Zun::PString, DefinitionLineList>& GetDefinitionFiles() const { return m_definitionFiles; }

  // The asset under validation: gives back the archive held for the last
  // one, completes a relative folder in its content set (through the
  // validator's asset access, when installed) and holds the content set's
  // archive from the archive cache (none when it cannot be opened).
  void SetCurrentAsset(const char* contentSet, const char* folder);
  // The archive of the current asset's content set, or null.
  KorvexResourceDatabase* GetHeldArchive() const { return m_heldArchive; }
  Zun::PString GetCurrentContentSet() const { return m_currentContentSet; }
  const Zun::FilePath& GetCurrentAssetFolder() const { return m_currentAssetFolder; }
  const Zun::PString& GetConfigFileName() const { return m_configFileName; }
  void SetConfigFileName(const Zun::PString& name) { m_configFileName = name; }
  float GetCurrentBuild() const { return m_currentBuild; }
  void SetCurrentBuild(float build) { m_currentBuild = build; }
  // The current build in hundredths, as checks compare it (3.4 gives 340).
  int32_t GetCurrentBuildNumber() const;

  // The installed file check on name for container; null without one.
  HeldResource* CheckMeshFile(const Zun::PString& name, Container* container);

  // Resources held for containers of the asset.
  void HoldResource(Container* container, std::unique_ptr<HeldResource> resource);
  HeldResource* GetHeldResource(Container* container) const;
  HeldResource* GetCurrentResource() const { return m_currentResource; }
  void SetCurrentResource(HeldResource* resource) { m_currentResource = resource; }
  void ReleaseResourceOf(Container* container);
  // Deletes every held resource and lets the engine drop what is unused.
  void PurgeResources();
  // Forgets what the checks of one asset left (held resources, the alias
  // and mesh-problem flags), so that nothing decides the next asset's checks.
  void EndAsset();

  // Registries.
  void UnregisterTag(Tag* tag);
  // Removes the container from every registered list.
  void UnregisterContainer(Container* container);
  void ClearRegistry(const Zun::PString& typeName);
  const std::vector<Container*>* GetRegisteredContainers(const Zun::PString& typeName) const;
  const std::vector<Tag*>* GetSourceTags(const Zun::PString& key) const;
  const std::vector<Tag*>& GetUniqueTags() const { return m_uniqueTags; }
  const std::vector<Tag*>& GetTags() const { return m_tags; }

  // Personal details.
  void LoadPersonalDetails();
  // Written to a temporary file and moved over the old one, so a save cut
  // short leaves the old file whole; false (and logged) on failure.
  bool SavePersonalDetails();
  PersonalDetails& GetPersonalDetails() { return *m_personalDetails; }

  const Zun::PString& GetDefinitionFolder() const { return m_definitionFolder; }
  const EngineContext& GetEngineContext() const { return m_engine; }
  // The root under which meshes are instanced for their checks (owned), or
  // null before Initialise.
  Zun::Particle* GetCheckScene() const { return m_checkScene.get(); }

  // Flags of the asset checks.
  bool meshProblemReported = false;
  bool lenient = false;
  bool expectCompiledTextures = false;
  bool alias = false;
  bool upgradeFlag = false;

 protected:
  explicit DataManager(const char* folder);

 private:
  void Shutdown();
  void UnlinkCheckScene();
  // Deletes every held resource (before the check scene they hang in goes).
  void ReleaseHeldResources();
  void ReleaseHeldArchive();
  Zun::FilePath FolderPath() const;

  bool m_definitionsLoaded = false;
  bool m_definitionsUsable = false;  // the answer of the load
  bool m_initialised = false;
  Zun::PString m_definitionFolder;
  Zun::FilePath m_currentAssetFolder;
  Zun::PString m_configFileName;
  TDBTagHandle m_definitions;
  EngineContext m_engine;
  std::unique_ptr<Zun::Particle> m_checkScene;
  std::map<Container*, std::unique_ptr<HeldResource>> m_heldResources;
  HeldResource* m_currentResource = nullptr;
  std::unique_ptr<PersonalDetails> m_personalDetails;
  std::map<Zun::PString, std::vector<Container*>> m_containers;
  std::map<Zun::PString, std::vector<Tag*>> m_sourceTags;
  std::vector<Tag*> m_uniqueTags;
  std::vector<Tag*> m_tags;
  std::map<Zun::PString, DefinitionLineList> m_definitionFiles;
  Zun::PString m_currentContentSet;
  KorvexResourceDatabase* m_heldArchive = nullptr;
  float m_currentBuild = 3.4f;
};

// The render kernel of the check scene, set by Initialise; first makes the
// registration start-up asked for (RegisterKorvexBumpVertexTypeWhenNeeded).
Zun::RenderKernel* GetCheckRenderKernel();

}  // namespace DAVLib
