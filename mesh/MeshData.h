#pragma once
// What the asset validator keeps of one mesh it loaded for its checks
// (MeshData, and LODMeshData for a level-of-detail mesh): a scene particle
// holding the mesh instance and the definition the resource handed out,
// with the lists the validator fills from them. Loading belongs to the
// validator; these are the typed accessors its checks read, each answering
// for the held objects (LODMeshData: for its LOD instance and definition).

#include <array>
#include <cstdint>
#include <vector>

#include "platform/zun/render3d/Particle.h"
#include "platform/zun/standard/PString.h"

namespace DAVLib {
class Container;
}

namespace Zun {

class KorvexIndexedMeshInstance;
class LightTarget;
class MeshFileSupport;

class MeshData : public Particle {
 public:
  // An attachment point: its 3 x 4 transform as it stands, and its name.
  struct AttachmentPoint {
    std::array<float, 12> transform{};
    PString name;
  };
  // A particle of the instance's tree found by its name.
  struct NamedParticle {
    PString name;
    Particle* particle = nullptr;
  };
  // The validator's third list: a name and six words whose meaning is the
  // validator's.
  struct ExtraRecord {
    PString name;
    std::array<uint32_t, 6> words{};
  };
  struct Animation {
    PString name;
    uint32_t value = 0;
  };

  // instance and definition are held, not owned: the validator's scene
  // and resource keep them.
  MeshData(KorvexIndexedMeshInstance* instance, MeshFileSupport* definition, const PString& fileName,
           DAVLib::Container* container = nullptr);
  ~MeshData() override;

  // The triangles the instance shows.
  virtual int GetPrimitiveCount() const;
  // The same interned name for every mesh the validator holds.
  virtual const PString& GetTypeName() const;
  virtual MeshFileSupport* GetDefinitionBase() const { return m_definition; }
  virtual KorvexIndexedMeshInstance* GetInstance() const { return m_instance; }
  virtual MeshFileSupport* GetDefinition() const { return m_definition; }
  // The mesh instance field, whichever instance GetInstance answers with.
  KorvexIndexedMeshInstance* GetMeshInstance() const { return m_instance; }

  int GetAttachmentPointCount() const { return static_cast<int>(m_attachmentPoints.size()); }
  int GetNamedParticleCount() const { return static_cast<int>(m_namedParticles.size()); }
  int GetExtraRecordCount() const { return static_cast<int>(m_extraRecords.size()); }
  std::vector<AttachmentPoint>& GetAttachmentPoints() { return m_attachmentPoints; }
  std::vector<NamedParticle>& GetNamedParticles() { return m_namedParticles; }
  std::vector<ExtraRecord>& GetExtraRecords() { return m_extraRecords; }
  std::vector<Animation>& GetAnimations() { return m_animations; }

  const PString& GetFileName() const { return m_fileName; }
  DAVLib::Container* GetContainer() const { return m_container; }

 private:
  KorvexIndexedMeshInstance* m_instance;
  MeshFileSupport* m_definition;
  PString m_fileName;
  DAVLib::Container* m_container;
  std::vector<AttachmentPoint> m_attachmentPoints;
  std::vector<NamedParticle> m_namedParticles;
  std::vector<ExtraRecord> m_extraRecords;
  std::vector<Animation> m_animations;
};

class LODMeshData : public MeshData {
 public:
  LODMeshData(KorvexIndexedMeshInstance* meshInstance, MeshFileSupport* meshDefinition,
              KorvexIndexedMeshInstance* lodInstance, MeshFileSupport* lodDefinition, const PString& fileName,
              DAVLib::Container* container = nullptr)
      : MeshData(meshInstance, meshDefinition, fileName, container),
        m_lodInstance(lodInstance),
        m_lodDefinition(lodDefinition) {}

  int GetPrimitiveCount() const override;
  const PString& GetTypeName() const override;
  MeshFileSupport* GetDefinitionBase() const override { return m_lodDefinition; }
  KorvexIndexedMeshInstance* GetInstance() const override { return m_lodInstance; }
  MeshFileSupport* GetDefinition() const override { return m_lodDefinition; }

 private:
  KorvexIndexedMeshInstance* m_lodInstance;
  MeshFileSupport* m_lodDefinition;
};

}  // namespace Zun
