#pragma once
// A binary soup loaded as one block of bytes and walked in place.
//
// TDBBinaryFile owns the body (16-byte aligned) and the changes made to the
// tree; TDBBinarySoup is a container over a run of records, TDBDataChunk one
// data record. Changes never touch the bytes: an added child or a removal
// mark lives in the file's change list, indexed by a hash of (record key XOR
// parent container) over 97 buckets. Keys are offsets into the body; the
// record key of a removal is the offset of the removed record's payload, the
// parent the offset of the container's first record.

#include <atomic>
#include <cstdint>
#include <vector>

#include "foundation/containers/ChunkList.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSChunk.h"
#include "soup/ACSFile.h"
#include "soup/CountedRef.h"
#include "soup/TDBTagHandle.h"

class TDBBinaryFile;
class TStream;

// The loaded body bytes, counted so that views outlive a later Read.
class TDBBinaryBody final : public ReferenceCountMP {
 public:
  // None when the allocation fails.
  static CountedRef<TDBBinaryBody> Allocate(uint32_t size);
  uint8_t* Bytes() const { return m_bytes; }
  uint32_t Size() const { return m_size; }

 private:
  TDBBinaryBody(uint8_t* bytes, uint32_t size) : m_bytes(bytes), m_size(size) {}
  ~TDBBinaryBody() override;
  uint8_t* m_bytes;
  uint32_t m_size;
};

class TDBBinaryFile final : public ACSFile {
 public:
  static constexpr uint32_t kIndexBuckets = 97;
  static constexpr uint32_t kNoRecord = 0xFFFFFFFFu;

  TDBBinaryFile() = default;
  ~TDBBinaryFile() override;

  bool Read(TStream& stream) override;
  void GetRoot(TDBTagHandle& out) override;

  // Header version as read; 0xFFFFFFFF after a short read.
  uint32_t Version() const { return m_version; }
  uint32_t BodySize() const { return m_bodySize; }
  bool Changed() const { return m_changed; }
  // Goes up with every change, so cached counts of any node know they are stale.
  uint32_t Generation() const { return m_generation; }

  // The structure check of a run of records: sizes within the run, every
  // record long enough for its name and type, aligned payloads within their
  // record, containers checked the same way down to kBinarySoupMaxDepth.
  static bool CheckRecords(const uint8_t* body, uint32_t start, uint32_t length, uint32_t depth);

  // The interned name of a record's name bytes. Children of one soup repeat
  // a few names many times: a small table of this file's names answers those
  // without the process-wide table. Safe on several threads at once.
  Zun::PString InternName(const char* text, uint32_t length);

 private:
  friend class TDBBinarySoup;

  // Slots are filled once and never change, so readers need no lock.
  struct NameSlots {
    static constexpr uint32_t kCount = 256;
    std::atomic<Zun::PStringEntry*> slots[kCount] = {};
  };

  struct ChangeEntry {
    uint32_t record = kNoRecord;  // kNoRecord: an added child
    uint32_t parent = 0;
    TDBTagHandle tag;             // none: a removal mark
    Zun::PString name;
  };
  using ChangeList = ChunkList<ChangeEntry, 16>;

  static uint32_t Bucket(uint32_t record, uint32_t parent) { return (record ^ parent) % kIndexBuckets; }
  bool IsRemoved(uint32_t record, uint32_t parent) const;
  // Added children of a container, in the order they were added.
  void AddedChildren(uint32_t parent, std::vector<const ChangeEntry*>& out) const;
  const ChangeEntry* FindAdded(uint32_t parent, const ACSChunk* tag) const;
  void Append(ChangeEntry entry);
  void EraseAdded(const ChangeEntry* entry);
  void RebuildIndex();
  void ClearChanges();

  uint32_t m_version = 0;
  uint32_t m_bodySize = 0;
  CountedRef<TDBBinaryBody> m_body;
  ChangeList m_changes;
  std::vector<ChangeEntry*> m_index[kIndexBuckets];
  bool m_changed = false;
  uint32_t m_generation = 0;
  std::atomic<NameSlots*> m_names{nullptr};
};

