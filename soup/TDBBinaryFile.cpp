/*
 * Loads a binary soup into a single block, checks its record structure once, and then serves nodes
 * that read straight from those bytes. Read must succeed in full before GetRoot yields a
 * container; from there each container makes child nodes on demand by walking its run of records.
 * Edits go into a change list held by the file, and containers merge that list into their walks,
 * hiding marked records and placing added children after the stored ones. Nodes share the body by
 * count, so one kept across a second Read still has its bytes but no longer takes part in changes.
 */
#include "soup/TDBBinaryFile.h"

#include <cstring>
#include <new>
#include <utility>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TStream.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/LargeBlock.h"
#include "soup/BinarySoup.h"
#include "soup/SoupBytes.h"
#include "soup/TDBContainerTag.h"

namespace {

// A record is a 4-byte little-endian size, a name length byte, the name field, a type byte and the
// payload; the size counts what follows the size field. With size 9 and a 3-byte name field at
// offset 0, the type is at 8, the payload at 9 with 9 - 3 - 2 = 4 bytes, and the next record at
// 13.
struct ParsedRecord {
  uint32_t next;
  uint32_t payload;
  uint32_t payloadSize;
  uint8_t type;
  uint32_t nameField;  // offset of the name bytes
  uint32_t nameLength;
};

// The record at offset within a run ending at end. False when fewer than 6
// bytes are left (the trailing bytes every reader ignores) or when the
// record does not fit: its size must leave room for the length byte, the
// name and the type byte, and must stay within the run.
bool ParseRecord(const uint8_t* body, uint32_t offset, uint32_t end, ParsedRecord& out, bool& broken) {
  broken = false;
  // Six bytes are the smallest record: size, length byte, type byte, no name and no payload. The
  // test also makes the read of the length byte below stay inside the run.
  if (offset > end || end - offset < 6) return false;
  const uint32_t left = end - offset;
  const uint32_t size = LoadU32LE(body + offset);
  const uint32_t nameBytes = body[offset + 4];
  // This must come before any field is derived: a size below nameBytes + 2 would wrap payloadSize,
  // and a size past the run would put next beyond the end.
  if (!BinarySoupRecordFits(size, nameBytes, left)) {
    broken = true;
    return false;
  }
  out.nameField = offset + 5;
  out.type = body[offset + 5 + nameBytes];
  out.payload = offset + 6 + nameBytes;
  out.payloadSize = size - nameBytes - 2;
  out.next = offset + 4 + size;
  out.nameLength = 0;  // the structure does not depend on it: ParseCheckedRecord finds it
  // Readers take the padding off payloadSize without a test of their own, so larger padding has to
  // be refused here or that subtraction would wrap.
  if (out.type == kRecordAlignedBinary && BinarySoupAlignedPadding(out.payload) > out.payloadSize) {
    broken = true;
    return false;
  }
  return true;
}

// The record at offset of a run that passed CheckRecords: only the end of
// the run needs a test, every record before it is known to fit.
bool ParseCheckedRecord(const uint8_t* body, uint32_t offset, uint32_t end, ParsedRecord& out) {
  if (offset > end || end - offset < 6) return false;
  const uint32_t size = LoadU32LE(body + offset);
  const uint32_t nameBytes = body[offset + 4];
  out.nameField = offset + 5;
  out.type = body[offset + 5 + nameBytes];
  out.payload = offset + 6 + nameBytes;
  out.payloadSize = size - nameBytes - 2;
  out.next = offset + 4 + size;
  const uint8_t* name = body + out.nameField;
  // A name may end before its field does: a 3-byte field holding "ab" and a NUL gives length 2,
  // while a field without a NUL gives its full length.
  const void* nul = nameBytes ? std::memchr(name, 0, nameBytes) : nullptr;
  out.nameLength = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - name) : nameBytes;
  return true;
}

uint32_t HashName(const char* text, uint32_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) {
    h ^= static_cast<uint8_t>(text[i]);
    h *= 16777619u;
  }
  // The slot is picked modulo 256, which keeps just the low 8 bits, so the upper half is folded in
  // to let it affect the choice.
  return h ^ (h >> 16);
}

}  // namespace

// ---- body ---------------------------------------------------------------------

