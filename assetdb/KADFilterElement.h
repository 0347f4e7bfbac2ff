#pragma once
// Asset-search filter trees: the conditions of a search request, built by
// the tool, sent to the daemon in their binary form and read back by it.
//
// Binary form: each element is its u32 type tag (little-endian, so 'grup'
// appears as the bytes 70 75 72 67) followed by its data:
//   group      u8 firstFlag, u8 negated, u32 n, n x (tag + data)
//   string     u32 field, pooled string (u32 length + 1, text, NUL; "" as u32 0), u8 quoted
//   bool       u32 field
//   int        u32 field, i32 low, i32 high, u8 lowInclusive, u8 highInclusive
//   timestamp  u32 field, i64 low, i64 high, u8 lowInclusive, u8 highInclusive
//   asset id   u32 field, u32 n, n x KUID (u32 content, u32 version << 25 | user)
// A search for local assets that are not obsolete, for instance, is a group
// holding Bool "local" and a negated group holding Bool "obsolete".

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"

class TStream;

// Type tags: the u32 whose big-endian spelling is the four characters.
inline constexpr uint32_t kKADFilterTagGroup = 0x67727570;      // 'grup'
inline constexpr uint32_t kKADFilterTagString = 0x7374726E;     // 'strn'
inline constexpr uint32_t kKADFilterTagBool = 0x626F6F6C;       // 'bool'
inline constexpr uint32_t kKADFilterTagInt = 0x696E7465;        // 'inte'
inline constexpr uint32_t kKADFilterTagTimestamp = 0x74696D65;  // 'time'
inline constexpr uint32_t kKADFilterTagAssetID = 0x61737374;    // 'asst'

enum KADFilterBoolField : uint32_t {
  kKADFilterLocal = 0,
  kKADFilterVelstrade = 1,
  kKADFilterLocationUnknown = 2,
  kKADFilterLocallyAvailable = 3,
  kKADFilterUpToDate = 4,
  kKADFilterObsolete = 5,
  kKADFilterLocallyModified = 6,
  kKADFilterValidName = 7,
  kKADFilterOpenForEdit = 8,
  kKADFilterInArchive = 9,
  kKADFilterLocallyEnabled = 10,
  kKADFilterHasMissingDependencies = 11,
  kKADFilterHasFaultyDependencies = 12,
  kKADFilterFaulty = 13,
  kKADFilterFromVormasket = 14,
  kKADFilterBuiltin = 15,
  kKADFilterListingPrivilege = 16,
  kKADFilterCommitPrivilege = 17,
  kKADFilterWarnings = 18,
  kKADFilterHasScriptSource = 19,
  kKADFilterCompatible = 20,
  kKADFilterInBaseContentSet = 21,
};

enum KADFilterStringField : uint32_t {
  kKADFilterAssetName = 0,
  kKADFilterCategoryList = 1,
  kKADFilterEraList = 2,
  kKADFilterKeywordList = 3,
  kKADFilterRegionList = 4,
};

enum KADFilterIntField : uint32_t {
  kKADFilterLocalRating = 0,
  kKADFilterAuthor = 1,
  kKADFilterVersion = 2,
};

enum KADFilterTimestampField : uint32_t {
  kKADFilterInstallationTimestamp = 0,
  kKADFilterModificationTimestamp = 1,
};

enum KADFilterAssetIDField : uint32_t {
  kKADFilterAssetIDList = 0,
  kKADFilterProfileMap = 1,
};

// Group nesting a reader accepts. Builders nest two or three deep; the limit
// keeps hostile bytes from exhausting the stack.
inline constexpr uint32_t kKADFilterMaxDepth = 64;

class KADFilterElement {
 public:
  KADFilterElement() = default;
  virtual ~KADFilterElement();
  KADFilterElement(const KADFilterElement&) = delete;
  KADFilterElement& operator=(const KADFilterElement&) = delete;

  // The field's name; "unknown" for a field index out of range.
  virtual Zun::PString GetFieldName() const = 0;
  // The value in text form (nothing parses it back).
  virtual Zun::PString GetValueText() const = 0;
  virtual uint32_t GetTypeTag() const = 0;
  // The element's data, without its tag.
  virtual bool Write(TStream& stream) const = 0;
  // Replaces the data by data read from the stream. Short reads leave
  // defaults and set the stream's error word; false only where the tree
  // cannot go on (see the group).
  virtual bool Read(TStream& stream) = 0;
  // Same field name and same value text.
  virtual bool Equals(const KADFilterElement& other) const;
};

class KADFilterElementGroup final : public KADFilterElement {
 public:
  // firstFlag 1, negated 0; a non-null first child is appended.
  explicit KADFilterElementGroup(std::unique_ptr<KADFilterElement> firstChild = nullptr);

  void AddChild(std::unique_ptr<KADFilterElement> element);
  // Appends a negated group holding element alone (an exclusion).
  void AddChildGroup(std::unique_ptr<KADFilterElement> element);
  void SetSecondFlag(uint8_t value) { negated = value != 0; }

