#pragma once
// The resources that own one mesh definition each and create its scene
// instances: KorvexIndexedMeshResource ("im"),
// KorvexProgressiveMeshResource ("pm") and KorvexIndexedMeshLODResource
// ("lm", and "lm.txt" through LoadTxt), over KorvexGeometryBaseResource.
//
// Load results: 0 loaded, 1 not loaded (no context, an unreadable or bad
// file); a failed load keeps no definition, so no instance can be made.
// IsAllLoaded codes: 0 all loaded, 1 failed, 5 not yet loaded.

#include <memory>
#include <vector>

#include "mesh/KorvexIndexedMeshDefinition.h"
#include "mesh/KorvexIndexedMeshInstance.h"
#include "mesh/MeshConfig.h"
#include "platform/zun/resource/Resource.h"

namespace Zun {

class KorvexGeometryBaseResource : public Resource, public MeshMaterialOwner {
 public:
  KorvexGeometryBaseResource(const PString& name, ResourceSystem* system) : Resource(name, system) {}

  // The engine object the resource works for; nothing loads without it.
  void SetContext(MeshContext* context) { m_context = context; }
  MeshContext* GetContext() const { return m_context; }
  void SetMeshConfig(const MeshConfig& config) { m_meshConfig = config; }
  const MeshConfig& GetMeshConfig() const { return m_meshConfig; }

  // Names of the materials the mesh asked for while loading.
  const std::vector<PString>& GetNameList() const { return m_nameList; }
  void ReleaseNames() { m_nameList.clear(); }

  void AddRequestedMaterialName(const PString& name) override { m_nameList.push_back(name); }
  bool AllowsSubstituteMaterials() const override { return false; }
  float GetMaterialParameter() const override { return 0.0f; }

  // The walks over a definition's materials (a LOD definition walks each
  // level's). Only materials that are not loaded are looked at, texture by
  // texture of their texture list.
  // Tells every texture not yet loaded to load; false when one then
  // reports an error.
  static bool AllMaterialsLoaded(const SharedReferenceArray<Material>& materials);
  // 0 every material loaded; for the first that is not: 1 when it answers
  // other than 4 (waiting for textures) or has no texture list, else by its
  // first texture not loaded: 1 when the texture has an error or its
  // resource answers 1, 5 otherwise (also when every texture is loaded).
  static int MaterialLoadState(const SharedReferenceArray<Material>& materials);

 protected:
  ~KorvexGeometryBaseResource() override = default;

  MeshContext* m_context = nullptr;
  MeshConfig m_meshConfig;
  std::vector<PString> m_nameList;
};

class KorvexIndexedMeshResource : public KorvexGeometryBaseResource {
 public:
  using KorvexGeometryBaseResource::KorvexGeometryBaseResource;

  // The resource creator the "im" resource type is made with.
  static Resource* Create(const PString& name, ResourceSystem* system);

  // Reads the resource's mesh file into a new definition; result 0, or 1
  // with no definition kept.
  void Load(int& result, const FilePath& path) override;
  // Activates the definition's materials for the display, then the
  // engine's completion.
  void LoadComplete(int& result) override;
  // The engine's answer, then every texture a material waits for is told
  // to load; false when one cannot.
  bool LoadAll() override;
  // The engine's code when it is not 0, else the materials'
  // (MaterialLoadState): 0 all loaded, 1 failed, 5 not yet loaded.
  int IsAllLoaded(int& result) override;
  uint64_t CalculateSize() const override { return sizeof(*this); }
  uint64_t CalculateDataSize() const override { return m_definition ? m_definition->EstimateSize() : 0; }

  // A new instance (the caller's one reference as owner of the particle),
  // dynamic (skinned) for an animated mesh; null without context or
  // definition.
  virtual KorvexIndexedMeshInstance* CreateMeshInstance();
  KorvexIndexedMeshDefinition* GetDefinition() const { return m_definition.get(); }

 protected:
  ~KorvexIndexedMeshResource() override = default;
  // The definition this resource reads into.
  virtual std::unique_ptr<KorvexIndexedMeshDefinition> NewDefinition() const;
  virtual KorvexIndexedMeshInstance* NewInstance() const;
  // The instance of an animated mesh: one with influence bones and a skeleton.
  virtual KorvexIndexedMeshInstance* NewDynamicInstance() const;
  // Reads the image the definition holds.
  virtual void ReadDefinition(int& result);

  std::unique_ptr<KorvexIndexedMeshDefinition> m_definition;
};

class KorvexProgressiveMeshResource : public KorvexIndexedMeshResource {
 public:
  using KorvexIndexedMeshResource::KorvexIndexedMeshResource;

  // The resource creator the "pm" resource type is made with.
  static Resource* Create(const PString& name, ResourceSystem* system);

 protected:
  ~KorvexProgressiveMeshResource() override = default;
  // DynamicIndex on (1) unless the configuration gives it.
  std::unique_ptr<KorvexIndexedMeshDefinition> NewDefinition() const override;
  KorvexIndexedMeshInstance* NewInstance() const override;
  KorvexIndexedMeshInstance* NewDynamicInstance() const override;
  void ReadDefinition(int& result) override;
};

class KorvexIndexedMeshLODDefinition;

class KorvexIndexedMeshLODResource : public KorvexIndexedMeshResource {
 public:
  using KorvexIndexedMeshResource::KorvexIndexedMeshResource;

  // The resource creator the "lm" and "lm.txt" resource types are made with.
  static Resource* Create(const PString& name, ResourceSystem* system);

  // Reads the LOD description: result 0, or 1. A failed description keeps
  // no level, and no instance is made on it.
  void LoadTxt(int& result, const FilePath& path) override;
  // Shares equal materials across the levels and activates them.
  void LoadComplete(int& result) override;
  // The materials of every level, level by level; the first non-zero code wins.
  int IsAllLoaded(int& result) override;
  uint64_t CalculateDataSize() const override;
  // A dynamic instance for a definition with bones and a skeleton (null
  // without the skeleton), else a static one; null without levels.
  KorvexIndexedMeshInstance* CreateMeshInstance() override;
  KorvexIndexedMeshLODDefinition* GetLODDefinition() const;

 protected:
  ~KorvexIndexedMeshLODResource() override = default;
  std::unique_ptr<KorvexIndexedMeshDefinition> NewDefinition() const override;
  KorvexIndexedMeshInstance* NewInstance() const override;
  KorvexIndexedMeshInstance* NewDynamicInstance() const override;
  void ReadDefinition(int& result) override;
};

}  // namespace Zun
