#pragma once
// A definition's background build of its collision tree: the work half runs
// on an overlapped-resource worker and reads the chunks; the finish half, on
// the side that settles the request, hands the tree to the definition.

#include <memory>

#include "foundation/threads/OverlappedResource.h"
#include "mesh/KXAxisBoxTree.h"

namespace Zun {

class KorvexIndexedMeshDefinition;

class CollisionBuildJob : public Overlapped {
 public:
  // Queues the build for the definition on the system.
  CollisionBuildJob(KorvexIndexedMeshDefinition& definition, OverlappedResourceSystem* system);
  // Takes the request back, or waits for its work half, before the tree
  // and the definition it writes to can go.
  ~CollisionBuildJob() override;

  const KXAxisBoxTree* BuiltTree() const { return m_tree.get(); }

 private:
  static bool Work(void* job);
  static bool HandOver(void* job);

  KorvexIndexedMeshDefinition& m_definition;
  std::unique_ptr<KXAxisBoxTree> m_tree;
};

}  // namespace Zun
