/*
 * Builds trees of search conditions, writes and reads them in binary form, renders them as text
 * and compares them. Writing puts out a tag and then the element's own data, with groups recursing
 * into their children; reading mirrors this, the tag choosing the class to create before its data
 * is read. Short reads are mostly not reported by the return value but stay in the stream's error
 * word, which KADDecodeFilter checks once the whole tree has been read. Comparison rests on the
 * text forms except where a class needs more than its text shows.
 */
#include "assetdb/KADFilterElement.h"

#include <iterator>

#include "foundation/files/TBuffer.h"
#include "foundation/files/TStream.h"
#include "platform/zun/standard/String.h"
#include "soup/KUIDForms.h"

namespace {

// The position in each of these tables is the field's enum value, for instance 5 for "obsolete",
// so the order must follow the enums in the header. The names also take part in Equals.
const char* const kBoolFieldNames[] = {
    "local",           "velstrade",
    "location-unknown", "locally-available",
    "up-to-date",      "obsolete",
    "locally-modified", "valid-name",
    "open-for-edit",   "in-archive",
    "locally-enabled", "has-missing-dependencies",
    "has-faulty-dependencies", "faulty",
    "from-vormasket",  "builtin",
    "listing-privilege", "commit-privilege",
    "warnings",        "has-script-source",
    "compatible",      "in-base-content-set",
};
const char* const kStringFieldNames[] = {"asset-name", "category-list", "era-list", "keyword-list", "region-list"};
const char* const kIntFieldNames[] = {"local-rating", "author", "version"};
const char* const kTimestampFieldNames[] = {"installation-timestamp", "modification-timestamp"};
const char* const kAssetIDFieldNames[] = {"asset-id", "profile-map"};

template <size_t N>
Zun::PString FieldName(const char* const (&names)[N], uint32_t field) {
  // The bound matters because the Read methods accept any field number from the stream.
  return Zun::PString(field < N ? names[field] : "unknown");
}

// "[low,high)" with a square bracket on each inclusive side.
Zun::PString RangeText(int32_t low, int32_t high, bool lowInclusive, bool highInclusive) {
  Zun::String text;
  text.Format("%c%d,%d%c", lowInclusive ? '[' : '(', low, high, highInclusive ? ']' : ')');
  return Zun::PString(text.c_str());
}

// Drops the high half: 4294967301 (2^32 + 5) gives 5, and 4294967295 gives -1.
int32_t LowWord(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

std::unique_ptr<KADFilterElement> ReadElementAtDepth(TStream& stream, uint32_t depth) {
  uint32_t tag = 0;
  // When the stream has run dry the tag stays 0, which matches no class, so the element comes back
  // null.
  stream.ReadU32(tag, 0);
  std::unique_ptr<KADFilterElement> element = KADCreateFilterElement(tag);
  if (!element) return nullptr;
  bool ok;
  if (tag == kKADFilterTagGroup) {
    // The root is at depth 0, so groups at depths 0 to 63 are read and one at 64 is refused. A
    // leaf at depth 64, inside the deepest group, is still accepted.
    if (depth >= kKADFilterMaxDepth) return nullptr;
    // Calls ReadAtDepth directly, as the virtual Read would start counting from 0 again and the
    // limit would never be reached.
    ok = static_cast<KADFilterElementGroup&>(*element).ReadAtDepth(stream, depth);
  } else {
    ok = element->Read(stream);
  }
  if (!ok) return nullptr;
  return element;
}

}  // namespace

// ---- base -------------------------------------------------------------------

KADFilterElement::~KADFilterElement() = default;

// Whatever the text leaves out does not count here. Groups and timestamps override this because
// their texts omit the flags and the high words of the bounds.
bool KADFilterElement::Equals(const KADFilterElement& other) const {
  return GetFieldName() == other.GetFieldName() && GetValueText() == other.GetValueText();
}

// ---- group ------------------------------------------------------------------

KADFilterElementGroup::KADFilterElementGroup(std::unique_ptr<KADFilterElement> firstChild) {
  if (firstChild) children.push_back(std::move(firstChild));
}

// Unlike the constructor, this keeps a null element as a child: the text form passes over it, but
// Write stops there and gives false.
void KADFilterElementGroup::AddChild(std::unique_ptr<KADFilterElement> element) {
  children.push_back(std::move(element));
}

void KADFilterElementGroup::AddChildGroup(std::unique_ptr<KADFilterElement> element) {
  // A null element is dropped by the constructor, which leaves an empty negated group.
  auto group = std::make_unique<KADFilterElementGroup>(std::move(element));
  group->negated = true;
  children.push_back(std::move(group));
}

Zun::PString KADFilterElementGroup::GetFieldName() const { return Zun::PString("group"); }

// A group of Bool "local" and a negated group of Bool "obsolete" reads "local:(true),
// group:(obsolete:(true))". Neither flag shows, so a negated group looks like a plain one.
Zun::PString KADFilterElementGroup::GetValueText() const {
  Zun::String text;
  for (size_t i = 0; i < children.size(); ++i) {
    if (i > 0) text += ", ";
    const KADFilterElement* child = children[i].get();
    if (!child) continue;
    text += child->GetFieldName().c_str();
    text += ":(";
    text += child->GetValueText().c_str();
    text += ")";
  }
  return Zun::PString(text.c_str());
}

// The order of the fields must match ReadAtDepth. A group holding one Bool takes 14 bytes here:
// two flags, the count, then the child's tag and field; its own tag, written by the caller, makes
// it 18.
bool KADFilterElementGroup::Write(TStream& stream) const {
  stream.WriteU8(firstFlag ? 1 : 0);
  stream.WriteU8(negated ? 1 : 0);
  stream.WriteU32(static_cast<uint32_t>(children.size()));
  for (const auto& child : children)
    if (!KADWriteFilterElement(child.get(), stream)) return false;
  return true;
}

bool KADFilterElementGroup::Read(TStream& stream) { return ReadAtDepth(stream, 0); }

bool KADFilterElementGroup::ReadAtDepth(TStream& stream, uint32_t depth) {
  stream.ReadBool(firstFlag, false);
  stream.ReadBool(negated, false);
  children.clear();
  uint32_t count = 0;
  // A stream that ends before the count still gives true with no children; only the stream's error
  // word tells this from a group that is really empty.
  if (!stream.ReadU32(count, 0)) return true;
  // No room is reserved from the count: every child must really arrive, so
  // the loop ends at the first missing tag however large the count claims.
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<KADFilterElement> child = ReadElementAtDepth(stream, depth + 1);
    if (!child) return false;
    children.push_back(std::move(child));
  }
  return true;
}