CountedRef<TDBBinaryBody> TDBBinaryBody::Allocate(uint32_t size) {
  // Payload offsets are relative to the body, so the body must start on the
  // payloads' boundary for an offset's padding to align the address.
  static_assert(kBinarySoupBodyAlignment <= 16, "large blocks are 16-byte aligned");
  // The size is stored with the pointer because the destructor has to hand both back to
  // FreeLargeBlock.
  auto* bytes = static_cast<uint8_t*>(AllocateLargeBlock(size));
  if (!bytes) return {};
  return CountedRef<TDBBinaryBody>::Adopt(new TDBBinaryBody(bytes, size));
}

TDBBinaryBody::~TDBBinaryBody() { FreeLargeBlock(m_bytes, m_size); }

// ---- file ---------------------------------------------------------------------

TDBBinaryFile::~TDBBinaryFile() {
  ClearChanges();
  if (NameSlots* names = m_names.load(std::memory_order_acquire)) {
    for (auto& slot : names->slots) Zun::PStringCache::Release(slot.load(std::memory_order_relaxed));
    delete names;
  }
}

// The table is made on first use and each name has one possible slot. A hit shares the cached
// entry; a miss builds the string the usual way and fills the slot if it is still empty. When two
// names fall on the same slot, the first one keeps it and the other is built anew on each call,
// which is slower but gives the same result.
Zun::PString TDBBinaryFile::InternName(const char* text, uint32_t length) {
  NameSlots* names = m_names.load(std::memory_order_acquire);
  if (!names) {
    auto* fresh = new NameSlots;
    // On failure the exchange writes the winning thread's table into names, so names is valid on
    // both paths.
    if (m_names.compare_exchange_strong(names, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
      names = fresh;
    } else {
      delete fresh;  // another thread's table is in place
    }
  }
  std::atomic<Zun::PStringEntry*>& slot = names->slots[HashName(text, length) % NameSlots::kCount];
  Zun::PStringEntry* cached = slot.load(std::memory_order_acquire);
  if (cached && cached->length == length && std::memcmp(cached->Text(), text, length) == 0)
    return Zun::PString::Share(cached);
  Zun::PString name(text, length);
  // A filled slot is left alone even on a mismatch: another thread may have loaded its entry and
  // be about to share it, so replacing and releasing it here could free it under that thread.
  if (!cached && name.Entry()) {
    // The slot takes a reference of its own, given back with the file.
    Zun::PStringCache::AddRef(name.Entry());
    // The reference is taken before the entry is published, since another thread can share it at
    // once. If that thread filled the slot first, the extra reference is given back.
    Zun::PStringEntry* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, name.Entry(), std::memory_order_acq_rel, std::memory_order_acquire))
      Zun::PStringCache::Release(name.Entry());
  }
  return name;
}

// Walks the run and recurses into containers, with the root's run at depth 0; a container met at
// kBinarySoupMaxDepth fails the check, which bounds the recursion. Up to 5 leftover bytes at the
// end of a run are accepted. ParseCheckedRecord relies on this result and does no bounds tests
// within a record.
bool TDBBinaryFile::CheckRecords(const uint8_t* body, uint32_t start, uint32_t length, uint32_t depth) {
  const uint32_t end = start + length;
  uint32_t offset = start;
  ParsedRecord record;
  bool broken = false;
  while (ParseRecord(body, offset, end, record, broken)) {
    if (record.type == kRecordContainer) {
      if (depth >= kBinarySoupMaxDepth) return false;
      if (!CheckRecords(body, record.payload, record.payloadSize, depth + 1)) return false;
    }
    offset = record.next;
  }
  return !broken;
}