  Zun::PString GetFieldName() const override;
  // "name:(value), name:(value)" over the children; "" when there are none.
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagGroup; }
  // Stops at the first child that cannot be written (the bytes so far stay).
  bool Write(TStream& stream) const override;
  // False at the first child that is no element (children read so far stay);
  // a short child count gives true with no children.
  bool Read(TStream& stream) override;
  // Same flags and, position by position, children equal both ways round.
  bool Equals(const KADFilterElement& other) const override;

  // Read, for a group that stands depth groups below the root.
  bool ReadAtDepth(TStream& stream, uint32_t depth);

  const std::vector<std::unique_ptr<KADFilterElement>>& Children() const { return children; }

  bool firstFlag = true;
  bool negated = false;

 private:
  std::vector<std::unique_ptr<KADFilterElement>> children;
};

class KADFilterElementString final : public KADFilterElement {
 public:
  // An asset-name value of two or more characters between double quotes is
  // kept without them, and quoted is set.
  KADFilterElementString(uint32_t field, const Zun::PString& value);

  Zun::PString GetFieldName() const override;
  // The value with "\" "(" ")" escaped and bytes below 0x20 as "\" + (byte + 0x40).
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagString; }
  bool Write(TStream& stream) const override;
  bool Read(TStream& stream) override;

  uint32_t field;
  Zun::PString value;
  bool quoted = false;
};

class KADFilterElementBool final : public KADFilterElement {
 public:
  explicit KADFilterElementBool(uint32_t field) : field(field) {}

  Zun::PString GetFieldName() const override;
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagBool; }
  bool Write(TStream& stream) const override;
  bool Read(TStream& stream) override;

  uint32_t field;
};

class KADFilterElementInt final : public KADFilterElement {
 public:
  explicit KADFilterElementInt(uint32_t field) : field(field) {}

  Zun::PString GetFieldName() const override;
  // "[low,high)" and the like: "[" or "]" for an inclusive bound.
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagInt; }
  bool Write(TStream& stream) const override;
  bool Read(TStream& stream) override;

  uint32_t field;
  int32_t low = 0;
  int32_t high = 0;
  bool lowInclusive = false;
  bool highInclusive = false;
};

class KADFilterElementTimestamp final : public KADFilterElement {
 public:
  explicit KADFilterElementTimestamp(uint32_t field) : field(field) {}

  Zun::PString GetFieldName() const override;
  // As the Int form, over the low 32 bits of each bound.
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagTimestamp; }
  bool Write(TStream& stream) const override;
  bool Read(TStream& stream) override;
  // Compares the whole 64-bit bounds: the text form shows only their low
  // words, and two different times must not pass for the same condition.
  bool Equals(const KADFilterElement& other) const override;

  uint32_t field;
  int64_t low = 0;
  int64_t high = 0;
  bool lowInclusive = false;
  bool highInclusive = false;
};

// KUIDs ordered by user, then content, then version, each as unsigned.
struct KADFilterKUIDOrder {
  bool operator()(const KUID& a, const KUID& b) const;
};

class KADFilterElementAssetID final : public KADFilterElement {
 public:
  explicit KADFilterElementAssetID(uint32_t field) : field(field) {}

  // Adding a KUID already present changes nothing.
  void AddKUID(const KUID& kuid) { kuids.insert(kuid); }

  Zun::PString GetFieldName() const override;
  // The KUIDs' text forms joined by ", ".
  Zun::PString GetValueText() const override;
  uint32_t GetTypeTag() const override { return kKADFilterTagAssetID; }
  bool Write(TStream& stream) const override;
  // Stops at the first KUID that is cut short, keeping those read before.
  bool Read(TStream& stream) override;

  uint32_t field;
  std::set<KUID, KADFilterKUIDOrder> kuids;
};

// The element's tag and data; a null element writes u32 0 and gives false.
bool KADWriteFilterElement(const KADFilterElement* element, TStream& stream);
// A tag and its data; null for a tag that is none of the six, for data that
// cannot be read, or for groups nested deeper than kKADFilterMaxDepth.
std::unique_ptr<KADFilterElement> KADReadFilterElement(TStream& stream);
// An element of the tag's class with default contents; null for other tags.
std::unique_ptr<KADFilterElement> KADCreateFilterElement(uint32_t tag);

// Decoding a filter from bytes someone else sent (the daemon's side): the
// tree, or null with a message. Unlike KADReadFilterElement, any short read
// or bad string inside the tree fails the decode, since a tree read from
// damaged bytes must not be evaluated as if whole.
struct KADFilterDecodeResult {
  std::unique_ptr<KADFilterElement> root;
  // Bytes the filter took; the caller's payload may go on after them.
  uint32_t consumed = 0;
  const char* error = nullptr;
};
KADFilterDecodeResult KADDecodeFilter(const uint8_t* bytes, uint32_t size);

// The local consists a train of an old consist list may be matched with by
// name: category "CN", local, locally available, listable, not obsolete.
std::unique_ptr<KADFilterElementGroup> KADLocalConsistFilter();
