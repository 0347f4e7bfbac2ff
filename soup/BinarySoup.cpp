#include "soup/BinarySoup.h"

#include <cstring>
#include <vector>

#include "foundation/LogMessage.h"
#include "foundation/TStream.h"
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

// Whether the writer keeps the tag; it logs why when it does not.
bool Written(const Zun::PString& name, int32_t type, uint32_t depth, bool log) {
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

uint64_t ChildrenSize(ACSChunk* container, uint32_t depth) {
  uint64_t total = 0;
  VisitChildren(container, [&](const Zun::PString& name, ACSChunk* tag) {
    const int32_t type = tag->GetType();
    if (!Written(name, type, depth, false)) return;
    total += 4 + 1 + (name.Length() ? name.Length() + 1 : 0) + 1;
    if (type == kSoupTypeContainer)
      total += ChildrenSize(tag, depth + 1);
    else if (type != kSoupTypeNull)
      total += tag->DataSize();
  });
  return total;
}

// The body is built in memory, of the size measured before, and handed to
// the stream in one write: a soup is thousands of small fields, and a
// stream write costs far more than a byte copy.
class BodyWriter {
 public:
  explicit BodyWriter(size_t size) : m_bytes(size) {}

  void WriteChildren(ACSChunk* container, uint32_t depth) {
    VisitChildren(container, [&](const Zun::PString& name, ACSChunk* tag) { WriteRecord(name, tag, depth); });
  }

  // False when the tree changed between measuring and writing.
  bool Whole() const { return m_whole && m_used == m_bytes.size(); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  void WriteRecord(const Zun::PString& name, ACSChunk* tag, uint32_t depth) {
    const int32_t type = tag->GetType();
    if (!Written(name, type, depth, true)) return;
    const uint32_t nameLength = name.Length();
    const uint32_t nameField = nameLength ? nameLength + 1 : 0;
    const uint32_t size = type != kSoupTypeContainer && type != kSoupTypeNull ? tag->DataSize() : 0;
    const size_t position = m_used;
    uint8_t* out = Take(4 + 1 + nameField + 1 + size);
    if (!out) return;
    out[4] = static_cast<uint8_t>(nameField);
    if (nameLength) std::memcpy(out + 5, name.c_str(), nameField);
    out[5 + nameField] = RecordTypeFor(type);
    if (size) std::memcpy(out + 6 + nameField, tag->DataPointer(), size);
    if (type == kSoupTypeContainer) WriteChildren(tag, depth + 1);
    StoreU32LE(m_bytes.data() + position, static_cast<uint32_t>(m_used - position - 4));
  }

  uint8_t* Take(size_t n) {
    if (!m_whole || m_bytes.size() - m_used < n) {
      m_whole = false;
      return nullptr;
    }
    uint8_t* at = m_bytes.data() + m_used;
    m_used += n;
    return at;
  }

  std::vector<uint8_t> m_bytes;
  size_t m_used = 0;
  bool m_whole = true;
};

}  // namespace

uint64_t BinarySoupBodySize(const TDBTagHandle& soup) { return soup.IsNone() ? 0 : ChildrenSize(soup.Get(), 0); }

bool WriteBinarySoup(TStream& stream, const TDBTagHandle& soup) {
  // Past the reader's limit the file could not be read back, and past 4 GiB
  // the stream's positions would wrap and patch sizes in the wrong places.
  const uint64_t body = BinarySoupBodySize(soup);
  if (body > kBinarySoupMaxBodyBytes) {
    LogMessage("WriteBinarySoup> the soup needs %llu bytes; the binary form holds at most %u, so nothing is written",
               static_cast<unsigned long long>(body), kBinarySoupMaxBodyBytes);
    return false;
  }
  BodyWriter writer(static_cast<size_t>(body));
  if (!soup.IsNone()) writer.WriteChildren(soup.Get(), 0);
  if (!writer.Whole()) {
    LogMessage("WriteBinarySoup> the soup changed while it was written; nothing is written");
    return false;
  }
  const std::vector<uint8_t>& bytes = writer.Bytes();
  stream.WriteU32(kBinarySoupMagic);
  stream.WriteU32(kBinarySoupVersion);
  stream.WriteU32(0);
  stream.WriteU32(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) stream.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return true;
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