bool KADFilterElementGroup::Equals(const KADFilterElement& other) const {
  // The tag check is what makes the cast below valid, as this class alone returns the group tag.
  if (other.GetTypeTag() != kKADFilterTagGroup) return false;
  const auto& group = static_cast<const KADFilterElementGroup&>(other);
  if (children.size() != group.children.size() || negated != group.negated || firstFlag != group.firstFlag)
    return false;
  for (size_t i = 0; i < children.size(); ++i) {
    const KADFilterElement* mine = children[i].get();
    const KADFilterElement* theirs = group.children[i].get();
    // Two null children at the same position count as equal, a null and an element do not.
    if (!mine || !theirs) {
      if (mine != theirs) return false;
      continue;
    }
    // Both ways round, as the leaves' comparison need not be symmetric. A
    // group's answer is the same either way, so a pair holding a group is
    // asked once, from the group: asking twice at every level would take
    // time doubling with each level of nesting.
    if (mine->GetTypeTag() == kKADFilterTagGroup) {
      if (!mine->Equals(*theirs)) return false;
    } else if (theirs->GetTypeTag() == kKADFilterTagGroup) {
      if (!theirs->Equals(*mine)) return false;
    } else if (!mine->Equals(*theirs) || !theirs->Equals(*mine)) {
      return false;
    }
  }
  return true;
}

// ---- string -----------------------------------------------------------------

KADFilterElementString::KADFilterElementString(uint32_t field, const Zun::PString& value) : field(field), value(value) {
  const uint32_t n = value.Length();
  const char* text = value.c_str();
  // The length test keeps a lone quote character from serving as both the opening and the closing
  // one. A five-character value "abc" with its quotes is stored as the three characters between
  // them, and a bare pair of quotes becomes an empty quoted value.
  if (field == kKADFilterAssetName && n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    this->value = Zun::PString(text + 1, n - 2);
    quoted = true;
  }
}

Zun::PString KADFilterElementString::GetFieldName() const { return FieldName(kStringFieldNames, field); }

// Parentheses are escaped because a group wraps each child's text in them, and the backslash
// because it starts an escape. So a(b becomes a\(b, and a tab (0x09) becomes \I, since 0x09 + 0x40
// is 0x49.
Zun::PString KADFilterElementString::GetValueText() const {
  Zun::String text;
  const char* p = value.c_str();
  for (uint32_t i = 0; i < value.Length(); ++i) {
    // Taken as unsigned, because where char is signed, bytes from 0x80 up would be negative and
    // fall into the control character branch.
    const auto c = static_cast<uint8_t>(p[i]);
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '(' || c == ')') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      text += '\\';
      text += static_cast<char>(c + 0x40);
    } else {
      text += static_cast<char>(c);
    }
  }
  return Zun::PString(text.c_str(), text.Length());
}

bool KADFilterElementString::Write(TStream& stream) const {
  stream.WriteU32(field);
  if (value.IsEmpty())
    stream.WriteU32(0);
  else
    stream.WritePString(value);
  stream.WriteU8(quoted ? 1 : 0);
  return true;
}

