/*
 * Collects chunks during a frame and draws them cache by cache at its end. Materials add entries
 * to a list cache; the manager's FlushAll goes through its caches in priority order, and Flush
 * leads to Render, which wraps the draws in the cache's own begin and end state hooks. BeginFrame
 * empties the lists, so an entry not drawn by then is dropped.
 */
#include "platform/zun/rendersystem/RenderingCache.h"

#include <algorithm>

#include "platform/zun/rendersystem/Display.h"
#include "platform/zun/rendersystem/Material.h"

namespace Zun {

const char* const MaterialChunkCache::MaterialChunkCacheID = "MaterialChunkCache";
const char* const AlphaMaskCache::AlphaMaskCacheID = "AlphaMaskCache";
const char* const AlphaBlendCache::AlphaBlendCacheID = "AlphaBlendCache";
const char* const UnsortedAlphaBlendCache::UnsortedAlphaBlendCacheID = "UnsortedAlphaBlendCache";

void ListRenderingCache::Render(Display* display, ViewPort* viewPort) {
  BeginBlendState(display);
  // Drawing may add again (a material that defers); take the list first.
  std::vector<Entry> entries;
  // The swap leaves m_entries empty, so an entry added while drawing can't disturb the loop. It
  // waits there for the next Render, unless Clear or BeginFrame comes first.
  entries.swap(m_entries);
  for (const Entry& e : entries)
    if (e.material) e.material->RenderChunk(display, viewPort, e.chunk, e.lights, e.matrix, -1);
  EndBlendState(display);
}

void ListRenderingCache::Add(Display*, ViewPort*, Material* material, GeometryChunk* chunk,
                             const DisplayLightList* lights, const Matrix4* matrix) {
  m_entries.push_back({material, chunk, lights, matrix});
}

MaterialChunkCache::MaterialChunkCache(int) : ListRenderingCache(PString(MaterialChunkCacheID), 10.0f) {}

AlphaMaskCache::AlphaMaskCache(int) : ListRenderingCache(PString(AlphaMaskCacheID), 20.0f) {}

void AlphaMaskCache::BeginBlendState(Display* display) {
  if (display) display->SetAlphaTest(true);
}

void AlphaMaskCache::EndBlendState(Display* display) {
  if (display) display->SetAlphaTest(false);
}

AlphaBlendCache::AlphaBlendCache(int) : ListRenderingCache(PString(AlphaBlendCacheID), 50.0f) {}

// Flushed after the sorted blend cache, before the program's unsorted one.
UnsortedAlphaBlendCache::UnsortedAlphaBlendCache(int)
    : AlphaBlendCache(PString(UnsortedAlphaBlendCacheID), 52.0f) {}

// Depth writes go off so that a blended surface does not hide what is drawn behind it later;
// EndBlendState must turn them on again for the caches that follow.
void AlphaBlendCache::BeginBlendState(Display* display) {
  if (!display) return;
  display->SetAlphaTest(false);
  display->SetAlphaBlend(true);
  display->SetDepthWrite(false);
}

void AlphaBlendCache::EndBlendState(Display* display) {
  if (!display) return;
  display->SetBlendFunction(1, 0);
  display->SetAlphaBlend(false);
  display->SetAlphaTest(false);
  display->SetDepthWrite(true);
}

RenderingCacheManager::~RenderingCacheManager() {
  for (RenderingCache* cache : m_caches) cache->ReleaseReference();
}

RenderingCache* RenderingCacheManager::FindCache(const PString& id) const {
  for (RenderingCache* cache : m_caches)
    if (cache->GetCacheId() == id) return cache;
  return nullptr;
}

bool RenderingCacheManager::AddCache(RenderingCache* cache) {
  if (!cache || std::find(m_caches.begin(), m_caches.end(), cache) != m_caches.end()) return false;
  cache->AddReference();
  // upper_bound finds the place after all equal priorities, which keeps equals in the order added:
  // with 10, 20 and 50 entered, another 20 goes in just before the 50.
  const auto at = std::upper_bound(m_caches.begin(), m_caches.end(), cache,
                                   [](const RenderingCache* a, const RenderingCache* b) {
                                     return a->GetPriority() < b->GetPriority();
                                   });
  m_caches.insert(at, cache);
  return true;
}

bool RenderingCacheManager::RemoveCache(RenderingCache* cache) {
  const auto found = std::find(m_caches.begin(), m_caches.end(), cache);
  if (found == m_caches.end()) return false;
  // Erased before the release, since that may drop the last reference and end the cache.
  m_caches.erase(found);
  cache->ReleaseReference();
  return true;
}

void RenderingCacheManager::BeginFrame() {
  for (RenderingCache* cache : m_caches) cache->BeginFrame();
}

// A Flush must not add or remove caches here, as changing the vector would invalidate the running
// loop.
void RenderingCacheManager::FlushAll(Display* display, ViewPort* viewPort) {
  for (RenderingCache* cache : m_caches) cache->Flush(display, viewPort);
}

}  // namespace Zun
