#pragma once
// The counted handle through which every caller reaches soup tags, with the
// named getters and setters of soup values. A handle is null when it points
// at nothing, at the shared null chunk, or at a tag of type 0.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSChunk.h"
#include "soup/CountedRef.h"

struct FloatArray;
class SoupArena;

class TDBTagHandle : public CountedRef<ACSChunk> {
 public:
  TDBTagHandle() noexcept = default;
  TDBTagHandle(const CountedRef<ACSChunk>& other) : CountedRef(other) {}  // NOLINT: same handle
  TDBTagHandle(CountedRef<ACSChunk>&& other) noexcept : CountedRef(std::move(other)) {}  // NOLINT

  static TDBTagHandle Adopt(ACSChunk* chunk) noexcept { return CountedRef::Adopt(chunk); }
  static TDBTagHandle Share(ACSChunk* chunk) { return CountedRef::Share(chunk); }

  bool IsNull() const { return !m_ptr || IsNullChunk() || m_ptr->GetType() == kSoupTypeNull; }
  uint32_t CountTags() const { return m_ptr ? m_ptr->CountChildren() : 0; }

  // A handle that points at nothing receives a new empty container; a handle
  // to the null chunk or to a data tag is left as it is.
  void EnsureContainer();
  // The same, the new container made in the arena while it is open.
  void EnsureContainer(SoupArena* arena);
  TDBTagHandle EnsureContainerCopy();
  // Points the handle at a new container filled by DeepCopySoup from source.
  void CopySoupFrom(const TDBTagHandle& source);
  void RemoveChildTag(const TDBTagHandle& tag);
  int32_t GetTagTypeByName(const Zun::PString& name) const;
  // The empty string when the handle points at nothing or i is out of range.
  Zun::PString GetTagName(int32_t i) const;
  // The first of "0", "1", "2", ... that names no child.
  Zun::PString MakeFreeIndexKey() const;

  // Getters: the first child of the name counts; an absent or null child, a
  // failed conversion or a payload of the wrong size gives the default.
  bool HasTag(const Zun::PString& name) const;
  int32_t GetInt(const Zun::PString& name, int32_t defaultValue) const;
  bool GetBool(const Zun::PString& name, bool defaultValue) const;
  float GetFloat(const Zun::PString& name, float defaultValue) const;
  KUID GetKUID(const Zun::PString& name, const KUID& defaultValue) const;
  // The empty string when absent.
  Zun::PString GetString(const Zun::PString& name) const;
  // True when at least one float was read.
  bool GetFloatList(const Zun::PString& name, FloatArray& out) const;
  // The child when it is a container, else a handle to nothing.
  TDBTagHandle GetContainer(const Zun::PString& name) const;
  TDBTagHandle GetContainerAt(int32_t i) const;

  // Setters: ensure the container, drop the first child of the name, append
  // the new value, so a replaced value moves to the end.
  void RemoveTag(const Zun::PString& name);
  void SetInt(const Zun::PString& name, int32_t value);
  void SetBool(const Zun::PString& name, bool value);
  void SetFloat(const Zun::PString& name, float value);
  void SetFloatList(const Zun::PString& name, const float* values, uint32_t n);
  void SetKUID(const Zun::PString& name, const KUID& value);
  // A null string stores no payload, an empty one a single NUL.
  void SetString(const Zun::PString& name, const Zun::PString& value);
  // Adds child itself (no copy); a child handle that points at nothing first
  // receives a new empty container.
  void SetContainer(const Zun::PString& name, TDBTagHandle& child);
  // A child of type 0: present in the list, absent to HasTag.
  void SetEmpty(const Zun::PString& name);

 private:
  void AppendValue(const Zun::PString& name, int32_t type, const void* bytes, uint32_t size);
};

// A new counted reference to the shared null chunk.
TDBTagHandle GetNullChunk();
// The chunk when it is a real tag; a handle to nothing for none, the null
// chunk or a tag of type 0.
TDBTagHandle MakeTagHandleFromChunk(TDBTagHandle chunk);
// Fills destination with new tags copied from source; payloads are shared,
// not copied.
void DeepCopySoup(ACSChunk* destination, const TDBTagHandle& source);
// The child of any type when it is not null, else a handle to nothing.
TDBTagHandle GetSoupTagByName(const TDBTagHandle& soup, const Zun::PString& name);
void CopySoupTagByName(const TDBTagHandle& soup, const Zun::PString& name, TDBTagHandle& out);
// The payload of a tag as raw data without copying it.
RawDataRef PayloadView(ACSChunk* chunk);