// The value is taken as it arrives: quotes are stripped only in the constructor, and the flag
// travels separately.
bool KADFilterElementString::Read(TStream& stream) {
  stream.ReadU32(field, 0);
  stream.ReadPString(value);
  stream.ReadBool(quoted, false);
  return true;
}

// ---- bool -------------------------------------------------------------------

Zun::PString KADFilterElementBool::GetFieldName() const { return FieldName(kBoolFieldNames, field); }

// The text is constant, so two Bool elements are equal exactly when their field names are. The
// opposite condition is expressed by a negated group around the element, not by a value.
Zun::PString KADFilterElementBool::GetValueText() const { return Zun::PString("true"); }

bool KADFilterElementBool::Write(TStream& stream) const {
  stream.WriteU32(field);
  return true;
}

bool KADFilterElementBool::Read(TStream& stream) {
  stream.ReadU32(field, 0);
  return true;
}

// ---- int --------------------------------------------------------------------

Zun::PString KADFilterElementInt::GetFieldName() const { return FieldName(kIntFieldNames, field); }

// With low 3, high 7 and only the low bound inclusive this gives "[3,7)".
Zun::PString KADFilterElementInt::GetValueText() const { return RangeText(low, high, lowInclusive, highInclusive); }

bool KADFilterElementInt::Write(TStream& stream) const {
  stream.WriteU32(field);
  stream.WriteI32(low);
  stream.WriteI32(high);
  stream.WriteU8(lowInclusive ? 1 : 0);
  stream.WriteU8(highInclusive ? 1 : 0);
  return true;
}

// As in the other leaves, missing bytes become zeros and false flags and the result is still true;
// the caller has to look at the stream's error word.
bool KADFilterElementInt::Read(TStream& stream) {
  stream.ReadU32(field, 0);
  stream.ReadI32(low, 0);
  stream.ReadI32(high, 0);
  stream.ReadBool(lowInclusive, false);
  stream.ReadBool(highInclusive, false);
  return true;
}

// ---- timestamp --------------------------------------------------------------

Zun::PString KADFilterElementTimestamp::GetFieldName() const { return FieldName(kTimestampFieldNames, field); }

Zun::PString KADFilterElementTimestamp::GetValueText() const {
  return RangeText(LowWord(low), LowWord(high), lowInclusive, highInclusive);
}

bool KADFilterElementTimestamp::Write(TStream& stream) const {
  stream.WriteU32(field);
  stream.WriteInt64(static_cast<uint64_t>(low));
  stream.WriteInt64(static_cast<uint64_t>(high));
  stream.WriteU8(lowInclusive ? 1 : 0);
  stream.WriteU8(highInclusive ? 1 : 0);
  return true;
}

bool KADFilterElementTimestamp::Read(TStream& stream) {
  // The stream hands out 64-bit values as unsigned; casting back restores negative bounds, so -1
  // written by Write is -1 again here.
  uint64_t word = 0;
  stream.ReadU32(field, 0);
  stream.ReadInt64(word, 0);
  low = static_cast<int64_t>(word);
  stream.ReadInt64(word, 0);
  high = static_cast<int64_t>(word);
  stream.ReadBool(lowInclusive, false);
  stream.ReadBool(highInclusive, false);
  return true;
}

bool KADFilterElementTimestamp::Equals(const KADFilterElement& other) const {
  // Only another timestamp has bounds to compare, so anything else goes by name and text.
  if (other.GetTypeTag() != kKADFilterTagTimestamp) return KADFilterElement::Equals(other);
  const auto& stamp = static_cast<const KADFilterElementTimestamp&>(other);
  return GetFieldName() == stamp.GetFieldName() && low == stamp.low && high == stamp.high &&
         lowInclusive == stamp.lowInclusive && highInclusive == stamp.highInclusive;
}

// ---- asset id ---------------------------------------------------------------

bool KADFilterKUIDOrder::operator()(const KUID& a, const KUID& b) const {
  // The set uses this order both to sort and to spot duplicates, so all three parts must take
  // part. Being unsigned, it puts negative user ids after the positive ones: -1 compares as
  // 4294967295.
  const auto au = static_cast<uint32_t>(a.user), bu = static_cast<uint32_t>(b.user);
  if (au != bu) return au < bu;
  const auto ac = static_cast<uint32_t>(a.content), bc = static_cast<uint32_t>(b.content);
  if (ac != bc) return ac < bc;
  return static_cast<uint32_t>(a.version) < static_cast<uint32_t>(b.version);
}

Zun::PString KADFilterElementAssetID::GetFieldName() const { return FieldName(kAssetIDFieldNames, field); }

