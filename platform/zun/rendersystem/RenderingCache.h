#pragma once
// Rendering caches (Zun::RenderingCache) and the render kernel's cache
// manager (Zun::RenderingCacheManager). A cache collects chunks that
// materials hand it during a frame and draws them when the manager flushes
// it; caches are found by their id, the name they are known by, and flushed
// in order of priority (lowest first, equal priorities in the order added).
//
// A cache keeps the pointers it is given (material, chunk, lights, matrix):
// whoever adds keeps them alive until the cache has drawn or been cleared.
//
// The engine's own caches, each a plain arrival-order list drawn with the
// materials' RenderChunk: MaterialChunkCache (opaque chunks by material),
// AlphaMaskCache (alpha-tested), AlphaBlendCache (blended, the base of
// the program's sorted cache) and UnsortedAlphaBlendCache.

#include <cstdint>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Display;
class DisplayLightList;
class GeometryChunk;
class Material;
class ViewPort;
struct Matrix4;

class RenderingCache : public ReferenceCount {
 public:
  RenderingCache(const PString& name, float priority) : m_name(name), m_priority(priority) {}

  const PString& GetName() const { return m_name; }
  float GetPriority() const { return m_priority; }
  // The id FindCache knows the cache by; the name unless a family shares one.
  virtual PString GetCacheId() const { return m_name; }

  virtual void SetHost(void* host) { m_host = host; }
  virtual void Activate() {}
  virtual void Clear() = 0;
  virtual void BeginFrame() = 0;
  virtual void Render(Display* display, ViewPort* viewPort) = 0;
  // What the manager calls at the end of a frame: draw what was collected.
  virtual void Flush(Display* display, ViewPort* viewPort) { Render(display, viewPort); }
  // Nested views; the base keeps one level.
  virtual void Enter(Display*, ViewPort*, bool) {}
  virtual void Leave(Display*, ViewPort*, bool) {}
  virtual bool IsEmpty() const = 0;
  virtual void Add(Display* display, ViewPort* viewPort, Material* material, GeometryChunk* chunk,
                   const DisplayLightList* lights, const Matrix4* matrix) = 0;

 protected:
  ~RenderingCache() override = default;

 private:
  PString m_name;
  float m_priority;
  void* m_host = nullptr;
};

// The engine's simple caches: entries in arrival order, each drawn with
// the material's RenderChunk (pass -1), then emptied.
class ListRenderingCache : public RenderingCache {
 public:
  using RenderingCache::RenderingCache;
  void Clear() override { m_entries.clear(); }
  void BeginFrame() override { m_entries.clear(); }
  void Render(Display* display, ViewPort* viewPort) override;
  bool IsEmpty() const override { return m_entries.empty(); }
  void Add(Display* display, ViewPort* viewPort, Material* material, GeometryChunk* chunk,
           const DisplayLightList* lights, const Matrix4* matrix) override;
  uint32_t GetNumEntries() const { return static_cast<uint32_t>(m_entries.size()); }

 protected:
  struct Entry {
    Material* material;
    GeometryChunk* chunk;
    const DisplayLightList* lights;
    const Matrix4* matrix;
  };
  // Around the draws; the base changes no state.
  virtual void BeginBlendState(Display*) {}
  virtual void EndBlendState(Display*) {}
  ~ListRenderingCache() override = default;

 private:
  std::vector<Entry> m_entries;
};

class MaterialChunkCache : public ListRenderingCache {
 public:
  static const char* const MaterialChunkCacheID;
  explicit MaterialChunkCache(int flags = 0);
};

class AlphaMaskCache : public ListRenderingCache {
 public:
  static const char* const AlphaMaskCacheID;
  explicit AlphaMaskCache(int flags = 0);

 protected:
  void BeginBlendState(Display* display) override;
  void EndBlendState(Display* display) override;
};

class AlphaBlendCache : public ListRenderingCache {
 public:
  static const char* const AlphaBlendCacheID;
  static constexpr uint32_t kDefaultMaxBuckets = 200;
  explicit AlphaBlendCache(int flags = 0);
  PString GetCacheId() const override { return PString(AlphaBlendCacheID); }

  virtual void SetMaxBuckets(uint32_t buckets) { m_maxBuckets = buckets ? buckets : 1; }
  uint32_t GetMaxBuckets() const { return m_maxBuckets; }
  virtual void RecalculateBucketParametrs() {}

 protected:
  AlphaBlendCache(const PString& name, float priority) : ListRenderingCache(name, priority) {}
  void BeginBlendState(Display* display) override;
  void EndBlendState(Display* display) override;

 private:
  uint32_t m_maxBuckets = kDefaultMaxBuckets;
};

// The engine's other blended cache: arrival order, the plain blend states.
class UnsortedAlphaBlendCache : public AlphaBlendCache {
 public:
  static const char* const UnsortedAlphaBlendCacheID;
  explicit UnsortedAlphaBlendCache(int flags = 0);
  PString GetCacheId() const override { return PString(UnsortedAlphaBlendCacheID); }

 protected:
  ~UnsortedAlphaBlendCache() override = default;
};

class RenderingCacheManager {
 public:
  RenderingCacheManager() = default;
  ~RenderingCacheManager();
  RenderingCacheManager(const RenderingCacheManager&) = delete;
  RenderingCacheManager& operator=(const RenderingCacheManager&) = delete;

  // The cache known by that id, without a new reference; null when none.
  RenderingCache* FindCache(const PString& id) const;
  RenderingCache* FindCache(const char* id) const { return FindCache(PString(id)); }
  // Enters a cache, taking a reference of its own; false for null or a
  // cache already entered.
  bool AddCache(RenderingCache* cache);
  // Takes a cache out, dropping the manager's reference; false when absent.
  bool RemoveCache(RenderingCache* cache);
  uint32_t GetNumCaches() const { return static_cast<uint32_t>(m_caches.size()); }
  RenderingCache* GetCache(uint32_t i) const { return i < m_caches.size() ? m_caches[i] : nullptr; }

  void BeginFrame();
  // Flushes every cache in priority order.
  void FlushAll(Display* display, ViewPort* viewPort);

 private:
  std::vector<RenderingCache*> m_caches;  // kept in flush order
};

}  // namespace Zun