// Returns false for a wrong magic, a body size that does not fit or a failed allocation. A cut
// header, a short body or broken records return true with an empty soup. The new body is put in
// place only after every check, so no failure leaves a partly read one behind.
bool TDBBinaryFile::Read(TStream& stream) {
  m_body.Release();
  m_bodySize = 0;
  ClearChanges();

  uint32_t magic = 0;
  uint32_t reserved = 0;
  uint32_t size = 0;
  bool whole = stream.ReadU32(magic, 0);
  // The read stands before "&& whole" so that it runs even after an earlier one failed, which
  // gives each field its fallback value.
  whole = stream.ReadU32(m_version, 0xFFFFFFFFu) && whole;
  whole = stream.ReadU32(reserved, 0) && whole;
  whole = stream.ReadU32(size, 0) && whole;
  if (magic != kBinarySoupMagic) {
    LogMessage("TDBBinaryFile::Read> not a binary soup (magic 0x%08X)", magic);
    return false;
  }
  if (!whole) LogMessage("TDBBinaryFile::Read> header cut short; read as an empty soup");
  if (size == 0) return true;
  const uint64_t position = stream.Tell();
  // The sum is made in 64 bits so it cannot wrap. Keeping the size below 0x80000000 also leaves
  // room for the 32-bit offset sums made while walking records.
  if (size >= 0x80000000u || position + size > stream.Length()) {
    LogMessage("TDBBinaryFile::Read> body of %u bytes does not fit the %u bytes that follow the header", size,
               static_cast<uint32_t>(stream.Length() - position));
    return false;
  }
  CountedRef<TDBBinaryBody> body = TDBBinaryBody::Allocate(size);
  if (body.IsNone()) {
    LogMessage("TDBBinaryFile::Read> no memory for a body of %u bytes", size);
    return false;
  }
  const uint32_t got = stream.ReadBytes(body->Bytes(), size);
  if (got != size) {
    LogMessage("TDBBinaryFile::Read> body truncated: %u of %u bytes; the soup is dropped", got, size);
    return true;
  }
  if (!CheckRecords(body->Bytes(), 0, size, 0)) {
    LogMessage("TDBBinaryFile::Read> broken record structure in a body of %u bytes; the soup is dropped", size);
    return true;
  }
  // The body is kept for an unsupported version, but GetRoot answers with the null chunk.
  if (m_version > 1) LogMessage("TDBBinaryFile::Read> binary soup version %u is not supported", m_version);
  m_body = std::move(body);
  m_bodySize = size;
  return true;
}

void TDBBinaryFile::GetRoot(TDBTagHandle& out) {
  if (m_body.IsNone() || m_bodySize == 0 || m_version > 1) {
    out = GetNullChunk();
    return;
  }
  // The root has no record of its own, so its key is kNoRecord and RemoveChild ignores it. Its run
  // starts at 0, while a nested container's run starts at its payload, at least 6 bytes in, so
  // start offsets tell the containers of a body apart.
  out = TDBTagHandle::Adopt(new TDBBinarySoup(this, m_body, kNoRecord, 0, m_bodySize));
}

bool TDBBinaryFile::IsRemoved(uint32_t record, uint32_t parent) const {
  // Different pairs can share a bucket, so both fields are compared: with parent 0, records 9 and
  // 106 both land in bucket 9 (106 % 97).
  for (const ChangeEntry* e : m_index[Bucket(record, parent)])
    if (e->record == record && e->parent == parent && e->tag.IsNone()) return true;
  return false;
}

void TDBBinaryFile::AddedChildren(uint32_t parent, std::vector<const ChangeEntry*>& out) const {
  out.clear();
  if (!m_changed) return;
  // Buckets are filled in list order, both by Append and by RebuildIndex, which keeps the children
  // in the order they were added. The pointers handed out are good until an entry is erased or the
  // list is cleared.
  for (const ChangeEntry* e : m_index[Bucket(kNoRecord, parent)])
    if (e->record == kNoRecord && e->parent == parent) out.push_back(e);
}

const TDBBinaryFile::ChangeEntry* TDBBinaryFile::FindAdded(uint32_t parent, const ACSChunk* tag) const {
  if (!m_changed) return nullptr;
  // Tags are matched by address, so another node with the same content is a different child, and
  // one tag may be added under several parents.
  for (const ChangeEntry* e : m_index[Bucket(kNoRecord, parent)])
    if (e->record == kNoRecord && e->parent == parent && e->tag.Get() == tag) return e;
  return nullptr;
}

void TDBBinaryFile::Append(ChangeEntry entry) {
  const uint32_t bucket = Bucket(entry.record, entry.parent);
  // The index stores the address of the entry inside the list, so it depends on entries staying
  // where they are while others are appended.
  m_index[bucket].push_back(m_changes.Append(entry));
  m_changed = true;
  ++m_generation;
}

void TDBBinaryFile::EraseAdded(const ChangeEntry* entry) {
  // The entry is looked up by address, and that pointer must not be used after the erase.
  // m_changed stays set even when the list becomes empty, so containers go on taking the path that
  // consults the changes.
  auto it = m_changes.FindIf([entry](const ChangeEntry& e) { return &e == entry; });
  if (it.AtEnd()) return;
  m_changes.Erase(it);
  // Erasing shifts the entries of a block: the index is made again.
  RebuildIndex();
  ++m_generation;
}

