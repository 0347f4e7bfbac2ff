#include "soup/BinarySoup.h"

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TStream.h"
#include "platform/zun/standard/PString.h"
#include "soup/SoupBytes.h"
#include "soup/TDBBinaryFile.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBTagHandle.h"

namespace {

uint8_t RecordTypeFor(int32_t type) {
  switch (type) {
    case kSoupTypeContainer: return kRecordContainer;
    case kSoupTypeInt: return kRecordInt;
    case kSoupTypeFloat: return kRecordFloat;
    case kSoupTypeString:
    case kSoupTypeString2: return kRecordString;
    case kSoupTypeBinary: return kRecordBinary;
    case kSoupTypeKUID: return kRecordKUID;
    default: return kRecordNull;
  }
}

// Calls f(name, tag) for every child; an in-memory container is walked
// without taking counts.
template <typename F>
void VisitChildren(ACSChunk* container, F&& f) {
  if (auto* tags = dynamic_cast<TDBContainerTag*>(container)) {
    tags->ForEachChild(f);
    return;
  }
  const uint32_t count = container->CountChildren();
  Zun::PString name;
  TDBTagHandle child;
  for (uint32_t i = 0; i < count; ++i) {
    if (!container->GetChildAt(static_cast<int32_t>(i), name, child)) continue;
    f(name, child.IsNone() ? NullChunk() : child.Get());
  }
}

// Whether the writer keeps the tag; it logs why when it does not. A name is
// a PString or a container entry's name.
template <typename Name>
bool Written(const Name& name, int32_t type, uint32_t depth, bool log) {
  const uint32_t nameLength = name.Length();
  if (nameLength > kBinarySoupMaxNameBytes) {
    if (log)
      LogMessage("WriteBinarySoup> a tag name of %u bytes is too long for the binary form; the tag '%.32s...' is "
                 "left out",
                 nameLength, name.c_str());
    return false;
  }
  if (type == kSoupTypeContainer && depth >= kBinarySoupMaxDepth) {
    if (log)
      LogMessage("WriteBinarySoup> containers nested deeper than %u levels; the container '%s' is left out",
                 kBinarySoupMaxDepth, name.c_str());
    return false;
  }
  return true;
}

// The body size of a container's children. With sizes, every written
// record's size field is noted in the order the records are written, so the
// writer never has to go back and patch one.
uint64_t ChildrenSize(ACSChunk* container, uint32_t depth, std::vector<uint32_t>* sizes) {
  uint64_t total = 0;
  VisitChildren(container, [&](const auto& name, ACSChunk* tag) {
    const int32_t type = tag->GetType();
    if (!Written(name, type, depth, false)) return;
    size_t slot = 0;
    if (sizes) {
      slot = sizes->size();
      sizes->push_back(0);
    }
    uint64_t record = 1 + (name.Length() ? name.Length() + 1 : 0) + 1;
    if (type == kSoupTypeContainer)
      record += ChildrenSize(tag, depth + 1, sizes);
    else if (type != kSoupTypeNull)
      record += tag->DataSize();
    // Only a body within the limit is written, so its sizes fit.
    if (sizes) (*sizes)[slot] = static_cast<uint32_t>(record);
    total += 4 + record;
  });
  return total;
}

// Writes records front to back through a buffer of bounded size: a soup is
// thousands of small fields, and one stream write per field costs far more
// than a byte copy, while a whole body in memory would double a large
// package's footprint.
class BodyWriter {
 public:
  using Lend = std::function<void(const uint8_t*, uint32_t)>;
  using LendsSmall = std::function<bool(const uint8_t*)>;
  BodyWriter(TStream& stream, const std::vector<uint32_t>& sizes, const Lend* lend,
             const LendsSmall* lendsSmall = nullptr)
      : m_stream(stream), m_sizes(sizes), m_lend(lend), m_lendsSmall(lendsSmall && *lendsSmall ? lendsSmall : nullptr),
        m_buffer(new uint8_t[kBufferBytes]) {}

  void WriteChildren(ACSChunk* container, uint32_t depth) {
    VisitChildren(container, [&](const auto& name, ACSChunk* tag) { WriteRecord(name, tag, depth); });
  }

  // False when the tree changed between measuring and writing, or the
  // stream took fewer bytes than it was given.
  bool Finish() {
    Flush();
    return m_whole && m_next == m_sizes.size() && m_written == m_expected;
  }
  void Expect(uint64_t bytes) { m_expected = bytes; }

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;

