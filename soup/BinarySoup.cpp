#include "soup/BinarySoup.h"

#include "foundation/LogMessage.h"
#include "foundation/TStream.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBBinaryFile.h"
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

// Writes u32 0xFFFFFFFF and returns where it stands, to be patched.
uint32_t BeginSize(TStream& stream) {
  const uint32_t position = stream.Tell();
  stream.WriteU32(0xFFFFFFFFu);
  return position;
}

void EndSize(TStream& stream, uint32_t position) { stream.WriteU32At(position, stream.Tell() - position - 4); }

void WriteChildren(TStream& stream, ACSChunk* container, uint32_t depth);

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
  const uint32_t count = container->CountChildren();
  Zun::PString name;
  TDBTagHandle child;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!container->GetChildAt(static_cast<int32_t>(i), name, child)) continue;
    ACSChunk* tag = child.IsNone() ? NullChunk() : child.Get();
    const int32_t type = tag->GetType();
    if (!Written(name, type, depth, false)) continue;
    total += 4 + 1 + (name.Length() ? name.Length() + 1 : 0) + 1;
    if (type == kSoupTypeContainer)
      total += ChildrenSize(tag, depth + 1);
    else if (type != kSoupTypeNull)
      total += tag->DataSize();
  }
  return total;
}

void WriteRecord(TStream& stream, const Zun::PString& name, ACSChunk* tag, uint32_t depth) {
  const uint32_t nameLength = name.Length();
  const int32_t type = tag->GetType();
  if (!Written(name, type, depth, true)) return;
  const uint32_t position = BeginSize(stream);
  stream.WriteU8(static_cast<uint8_t>(nameLength ? nameLength + 1 : 0));
  if (nameLength) stream.WriteBytes(name.c_str(), nameLength + 1);
  stream.WriteU8(RecordTypeFor(type));
  if (type == kSoupTypeContainer) {
    WriteChildren(stream, tag, depth + 1);
  } else if (type != kSoupTypeNull) {
    const uint32_t size = tag->DataSize();
    if (size) stream.WriteBytes(tag->DataPointer(), size);
  }
  EndSize(stream, position);
}

void WriteChildren(TStream& stream, ACSChunk* container, uint32_t depth) {
  const uint32_t count = container->CountChildren();
  Zun::PString name;
  TDBTagHandle child;
  for (uint32_t i = 0; i < count; ++i) {
    if (!container->GetChildAt(static_cast<int32_t>(i), name, child)) continue;
    WriteRecord(stream, name, child.IsNone() ? NullChunk() : child.Get(), depth);
  }
}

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
  stream.WriteU32(kBinarySoupMagic);
  stream.WriteU32(kBinarySoupVersion);
  stream.WriteU32(0);
  const uint32_t position = BeginSize(stream);
  if (!soup.IsNone()) WriteChildren(stream, soup.Get(), 0);
  EndSize(stream, position);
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