void TDBBinaryFile::RebuildIndex() {
  for (auto& bucket : m_index) bucket.clear();
  for (auto it = m_changes.Begin(); !it.AtEnd(); m_changes.Next(it))
    m_index[Bucket(it.item->record, it.item->parent)].push_back(it.item);
}

void TDBBinaryFile::ClearChanges() {
  m_changes.Clear();
  for (auto& bucket : m_index) bucket.clear();
  m_changed = false;
  // The generation goes up rather than back to 0, so a count or cursor cached before a new Read
  // cannot match by chance.
  ++m_generation;
}

// ---- container ------------------------------------------------------------------

TDBBinarySoup::TDBBinarySoup(TDBBinaryFile* file, CountedRef<TDBBinaryBody> body, uint32_t record, uint32_t start,
                             uint32_t length)
    : m_file(CountedRef<TDBBinaryFile>::Share(file)),
      m_body(std::move(body)),
      m_record(record),
      m_start(start),
      m_length(length) {}

// The name in the result points into the body and is valid while this node, or another holder of
// the body, lives.
bool TDBBinarySoup::RecordAt(uint32_t offset, Record& out) const {
  if (m_body.IsNone()) return false;
  const uint8_t* body = m_body->Bytes();
  ParsedRecord parsed;
  // Every body a node sees passed CheckRecords when it was read.
  if (!ParseCheckedRecord(body, offset, End(), parsed)) return false;
  out.offset = offset;
  out.next = parsed.next;
  out.payload = parsed.payload;
  out.payloadSize = parsed.payloadSize;
  out.type = parsed.type;
  out.name = reinterpret_cast<const char*>(body + parsed.nameField);
  out.nameLength = parsed.nameLength;
  return true;
}

bool TDBBinarySoup::SeesChanges() const { return m_file->m_changed && m_body.Get() == m_file->m_body.Get(); }

void TDBBinarySoup::AddedChildren(std::vector<const TDBBinaryFile::ChangeEntry*>& out) const {
  out.clear();
  if (SeesChanges()) m_file->AddedChildren(m_start, out);
}

// On success offset has been moved past hidden records and equals out.offset. Callers step on by
// setting offset to out.next; without that the same record comes back.
bool TDBBinarySoup::NextVisible(uint32_t& offset, Record& out) const {
  const bool changes = SeesChanges();
  while (RecordAt(offset, out)) {
    if (!changes || !m_file->IsRemoved(out.payload, m_start)) return true;
    offset = out.next;
  }
  return false;
}

// The count covers visible records plus added children and is kept until the file's generation
// moves, so a change in any container makes it be counted again.
uint32_t TDBBinarySoup::CountChildren() {
  const uint32_t generation = m_file->Generation();
  if (m_count != 0xFFFFFFFFu && m_countGeneration == generation) return m_count;
  uint32_t count = 0;
  Record record;
  for (uint32_t offset = m_start; NextVisible(offset, record); offset = record.next) ++count;
  std::vector<const TDBBinaryFile::ChangeEntry*> added;
  AddedChildren(added);
  m_count = count + static_cast<uint32_t>(added.size());
  m_countGeneration = generation;
  return m_count;
}

// Visible records take the first indexes and added children follow. With 3 visible records and 2
// added children, indexes 3 and 4 give added[0] and added[1], and 5 goes to the base class.
bool TDBBinarySoup::GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag) {
  if (index < 0) return ACSChunk::GetChildAt(index, name, tag);
  const uint32_t wanted = static_cast<uint32_t>(index);
  const uint32_t generation = m_file->Generation();
  uint32_t i = 0;
  uint32_t offset = m_start;
  // The walk resumes at the last record found when the wanted index is not before it and nothing
  // has changed since; a lower index starts again from the first record.
  if (m_cursorIndex != 0xFFFFFFFFu && m_cursorGeneration == generation && wanted >= m_cursorIndex) {
    i = m_cursorIndex;
    offset = m_cursorOffset;
  }
  Record record;
  for (; NextVisible(offset, record); offset = record.next, ++i) {
    if (i != wanted) continue;
    m_cursorIndex = i;
    m_cursorOffset = record.offset;
    m_cursorGeneration = generation;
    if (record.nameLength)
      name = m_file->InternName(record.name, record.nameLength);
    else
      name.Reset();
    MakeChunk(record, tag);
    return true;
  }
  std::vector<const TDBBinaryFile::ChangeEntry*> added;
  AddedChildren(added);
  // The loop ended without reaching wanted, so i is the number of visible records and not above
  // wanted; the unsigned difference cannot wrap.
  if (wanted - i < added.size()) {
    name = added[wanted - i]->name;
    tag = added[wanted - i]->tag;
    return true;
  }
  return ACSChunk::GetChildAt(index, name, tag);
}

