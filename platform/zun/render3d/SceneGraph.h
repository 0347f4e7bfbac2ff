#pragma once
// The render kernel's scene graph (Zun::SceneGraph): the scene roots it
// knows, and a death row of particles given up while they might still be
// in use, deleted when the graph is purged. Scene roots stay their
// owner's: unlinking one hands it back.

#include <cstdint>
#include <vector>

namespace Zun {

class Particle;

class SceneGraph {
 public:
  SceneGraph() = default;
  ~SceneGraph();
  SceneGraph(const SceneGraph&) = delete;
  SceneGraph& operator=(const SceneGraph&) = delete;

  // Enters a scene root; a null root or one already entered is ignored.
  void AddScene(Particle* root);
  // Takes a scene root out; false when it was not entered.
  bool UnlinkScene(Particle* root);
  uint32_t GetNumScenes() const { return static_cast<uint32_t>(m_scenes.size()); }
  Particle* GetScene(uint32_t i) const { return i < m_scenes.size() ? m_scenes[i] : nullptr; }

  // Takes a particle to delete at the next purge.
  void AddToDeathRow(Particle* particle);
  uint32_t GetDeathRowSize() const { return static_cast<uint32_t>(m_deathRow.size()); }
  // Deletes every particle on death row.
  void PurgeDeathRow();

 private:
  std::vector<Particle*> m_scenes;
  std::vector<Particle*> m_deathRow;
};

}  // namespace Zun
