#include "mesh/CollisionBuildJob.h"

#include "foundation/threads/OverlappedResourceSystem.h"
#include "mesh/KorvexIndexedMeshDefinition.h"

namespace Zun {

CollisionBuildJob::CollisionBuildJob(KorvexIndexedMeshDefinition& definition, OverlappedResourceSystem* system)
    : m_definition(definition) {
  CreateOverlappedResourceCallback(this, system, this, &Work, &HandOver, definition.GetName().c_str());
}

CollisionBuildJob::~CollisionBuildJob() {
  if (Request()) OverlappedResource::Cancel(Request());
}

bool CollisionBuildJob::Work(void* user) {
  auto* job = static_cast<CollisionBuildJob*>(user);
  job->m_tree = BuildCollisionGeometry(job->m_definition);
  return true;
}

bool CollisionBuildJob::HandOver(void* user) {
  auto* job = static_cast<CollisionBuildJob*>(user);
  if (job->m_tree) job->m_definition.m_collisionTree = std::move(job->m_tree);
  return true;
}

const MeshCollisionTree* KorvexIndexedMeshDefinition::GetCollisionGeometry() const {
  if (m_collisionTree) return m_collisionTree.get();
  if (!m_collisionJob) {
    // The command-line tool runs without a worker: its queries test every
    // triangle rather than stall on a build.
    OverlappedResourceSystem* system = OverlappedResourceSystem::Current();
    if (!system) return nullptr;
    m_collisionJob = std::make_unique<CollisionBuildJob>(const_cast<KorvexIndexedMeshDefinition&>(*this), system);
    return m_collisionTree.get();
  }
  OverlappedResource* request = m_collisionJob->Request();
  // A finished work half waits for this side to hand the tree over.
  if (request && request->GetState() == OverlappedResource::kLoaded) OverlappedResource::CompleteOrCancel(request);
  if (m_collisionJob->ReleaseRequestIfDone() != 1) m_collisionJob.reset();
  return m_collisionTree.get();
}

}  // namespace Zun