void TDBBinarySoup::VisitChildren(SoupChild::Visit visit, void* context) {
  // The direct walk knows nothing of removal marks or added children, so a changed file is walked
  // by the base class instead.
  if (SeesChanges()) {
    ACSChunk::VisitChildren(visit, context);
    return;
  }
  VisitRun(m_start, m_length, visit, context);
}

// A container child carries the visiting node as its context along with the offsets of its run, so
// nested records are walked without making a node. That node has to stay alive as long as the
// child is used.
void TDBBinarySoup::VisitNestedRun(const SoupChild& child, SoupChild::Visit visit, void* context) {
  const_cast<TDBBinarySoup*>(static_cast<const TDBBinarySoup*>(child.m_sourceContext))
      ->VisitRun(child.m_start, child.m_length, visit, context);
}

// Works on any run of the body, not just this node's own. A child's data may point into a buffer
// or a node that lasts for one turn of the loop, so a visitor has to copy what it wants to keep.
void TDBBinarySoup::VisitRun(uint32_t start, uint32_t length, SoupChild::Visit visit, void* context) {
  if (m_body.IsNone()) return;
  const uint8_t* body = m_body->Bytes();
  const bool legacyText = m_file->Version() == 0;
  const uint32_t end = start + length;
  ParsedRecord parsed;
  for (uint32_t offset = start; ParseCheckedRecord(body, offset, end, parsed); offset = parsed.next) {
    SoupChild child;
    child.m_name = reinterpret_cast<const char*>(body + parsed.nameField);
    child.m_nameLength = parsed.nameLength;
    const uint8_t* payload = body + parsed.payload;
    // Numbers are handed out on a 4-byte boundary, as a node hands them out.
    alignas(16) uint8_t aligned[64];
    bool ownNode = false;
    switch (parsed.type) {
      case kRecordContainer:
        child.m_type = kSoupTypeContainer;
        child.m_source = &VisitNestedRun;
        child.m_sourceContext = this;
        child.m_start = parsed.payload;
        child.m_length = parsed.payloadSize;
        break;
      case kRecordInt:
      case kRecordFloat:
      case kRecordKUID:
        child.m_type = parsed.type == kRecordInt ? kSoupTypeInt : parsed.type == kRecordFloat ? kSoupTypeFloat
                                                                                                : kSoupTypeKUID;
        if (parsed.payloadSize == 0) break;
        if (reinterpret_cast<uintptr_t>(payload) % 4 != 0) {
          // An unaligned number payload over 64 bytes does not fit the buffer; a data node is made
          // for it, which takes an aligned copy.
          if (parsed.payloadSize > sizeof aligned) {
            ownNode = true;
            break;
          }
          std::memcpy(aligned, payload, parsed.payloadSize);
          payload = aligned;
        }
        child.m_data = payload;
        child.m_size = parsed.payloadSize;
        break;
      case kRecordBinary:
        child.m_type = kSoupTypeBinary;
        if (parsed.payloadSize == 0) break;
        child.m_data = payload;
        child.m_size = parsed.payloadSize;
        break;
      case kRecordAlignedBinary: {
        child.m_type = kSoupTypeBinary;
        const uint32_t padding = BinarySoupAlignedPadding(parsed.payload);
        // A payload made up of padding alone is an empty binary value, so the child is left
        // without data. CheckRecords has ruled out padding larger than the payload.
        if (parsed.payloadSize == padding) break;
        child.m_data = payload + padding;
        child.m_size = parsed.payloadSize - padding;
        break;
      }
      case kRecordString:
        child.m_type = kSoupTypeString;
        // Text of the oldest version may need converting: its node does that.
        if (legacyText && parsed.payloadSize) {
          ownNode = true;
          break;
        }
        if (parsed.payloadSize == 0) break;
        child.m_data = payload;
        child.m_size = parsed.payloadSize;
        break;
      default:
        child.m_type = kSoupTypeNull;
        break;
    }
    if (!ownNode) {
      visit(context, child);
      continue;
    }
    // The record lies within this node's run too, so it reads the same here.
    Record record;
    if (!RecordAt(offset, record)) continue;
    TDBTagHandle node;
    // The node is held here until the visitor returns, because the child made from it refers to
    // the node's data.
    MakeChunk(record, node);
    visit(context, SoupChildOfNode(child.m_name, child.m_nameLength, node.Get()));
  }
}

