#include "soup/ACSRawDataCore.h"

#include "platform/os/LargeBlock.h"
#include "soup/SoupArena.h"

#include <cstring>
#include <utility>

namespace {

// A large block taken straight from the system, in huge pages where it can
// have them: filling 200 MB then costs the system a few hundred page faults
// instead of fifty thousand, each of which a virtual machine pays dearly,
// once when the system writes the page and again when the program first
// reads it.
class MappedBlock final : public ReferenceCountMP {
 public:
  static constexpr size_t kFromBytes = kLargeBlockMinimum;

  explicit MappedBlock(size_t size) : m_data(static_cast<uint8_t*>(AllocateLargeBlock(size))), m_size(size) {}
  ~MappedBlock() override { FreeLargeBlock(m_data, m_size); }
  uint8_t* Data() const { return m_data; }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size;
};

}  // namespace

ACSRawDataCore::ACSRawDataCore(const uint8_t* data, uint32_t size, bool owns, CountedRef<ReferenceCountMP> owner)
    : m_data(data), m_size(size), m_owns(owns), m_owner(std::move(owner)) {}

ACSRawDataCore::ACSRawDataCore(SoupArena* arena, const uint8_t* data, uint32_t size, bool owns,
                               CountedRef<ReferenceCountMP> owner)
    : ReferenceCountMP(arena), m_data(data), m_size(size), m_owns(owns), m_owner(std::move(owner)) {}

ACSRawDataCore::~ACSRawDataCore() = default;

RawDataRef ACSRawDataCore::NewRawDataFromBytes(const void* data, uint32_t size) {
  return NewRawDataFromBytes(nullptr, data, size);
}

ACSRawDataCore* ACSRawDataCore::NewCore(SoupArena* arena, size_t size) {
  // One allocation for the core and its bytes: a soup holds one of these
  // per value, so this halves the allocations of reading one.
  const auto bytes = static_cast<uint32_t>(size);
  ACSRawDataCore* core =
      arena && arena->IsOpen()
          ? SoupArena::NewNodeWithTrailing<ACSRawDataCore>(arena, size, nullptr, bytes, true,
                                                           CountedRef<ReferenceCountMP>())
          : new (TrailingBytes{size}) ACSRawDataCore(nullptr, bytes, true, {});
  core->m_data = reinterpret_cast<uint8_t*>(core + 1);
  return core;
}

RawDataRef ACSRawDataCore::NewRawDataFromBytes(SoupArena* arena, const void* data, uint32_t size) {
  if (!data || size == 0) return {};
  ACSRawDataCore* core = NewCore(arena, size);
  std::memcpy(const_cast<uint8_t*>(core->m_data), data, size);
  return RawDataRef::Adopt(core);
}

RawDataRef ACSRawDataCore::NewRawDataFilled(uint32_t size, const std::function<bool(uint8_t*)>& fill) {
  if (size == 0) return {};
  if (size >= MappedBlock::kFromBytes) {
    auto* block = new MappedBlock(size);
    CountedRef<ReferenceCountMP> owner = CountedRef<ReferenceCountMP>::Adopt(block);
    if (block->Data()) {
      if (!fill(block->Data())) return {};
      return NewView(block->Data(), size, std::move(owner));
    }
  }
  RawDataRef ref = RawDataRef::Adopt(NewCore(nullptr, size));
  if (!fill(const_cast<uint8_t*>(ref->m_data))) return {};
  return ref;
}

RawDataRef ACSRawDataCore::NewRawDataFromText(SoupArena* arena, const char* text, uint32_t length) {
  if (length > 0xFFFFFFFEu - 1) length = 0xFFFFFFFEu - 1;  // the NUL must fit the size too
  ACSRawDataCore* core = NewCore(arena, size_t{length} + 1);
  auto* bytes = const_cast<uint8_t*>(core->m_data);
  if (length) std::memcpy(bytes, text, length);
  bytes[length] = 0;
  return RawDataRef::Adopt(core);
}

RawDataRef ACSRawDataCore::NewView(const void* data, uint32_t size, CountedRef<ReferenceCountMP> owner) {
  if (!data || size == 0) return {};
  return RawDataRef::Adopt(new ACSRawDataCore(static_cast<const uint8_t*>(data), size, false, std::move(owner)));
}