// A container over a run of records of the body.
class TDBBinarySoup final : public ACSChunk {
 public:
  // body: the bytes the offsets refer to; record: offset of the payload of
  // the container's own record (for the root, kNoRecord); start and length:
  // the run of its children's records.
  TDBBinarySoup(TDBBinaryFile* file, CountedRef<TDBBinaryBody> body, uint32_t record, uint32_t start,
                uint32_t length);

  void FindChild(TDBTagHandle& out, const Zun::PString& name) override;
  void FindChildByKey(TDBTagHandle& out, const Zun::PString& name) override;
  uint32_t CountChildren() override;
  bool GetChildAt(int32_t index, Zun::PString& name, TDBTagHandle& tag) override;
  void AddChild(const Zun::PString& name, TDBTagHandle tag) override;
  void RemoveChild(TDBTagHandle tag) override;
  void CreateTag(TDBTagHandle& out, int32_t type, RawDataRef raw) override;
  // Walks the records themselves while the file holds no changes: no node
  // and no count per child.
  void VisitChildren(SoupChild::Visit visit, void* context) override;
  // The order of the bytes is fixed: sorting does nothing.
  void SortChildren() override {}
  int32_t GetType() override { return kSoupTypeContainer; }

  TDBBinaryFile* File() const { return m_file.Get(); }
  const TDBBinaryBody* Body() const { return m_body.Get(); }
  uint32_t RecordKey() const { return m_record; }

 private:
  struct Record {
    uint32_t offset;   // of the size field
    uint32_t next;     // offset of the following record
    uint32_t payload;  // offset of the payload
    uint32_t payloadSize;
    uint8_t type;
    const char* name;  // the name's bytes (not NUL-terminated when it fills its field)
    uint32_t nameLength;
  };
  // The record at offset, when one starts there within the run.
  bool RecordAt(uint32_t offset, Record& out) const;
  // Next visible record at or after offset.
  bool NextVisible(uint32_t& offset, Record& out) const;
  void MakeChunk(const Record& record, TDBTagHandle& out);
  // Visits the records of the run from start for length bytes.
  void VisitRun(uint32_t start, uint32_t length, SoupChild::Visit visit, void* context);
  static void VisitNestedRun(const SoupChild& child, SoupChild::Visit visit, void* context);
  // Changes are kept for the body the file holds now; a node over the body
  // of an earlier Read sees none and takes none.
  bool SeesChanges() const;
  void AddedChildren(std::vector<const TDBBinaryFile::ChangeEntry*>& out) const;
  uint32_t End() const { return m_start + m_length; }

  CountedRef<TDBBinaryFile> m_file;
  CountedRef<TDBBinaryBody> m_body;
  uint32_t m_record;
  uint32_t m_start;
  uint32_t m_length;
  uint32_t m_count = 0xFFFFFFFFu;  // cached child count, 0xFFFFFFFF: not yet counted
  uint32_t m_countGeneration = 0;
  // Where the last GetChildAt stopped, so walking by index is linear.
  uint32_t m_cursorIndex = 0xFFFFFFFFu;
  uint32_t m_cursorOffset = 0;
  uint32_t m_cursorGeneration = 0;
};

// One data record: bytes of the body (kept alive through a count on it), or a
// copy for an integer, float or KUID payload that does not start on a 4-byte
// boundary. The body is also its identity: a body belongs to one Read of one
// file, and the count keeps its address from being reused.
class TDBDataChunk final : public ACSChunk {
 public:
  TDBDataChunk(CountedRef<TDBBinaryBody> body, uint32_t record, int32_t type, const uint8_t* payload, uint32_t size);
  // A record whose value is held in bytes of its own (a converted string).
  TDBDataChunk(CountedRef<TDBBinaryBody> body, uint32_t record, int32_t type, RawDataRef raw);

  const uint8_t* DataPointer() override { return m_data; }
  uint32_t DataSize() override { return m_size; }
  int32_t GetType() override { return m_type; }

  const TDBBinaryBody* Body() const { return m_body.Get(); }
  uint32_t RecordKey() const { return m_record; }
  bool IsCopy() const { return !m_copy.IsNone(); }

 private:
  CountedRef<TDBBinaryBody> m_body;
  RawDataRef m_copy;
  const uint8_t* m_data = nullptr;
  uint32_t m_size = 0;
  int32_t m_type;
  uint32_t m_record;
};