// The set is sorted, so the same KUIDs added in a different order give the same text, which the
// inherited Equals depends on.
Zun::PString KADFilterElementAssetID::GetValueText() const {
  Zun::String text;
  for (auto it = kuids.begin(); it != kuids.end(); ++it) {
    if (it != kuids.begin()) text += ", ";
    text += KUIDToString(*it).c_str();
  }
  return Zun::PString(text.c_str());
}

bool KADFilterElementAssetID::Write(TStream& stream) const {
  stream.WriteU32(field);
  stream.WriteU32(static_cast<uint32_t>(kuids.size()));
  for (const KUID& kuid : kuids) stream.WriteKUID(kuid);
  return true;
}

bool KADFilterElementAssetID::Read(TStream& stream) {
  stream.ReadU32(field, 0);
  kuids.clear();
  uint32_t count = 0;
  stream.ReadU32(count, 0);
  // A count larger than the bytes behind it must not keep the loop going
  // once the stream has run dry.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t content = 0, packed = 0;
    if (!stream.ReadU32(content, 0) || !stream.ReadU32(packed, 0)) break;
    // Content comes first on the stream but is the second argument here. Repeated KUIDs collapse
    // in the set, so it may end up smaller than count.
    kuids.insert(UnpackKUIDWord(packed, static_cast<int32_t>(content)));
  }
  return true;
}

// ---- serialisation ----------------------------------------------------------

bool KADWriteFilterElement(const KADFilterElement* element, TStream& stream) {
  if (!element) {
    // Zero is no element's tag, so a reader stops at this place instead of taking the following
    // bytes for an element.
    stream.WriteU32(0);
    return false;
  }
  stream.WriteU32(element->GetTypeTag());
  return element->Write(stream);
}

std::unique_ptr<KADFilterElement> KADReadFilterElement(TStream& stream) { return ReadElementAtDepth(stream, 0); }

// A new element class needs a case here, or its tag reads as unknown. The fields passed below
// merely satisfy the constructors: Read overwrites them, with 0 if the stream is short.
std::unique_ptr<KADFilterElement> KADCreateFilterElement(uint32_t tag) {
  switch (tag) {
    case kKADFilterTagGroup:
      return std::make_unique<KADFilterElementGroup>();
    case kKADFilterTagString:
      return std::make_unique<KADFilterElementString>(kKADFilterAssetName, Zun::PString());
    case kKADFilterTagBool:
      return std::make_unique<KADFilterElementBool>(kKADFilterLocallyAvailable);
    case kKADFilterTagInt:
      return std::make_unique<KADFilterElementInt>(kKADFilterAuthor);
    case kKADFilterTagTimestamp:
      return std::make_unique<KADFilterElementTimestamp>(kKADFilterInstallationTimestamp);
    case kKADFilterTagAssetID:
      return std::make_unique<KADFilterElementAssetID>(kKADFilterAssetIDList);
    default:
      return nullptr;
  }
}

KADFilterDecodeResult KADDecodeFilter(const uint8_t* bytes, uint32_t size) {
  KADFilterDecodeResult result;
  TBuffer stream;
  // With size 0 bytes is not touched; the empty stream then fails on the tag and is reported as
  // cut short.
  if (size > 0) stream.WriteBytes(bytes, size);
  // Writing left the position at the end, so without this the read would find nothing.
  stream.Rewind();
  std::unique_ptr<KADFilterElement> root = KADReadFilterElement(stream);
  // The error word is examined before the root, for two reasons: a short read can still yield a
  // tree, filled with defaults, and it can also yield null, which would then be blamed on an
  // unknown element. On each failure root stays null and consumed 0.
  if (stream.Error() == TStream::kErrorShortRead) {
    result.error = "the filter is cut short";
  } else if (stream.Error() != TStream::kErrorNone) {
    result.error = "the filter holds a text that is too long";
  } else if (!root) {
    result.error = "the filter holds an unknown element or is nested too deeply";
  } else {
    // Bytes left over are no error. If an 18-byte filter opens a 30-byte payload, consumed is 18
    // and the caller goes on from there.
    result.consumed = stream.Tell();
    result.root = std::move(root);
  }
  return result;
}

// The text form is "category-list:(CN), local:(true), locally-available:(true),
// listing-privilege:(true), group:(obsolete:(true))". Equals compares children by position, so
// reordering these calls makes a filter that no longer equals the present one.
std::unique_ptr<KADFilterElementGroup> KADLocalConsistFilter() {
  auto filter = std::make_unique<KADFilterElementGroup>();
  filter->AddChild(std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("CN")));
  filter->AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  filter->AddChild(std::make_unique<KADFilterElementBool>(kKADFilterLocallyAvailable));
  filter->AddChild(std::make_unique<KADFilterElementBool>(kKADFilterListingPrivilege));
  filter->AddChildGroup(std::make_unique<KADFilterElementBool>(kKADFilterObsolete));
  return filter;
}
