/*
 * Keeps a duplicate-free list of scene roots that it does not delete, and a list of particles
 * deleted on purge or at its own destruction.
 */
#include "platform/zun/render3d/SceneGraph.h"

#include <algorithm>

#include "platform/zun/render3d/Particle.h"

namespace Zun {

SceneGraph::~SceneGraph() { PurgeDeathRow(); }

void SceneGraph::AddScene(Particle* root) {
  if (!root || std::find(m_scenes.begin(), m_scenes.end(), root) != m_scenes.end()) return;
  m_scenes.push_back(root);
}

bool SceneGraph::UnlinkScene(Particle* root) {
  const auto it = std::find(m_scenes.begin(), m_scenes.end(), root);
  if (it == m_scenes.end()) return false;
  m_scenes.erase(it);
  return true;
}

void SceneGraph::AddToDeathRow(Particle* particle) {
  if (particle) m_deathRow.push_back(particle);
}

void SceneGraph::PurgeDeathRow() {
  std::vector<Particle*> doomed;
  // Swapped out first, so a particle whose destructor adds to death row does not change the list
  // being walked.
  doomed.swap(m_deathRow);
  for (Particle* particle : doomed) delete particle;
}

}  // namespace Zun
