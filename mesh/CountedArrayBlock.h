#pragma once
// One heap block holding a counted array: a 16-byte header (reference
// count, element count, 8 bytes unused) followed by the elements. Geometry
// chunks share their vertex and normal arrays through such blocks; the last
// release frees the block. The count is atomic because chunks are read on
// the collision build's worker thread while the main side shares and drops
// them.

#include <atomic>
#include <cstdint>

namespace Zun {

class CountedArrayBlock {
 public:
  // A block of count zeroed elements with one reference, or null when the
  // elements would pass kMaxBytes.
  static CountedArrayBlock* Allocate(uint32_t count, uint32_t elementSize);
  static constexpr uint64_t kMaxBytes = uint64_t{1} << 30;

  CountedArrayBlock(const CountedArrayBlock&) = delete;
  CountedArrayBlock& operator=(const CountedArrayBlock&) = delete;

  void AddReference() { m_references.fetch_add(1, std::memory_order_relaxed); }
  // Frees the block with the last reference.
  void Release();
  uint32_t GetReferenceCount() const { return m_references.load(std::memory_order_acquire); }
  uint32_t Count() const { return m_count; }
  uint8_t* Elements() { return reinterpret_cast<uint8_t*>(this) + sizeof(CountedArrayBlock); }
  const uint8_t* Elements() const { return reinterpret_cast<const uint8_t*>(this) + sizeof(CountedArrayBlock); }

  // Makes held refer to block with a reference of its own, releasing what
  // it held before; nothing happens when they are the same block.
  static void Hold(CountedArrayBlock*& held, CountedArrayBlock* block);
  // Hold, then drops the reference block came with from Allocate, so a new
  // block ends with exactly the one reference held.
  static void Adopt(CountedArrayBlock*& held, CountedArrayBlock* block);

 private:
  explicit CountedArrayBlock(uint32_t count) : m_references(1), m_count(count) {}
  ~CountedArrayBlock() = default;

  std::atomic<uint32_t> m_references;
  uint32_t m_count;
  uint8_t m_unused[8] = {};
};

static_assert(sizeof(CountedArrayBlock) == 16, "elements start at byte 16");

}  // namespace Zun