void TDBBinarySoup::FindChild(TDBTagHandle& out, const Zun::PString& name) { FindChildByKey(out, name); }

// Compares the exact bytes of the name. Stored records are searched before added children, so
// among equal names the first stored one wins; a name that is not found gives the null chunk.
void TDBBinarySoup::FindChildByKey(TDBTagHandle& out, const Zun::PString& name) {
  const uint32_t length = name.Length();
  Record record;
  for (uint32_t offset = m_start; NextVisible(offset, record); offset = record.next) {
    if (record.nameLength == length && std::memcmp(record.name, name.c_str(), length) == 0) {
      MakeChunk(record, out);
      return;
    }
  }
  std::vector<const TDBBinaryFile::ChangeEntry*> added;
  AddedChildren(added);
  for (const auto* entry : added) {
    if (entry->name == name) {
      out = entry->tag;
      return;
    }
  }
  out = GetNullChunk();
}

// Adding does nothing when this node's body is no longer the file's, or when the same tag is
// already added to this container. Equal names are not refused.
void TDBBinarySoup::AddChild(const Zun::PString& name, TDBTagHandle tag) {
  // A change entry without a tag is a removal mark: a none tag is not a child.
  if (tag.IsNone() || m_body.Get() != m_file->m_body.Get() || m_file->FindAdded(m_start, tag.Get())) return;
  TDBBinaryFile::ChangeEntry entry;
  // The record field keeps its default kNoRecord, which is what marks the entry as an added child.
  entry.parent = m_start;
  entry.tag = std::move(tag);
  entry.name = name;
  m_file->Append(std::move(entry));
}

// An added child is taken out of the change list, while a stored one is hidden by a mark. Removing
// the child whose payload is at 9 from the root appends the pair record 9, parent 0.
void TDBBinarySoup::RemoveChild(TDBTagHandle tag) {
  if (tag.IsNone() || m_body.Get() != m_file->m_body.Get()) return;
  TDBBinaryFile* file = m_file.Get();
  if (const auto* added = file->FindAdded(m_start, tag.Get())) {
    file->EraseAdded(added);
    return;
  }
  uint32_t key = TDBBinaryFile::kNoRecord;
  // A node is a record of this body only when it was made over this very
  // body: a node kept from before the file was read again has offsets into
  // other bytes.
  if (auto* soup = dynamic_cast<TDBBinarySoup*>(tag.Get()); soup && soup->Body() == m_body.Get())
    key = soup->RecordKey();
  if (auto* data = dynamic_cast<TDBDataChunk*>(tag.Get()); data && data->Body() == m_body.Get())
    key = data->RecordKey();
  if (key == TDBBinaryFile::kNoRecord) return;
  // Only a visible record of this very container can be hidden.
  Record record;
  // Looking among visible records also keeps a second removal of the same child from appending
  // another mark. The payload offset is a sound key because each record's payload starts at least
  // 6 bytes after the record itself, so no two records share one.
  for (uint32_t offset = m_start; NextVisible(offset, record); offset = record.next) {
    if (record.payload != key) continue;
    TDBBinaryFile::ChangeEntry mark;
    mark.record = key;
    mark.parent = m_start;
    file->Append(std::move(mark));
    return;
  }
}

// The tag is not attached to this container: no change entry is made until it is passed to
// AddChild.
void TDBBinarySoup::CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw) {
  CreateInMemoryTag(out, type, std::move(raw));
}