  template <typename Name>
  void WriteRecord(const Name& name, ACSChunk* tag, uint32_t depth) {
    const int32_t type = tag->GetType();
    if (!Written(name, type, depth, true)) return;
    if (m_next == m_sizes.size()) {
      m_whole = false;
      return;
    }
    const uint32_t nameLength = name.Length();
    const uint32_t nameField = nameLength ? nameLength + 1 : 0;
    // The record's head goes straight into the buffer.
    if (kBufferBytes - m_fill < 6 + nameField) Flush();
    uint8_t* head = m_buffer.get() + m_fill;
    StoreU32LE(head, m_sizes[m_next++]);
    head[4] = static_cast<uint8_t>(nameField);
    if (nameLength) std::memcpy(head + 5, name.c_str(), nameField);
    head[5 + nameField] = RecordTypeFor(type);
    m_fill += 6 + nameField;
    if (type == kSoupTypeContainer) {
      WriteChildren(tag, depth + 1);
    } else if (type != kSoupTypeNull) {
      const uint32_t size = tag->DataSize();
      const auto* bytes = static_cast<const uint8_t*>(tag->DataPointer());
      if (m_lend && (size >= kBinarySoupLentPayloadBytes || (size && m_lendsSmall && (*m_lendsSmall)(bytes)))) {
        Flush();
        (*m_lend)(bytes, size);
        m_written += size;
      } else if (size) {
        Put(tag->DataPointer(), size);
      }
    }
  }

  void Put(const void* bytes, size_t n) {
    if (kBufferBytes - m_fill < n) Flush();
    if (n >= kBufferBytes) {
      Send(bytes, n);
      return;
    }
    std::memcpy(m_buffer.get() + m_fill, bytes, n);
    m_fill += n;
  }

  void Flush() {
    if (m_fill == 0) return;
    Send(m_buffer.get(), m_fill);
    m_fill = 0;
  }

  void Send(const void* bytes, size_t n) { m_written += m_stream.WriteBytes(bytes, static_cast<uint32_t>(n)); }

  TStream& m_stream;
  const std::vector<uint32_t>& m_sizes;
  const Lend* m_lend;
  const LendsSmall* m_lendsSmall;
  size_t m_next = 0;
  std::unique_ptr<uint8_t[]> m_buffer;  // kBufferBytes, the first m_fill of them in use
  size_t m_fill = 0;
  uint64_t m_written = 0;
  uint64_t m_expected = 0;
  bool m_whole = true;
};

}  // namespace

namespace {

bool ChildrenWhole(ACSChunk* container, uint32_t depth) {
  bool whole = true;
  VisitChildren(container, [&](const auto& name, ACSChunk* tag) {
    if (!whole) return;
    const int32_t type = tag->GetType();
    // The depth stops at the writer's limit, so the walk does too.
    whole = Written(name, type, depth, false) && (type != kSoupTypeContainer || ChildrenWhole(tag, depth + 1));
  });
  return whole;
}

}  // namespace

bool BinarySoupHoldsWhole(const TDBTagHandle& soup) { return soup.IsNone() || ChildrenWhole(soup.Get(), 0); }

uint64_t BinarySoupBodySize(const TDBTagHandle& soup) {
  return soup.IsNone() ? 0 : ChildrenSize(soup.Get(), 0, nullptr);
}

namespace {

bool WriteBinarySoupWith(TStream& stream, const TDBTagHandle& soup, const BodyWriter::Lend* lend,
                         const BodyWriter::LendsSmall* lendsSmall = nullptr) {
  // Past the reader's limit the file could not be read back, and past 4 GiB
  // the stream's positions would wrap and the sizes would not fit.
  std::vector<uint32_t> sizes;
  const uint64_t body = soup.IsNone() ? 0 : ChildrenSize(soup.Get(), 0, &sizes);
  if (body > kBinarySoupMaxBodyBytes) {
    LogMessage("WriteBinarySoup> the soup needs %llu bytes; the binary form holds at most %u, so nothing is written",
               static_cast<unsigned long long>(body), kBinarySoupMaxBodyBytes);
    return false;
  }
  stream.WriteU32(kBinarySoupMagic);
  stream.WriteU32(kBinarySoupVersion);
  stream.WriteU32(0);
  stream.WriteU32(static_cast<uint32_t>(body));
  BodyWriter writer(stream, sizes, lend, lendsSmall);
  writer.Expect(body);
  if (!soup.IsNone()) writer.WriteChildren(soup.Get(), 0);
  if (!writer.Finish()) {
    LogMessage("WriteBinarySoup> the soup changed while it was written, or the stream took less; the body is not whole");
    return false;
  }
  return true;
}

}  // namespace

bool WriteBinarySoup(TStream& stream, const TDBTagHandle& soup) { return WriteBinarySoupWith(stream, soup, nullptr); }

bool WriteBinarySoupLending(TStream& stream, const TDBTagHandle& soup,
                            const std::function<void(const uint8_t* bytes, uint32_t size)>& lend,
                            const std::function<bool(const uint8_t* bytes)>& lendsSmall) {
  return WriteBinarySoupWith(stream, soup, &lend, &lendsSmall);
}

bool ReadBinarySoupFromStream(TDBTagHandle& out, TStream& stream) {
  auto file = CountedRef<TDBBinaryFile>::Adopt(new TDBBinaryFile);
  const bool result = file->Read(stream);
  TDBTagHandle root;
  file->GetRoot(root);
  if (result && !root.IsNull())
    out = std::move(root);
  else
    out.Release();
  return result;
}
