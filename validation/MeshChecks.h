#pragma once
// The mesh checks of file-path tags: every mesh an asset names is loaded
// for real into the data manager's check scene, with its instance, skeleton
// modifier and animator, its attachment points and named particles, and
// its materials and their textures checked; LOD meshes get performance
// warnings, animations are loaded onto the asset's current mesh, and old
// progressive meshes are reported as unsupported.
//
// A ValidatorMesh is what the data manager holds for a container: the
// scene particle (a Zun::MeshData, or Zun::LODMeshData) with what the
// resource gave. Loads touch engine resources and so run on the main
// thread; a caller on another thread posts the job and waits for it.
//
// Paths stay as given: the engine's resource database would take names
// relative to the archive's data folder, ours resolves full paths as they
// are (and File finds them whatever their letter case).

#include <cstdint>
#include <memory>
#include <string>

#include "mesh/KorvexIndexedMeshInstance.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "validation/DataManager.h"

namespace Zun {
class Animator;
class KorvexIndexedMeshLODInstance;
class MeshData;
class Resource;
class SkeletonModifier;
}  // namespace Zun

namespace DAVLib {

class Container;

class ValidatorMesh : public HeldResource {
 public:
  // lod: the mesh is a LOD mesh file (".lm"). container: the one the
  // findings are tied to; null for the configuration upgrade, which is
  // told of fewer failures (a missing file, a failed set-up) and gets the
  // rest untied.
  ValidatorMesh(bool lod, Container* container);
  ~ValidatorMesh() override;
  ValidatorMesh(const ValidatorMesh&) = delete;
  ValidatorMesh& operator=(const ValidatorMesh&) = delete;

  // Loads the mesh file name on the main thread; false when it is missing,
  // not a mesh or cannot be set up. A progressive mesh is accepted without
  // anything loaded.
  bool Load(const Zun::PString& name);
  // The LOD description the configuration named in place of this LOD mesh:
  // when the mesh is missing, the description is named, with what the LOD
  // loader finds wrong with it.
  void SetDescription(const Zun::PString& description) { m_description = description; }
  // Adds the animation file name to the loaded mesh on the main thread.
  bool LoadAnimation(const Zun::PString& name);

  // The scene particle with the lists, null until a mesh loaded.
  Zun::MeshData* GetData() const { return m_data.get(); }
  Zun::KorvexIndexedMeshLODInstance* GetLODInstance() const { return m_lodInstance; }
  bool IsAnimatable() const { return m_animatable; }
  Container* GetContainer() const { return m_container; }
  const Zun::PString& GetFileName() const { return m_fileName; }
  const Zun::PString& GetAnimationName() const { return m_animationName; }
  // The triangles of the instance's current level.
  int GetPrimitiveCount() const;

  // Shows or hides the particle (the current mesh is the one shown).
  void SetVisible(bool visible);
  // Hangs the particle below parent (which owns it from then on).
  void AttachTo(Zun::Particle* parent);

  bool HasAttachmentName(const Zun::PString& name) const override;
  Zun::FilePath GetFilePath() const override { return Zun::FilePath(m_fileName.c_str()); }

 private:
  // The main-thread jobs; argument: the bool result.
  void LoadMeshJob(uintptr_t argument);
  void LoadAnimationJob(uintptr_t argument);
  bool LoadMesh();
  bool LoadAnimationNow();
  // Lets go of the loaded mesh (leaving the scene it hangs in).
  void DropData();
  // The mesh resource of the resource name, made but not loaded; null when
  // its file is missing or no mesh resource serves its extension.
  Zun::Resource* RequestResource() const;

  void CopyAttachmentPoints(const Zun::KorvexIndexedMeshDefinition& definition);
  void CheckMaterialsAndTextures(const Zun::KorvexIndexedMeshDefinition& definition);
  // Counts the file states that its data must bear out, and positions that
  // are no numbers, each an error naming the mesh.
  void CheckGeometry(const Zun::KorvexIndexedMeshDefinition& definition);
  void CheckTexture(const Zun::PString& texture);
  void CollectNamedParticles();

  void ReportMeshError(const Zun::PString& text);
  // Why the description gives no LOD mesh, as its loader tells it.
  std::string DescriptionFailure();
  // The resource name without the asset folder's text.
  std::string ShortName(const char* path) const;

  // Declared before the particle: the instance reads the context until it
  // is deleted with it.
  Zun::MeshContext m_context;
  bool m_lod;
  Container* m_container;
  Zun::PString m_fileName;
  Zun::PString m_animationName;
  Zun::PString m_resourceName;
  Zun::PString m_description;
  bool m_animatable = false;
  Zun::KorvexIndexedMeshLODInstance* m_lodInstance = nullptr;  // below the particle
  std::unique_ptr<Zun::SkeletonModifier> m_skeleton;
  std::unique_ptr<Zun::Animator> m_animator;
  // Owned here until attached to a scene; released from the scene again
  // when this object goes.
  std::unique_ptr<Zun::MeshData> m_data;
};

// The file check the data manager runs for file-path tags (installed as
// its default): loads the mesh, LOD mesh or animation that name (a full
// path) gives by its extension, for container, and answers the mesh now
// held for it, or null.
HeldResource* CheckMeshFile(const Zun::PString& name, Container* container);

// The performance warnings of a LOD mesh loaded from path.
void CheckLODPerformance(ValidatorMesh& mesh, const Zun::PString& path, Container* container);

}  // namespace DAVLib