// Each call makes a new node, so two nodes for one record differ in address; the record's payload
// offset and the body are what identify it. An unknown record type becomes a null chunk that can
// still be removed by its key.
void TDBBinarySoup::MakeChunk(const Record& record, TDBTagHandle& out) {
  TDBBinaryFile* file = m_file.Get();
  const uint8_t* payload = m_body->Bytes() + record.payload;
  auto data = [&](int32_t type, const uint8_t* bytes, uint32_t size) {
    out = TDBTagHandle::Adopt(new TDBDataChunk(m_body, record.payload, type, bytes, size));
  };
  switch (record.type) {
    case kRecordContainer:
      out = TDBTagHandle::Adopt(new TDBBinarySoup(file, m_body, record.payload, record.payload, record.payloadSize));
      return;
    case kRecordInt:
      return data(kSoupTypeInt, payload, record.payloadSize);
    case kRecordFloat:
      return data(kSoupTypeFloat, payload, record.payloadSize);
    case kRecordBinary:
      return data(kSoupTypeBinary, payload, record.payloadSize);
    case kRecordKUID:
      return data(kSoupTypeKUID, payload, record.payloadSize);
    case kRecordAlignedBinary: {
      const uint32_t padding = BinarySoupAlignedPadding(record.payload);
      return data(kSoupTypeBinary, payload + padding, record.payloadSize - padding);
    }
    case kRecordString:
      break;
    default:
      return data(kSoupTypeNull, nullptr, 0);
  }
  // Later versions and empty strings use the body's bytes as they are, with the stored size and no
  // terminator added.
  if (file->Version() != 0 || record.payloadSize == 0) return data(kSoupTypeString, payload, record.payloadSize);

  // Version 0 stored text in the system code page: such strings get a UTF-8
  // copy of their own.
  std::vector<char> text(payload, payload + record.payloadSize);
  const void* nul = std::memchr(text.data(), 0, text.size());
  const size_t textLength = nul ? static_cast<const char*>(nul) - text.data() : text.size();
  bool high = false;
  // Text with no byte of 0x80 or above is taken as it is and gets one more NUL: "abc" stored with
  // its NUL in 4 bytes becomes 5 bytes.
  for (size_t k = 0; k < textLength && !high; ++k) high = static_cast<uint8_t>(text[k]) >= 0x80;
  if (high) {
    text.resize(textLength);
    text.push_back('\0');
    // A positive result is taken as the buffer size needed, so the text is enlarged and converted
    // once more; any result other than 0 after that gives an empty string. Where the system code
    // page is 1252, the bytes E9 00 end up as C3 A9 00.
    int32_t result = ConvertCodePageInPlace(text.data(), static_cast<int32_t>(text.size()), 0, 65001);
    if (result > 0) {
      text.resize(static_cast<size_t>(result));
      result = ConvertCodePageInPlace(text.data(), static_cast<int32_t>(text.size()), 0, 65001);
    }
    if (result != 0) text.assign(1, '\0');
    // The buffer may be longer than the converted text, so it is cut at the NUL before the final
    // terminator is added.
    text.resize(std::strlen(text.data()));
  }
  text.push_back('\0');
  // Still a chunk of its record, so that the record can be removed.
  out = TDBTagHandle::Adopt(new TDBDataChunk(
      m_body, record.payload, kSoupTypeString,
      ACSRawDataCore::NewRawDataFromBytes(text.data(), static_cast<uint32_t>(text.size()))));
}

// ---- data -----------------------------------------------------------------------

TDBDataChunk::TDBDataChunk(CountedRef<TDBBinaryBody> body, uint32_t record, int32_t type, const uint8_t* payload,
                           uint32_t size)
    : m_body(std::move(body)), m_type(type), m_record(record) {
  // An empty or null record leaves the data pointer null and the size 0.
  if (type == kSoupTypeNull || size == 0 || !payload) return;
  const bool numeric = type == kSoupTypeFloat || type == kSoupTypeInt || type == kSoupTypeKUID;
  // Numbers are read as 4-byte words, so an unaligned payload is copied; text and binary data are
  // used where they lie. The copy is a member, so m_data stays valid as long as the chunk.
  if (numeric && reinterpret_cast<uintptr_t>(payload) % 4 != 0) {
    m_copy = ACSRawDataCore::NewRawDataFromBytes(payload, size);
    m_data = m_copy->Data();
  } else {
    m_data = payload;
  }
  m_size = size;
}

// The body is held although the value lies elsewhere: RemoveChild compares it with the container's
// body before it accepts the record key.
TDBDataChunk::TDBDataChunk(CountedRef<TDBBinaryBody> body, uint32_t record, int32_t type, RawDataRef raw)
    : m_body(std::move(body)), m_copy(std::move(raw)), m_type(type), m_record(record) {
  if (m_copy.IsNone()) return;
  m_data = m_copy->Data();
  m_size = m_copy->Size();
}
