#include "soup/ConfigText.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TStream.h"
#include "platform/os/CodePage.h"
#include "platform/zun/standard/AnsiString.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/ACSConverter.h"
#include "soup/CNumberText.h"
#include "soup/KUIDForms.h"
#include "soup/KUIDParse.h"
#include "soup/SoupArena.h"
#include "soup/SoupBytes.h"
#include "soup/TDBContainerTag.h"
#include "soup/TDBDataTag.h"
#include "soup/TDBTagHandle.h"

namespace {

constexpr size_t kMaxNameChars = 511;
constexpr size_t kMaxNumberChars = 31;
constexpr size_t kMaxNormalisedName = 1024;
constexpr int kValueColumn = 40;

// Byte classes of the reader, one table look-up per byte.
enum : uint8_t {
  kBlank = 1,
  kLineEnd = 2,
  kDigit = 4,
  kNameEnd = 8,       // blank, line end, "}"
  kListByte = 16      // digit, "-", ".", ",", blank
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kListByte;
  t[' '] |= kBlank | kNameEnd | kListByte;
  t['\t'] |= kBlank | kNameEnd | kListByte;
  t['\r'] |= kLineEnd | kNameEnd;
  t['\n'] |= kLineEnd | kNameEnd;
  t['}'] |= kNameEnd;
  t['-'] |= kListByte;
  t['.'] |= kListByte;
  t[','] |= kListByte;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

inline bool Is(int c, uint8_t cls) { return (kClasses[static_cast<uint8_t>(c)] & cls) != 0; }
inline bool IsBlank(int c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(int c) { return c == '\r' || c == '\n'; }
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Case-insensitive (ASCII) comparison of n bytes.
bool EqualsIgnoreCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The bytes of a word equal to c, as their high bits. Only bytes after a
// true match can be marked falsely, so the lowest mark is always right.
inline uint64_t Marks(uint64_t word, uint8_t c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & (kOnes * 0x80);
}

// The first byte from p on that is one of stops (or end), eight bytes at a
// time: values run for dozens of bytes between their stops.
template <uint8_t... kStops>
const char* FindFirstOf(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (const uint64_t marks = (Marks(word, kStops) | ...)) return p + (__builtin_ctzll(marks) >> 3);
  }
  while (p < end && ((*p != static_cast<char>(kStops)) && ...)) ++p;
  return p;
}

// Equal bytes, a word at a time: names are short and a library call costs
// more than comparing them.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n; ++a, ++b, --n)
    if (*a != *b) return false;
  return true;
}

bool StartsWithIgnoreCase(std::string_view text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.size() >= n && EqualsIgnoreCase(text.data(), prefix, n);
}

// How many "<kuid:" and "<kuid2:" (any case) the text holds: only a "<"
// can start one.
size_t CountKUIDOpenings(std::string_view text) {
  size_t count = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (const void* found = std::memchr(p, '<', static_cast<size_t>(end - p))) {
    p = static_cast<const char*>(found);
    const std::string_view rest(p, static_cast<size_t>(end - p));
    if (StartsWithIgnoreCase(rest, "<kuid:") || StartsWithIgnoreCase(rest, "<kuid2:")) ++count;
    ++p;
  }
  return count;
}

// A plain decimal of at most seven digits ("-17.83", "4", "0.5"): both the
// digits and the power of ten are exact floats, so one division rounds as
// a full conversion does. False for anything else.
bool ScanShortDecimal(const char* p, const char* end, float& value) {
  static constexpr float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  if (p == end || !IsDigit(*p)) return false;
  uint32_t digits = 0;
  uint32_t mantissa = 0;
  int fraction = -1;  // digits after the ".", -1 before it
  for (; p < end; ++p) {
    if (IsDigit(*p)) {
      if (++digits > 7) return false;
      mantissa = mantissa * 10 + static_cast<uint32_t>(*p - '0');
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0) {
      fraction = 0;
    } else {
      return false;
    }
  }
  value = static_cast<float>(mantissa) / kPowers[fraction > 0 ? fraction : 0];
  if (negative) value = -value;
  return true;
}

// A number token read as "%f" reads it: the longest leading number, 0 when
// there is none.
float ScanFloatToken(const char* begin, const char* end) {
  float value = 0;
  if (ScanShortDecimal(begin, end, value)) return value;
  const std::from_chars_result r = std::from_chars(begin, end, value);
  if (r.ec == std::errc()) return value;
  if (r.ec == std::errc::result_out_of_range) {
    // Past the float range: what the C library gives (infinity, or a
    // denormal or zero), not a refusal.
    const std::string text(begin, end);
    ScanFloatC(text.c_str(), value);
    return value;
  }
  return 0;
}

// An integer or float token keeps its first 31 characters; the rest is read
// and dropped. Returns the cut token, NUL-terminated in out.
const char* CutNumberToken(std::string_view token, char (&out)[kMaxNumberChars + 1]) {
  const size_t n = std::min(token.size(), kMaxNumberChars);
  std::memcpy(out, token.data(), n);
  out[n] = 0;
  return out;
}

// The names already stored in one container, so that the replace-on-repeat
// rule searches the container only for a name seen before: a flat file of
// many distinct names stays linear.
class SeenNames {
 public:
  // table: room the reading lends for containers of many names; it keeps
  // its capacity from one container to the next of the same depth.
  explicit SeenNames(std::vector<const void*>& table) : m_table(table) {}
  SeenNames(const SeenNames&) = delete;
  SeenNames& operator=(const SeenNames&) = delete;

  // True when the name was stored before.
  bool Insert(const void* name) {
    if (!name) return std::exchange(m_sawEmpty, true);  // the empty name marks a free slot below
    if (!m_tableInUse) {
      for (size_t i = 0; i < m_smallCount; ++i)
        if (m_small[i] == name) return true;
      if (m_smallCount < m_small.size()) {
        m_small[m_smallCount++] = name;
        return false;
      }
      m_tableInUse = true;
      m_table.assign(64, nullptr);
      for (const void* known : m_small) Place(known);
    }
    if (2 * (m_tableCount + 1) > m_table.size()) Grow(2 * m_table.size());
    return !Place(name);
  }

 private:
  // Open addressing over a power-of-two table kept at most half full: one
  // flat block instead of a heap node per name.
  bool Place(const void* name) {
    const size_t mask = m_table.size() - 1;
    size_t i = (reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    for (; m_table[i]; i = (i + 1) & mask)
      if (m_table[i] == name) return false;
    m_table[i] = name;
    ++m_tableCount;
    return true;
  }
  void Grow(size_t size) {
    const std::vector<const void*> old = m_table;
    m_table.assign(size, nullptr);
    m_tableCount = 0;
    for (const void* known : old)
      if (known) Place(known);
  }

  // Most containers hold a handful of names: those need no table.
  std::array<const void*, 16> m_small;
  size_t m_smallCount = 0;
  std::vector<const void*>& m_table;
  bool m_tableInUse = false;
  size_t m_tableCount = 0;
  bool m_sawEmpty = false;
};

enum class ValueKind { kNone, kContainer, kInt, kFloat, kList, kString };

class TextReader {
 public:
  // The tree read is built in arena (none: on the heap).
  TextReader(const char* text, size_t size, bool utf8, SoupArena* arena)
      : m_begin(text), m_p(text), m_utf8(utf8), m_arena(arena) {
    // A NUL byte reads as the end of the text.
    const void* nul = size ? std::memchr(text, 0, size) : nullptr;
    m_end = nul ? static_cast<const char*>(nul) : text + size;
  }

  void ReadBom() {
    if (m_utf8) return;
    if (m_end - m_p >= 3 && static_cast<uint8_t>(m_p[0]) == 0xEF && static_cast<uint8_t>(m_p[1]) == 0xBB &&
        static_cast<uint8_t>(m_p[2]) == 0xBF) {
      m_p += 3;
      m_utf8 = true;
    }
  }

  void ReadEntries(TDBTagHandle& out, int depth);
  bool Refused() const { return m_stopped; }
  size_t Consumed() const { return static_cast<size_t>(m_p - m_begin); }

 private:
  int Get() { return m_p < m_end ? static_cast<uint8_t>(*m_p++) : 0; }
  // Pushing back the end of the text does nothing.
  void Unget(int c) {
    if (c) --m_p;
  }
  // Skips bytes of the class cls and reads the one after them. Written
  // files pad every value out to column 40: runs of spaces go eight at a
  // time. The position stays in a register while it moves.
  int SkipClass(uint8_t cls) {
    constexpr uint64_t kSpaces = 0x2020202020202020ull;
    const char* p = m_p;
    while (m_end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (const uint64_t other = word ^ kSpaces) {
        p += __builtin_ctzll(other) >> 3;  // the first byte that is no space
        break;
      }
      p += 8;
    }
    while (p < m_end && Is(*p, cls)) ++p;
    m_p = p;
    return Get();
  }
  int SkipBlanks() { return SkipClass(kBlank); }
  int SkipBlanksAndLineEnds() { return SkipClass(kBlank | kLineEnd); }

  // The name's bytes from start on, lower-cased into out (which has 8 bytes
  // of room past kMaxNameChars), and their hash: eight bytes at a time,
  // hashed in registers.
  static uint64_t LowerName(const char* start, const char* end, size_t length, char* out) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    auto lower = [](uint64_t w) {
      const uint64_t low7 = w & (kOnes * 0x7F);
      const uint64_t fromA = low7 + kOnes * (0x80 - 'A');
      const uint64_t pastZ = low7 + kOnes * (0x80 - 'Z' - 1);
      const uint64_t upper = fromA & ~pastZ & ~w & (kOnes * 0x80);
      return w | (upper >> 2);
    };
    uint64_t hash = length;
    for (size_t i = 0; i < length; i += 8) {
      uint64_t word = 0;
      if (end - (start + i) >= 8)
        std::memcpy(&word, start + i, 8);
      else
        std::memcpy(&word, start + i, static_cast<size_t>(end - (start + i)));
      if (length - i < 8) word &= ~0ull >> (64 - 8 * (length - i));
      word = lower(word);
      std::memcpy(out + i, &word, 8);
      hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
    }
    return hash;
  }

  // The interned name, through a table of this reading's names: a file
  // repeats a few dozen names thousands of times. Every byte picks the slot
  // (hash, from LowerName): names that differ in one letter ("string-0-en",
  // "string-1-en") must not share one. A clash only costs a fresh look-up.
  // The reference holds only until the next call.
  const Zun::PString& Intern(const char* text, size_t length, uint64_t hash) {
    Zun::PString& slot = m_names[(hash * 0x9E3779B97F4A7C15ull) >> 54];
    if (slot.IsNull() || slot.Length() != length || !SameBytes(slot.c_str(), text, length)) {
      slot = Zun::PString(text, length);
      // The tree's entries borrow the name from the arena.
      if (m_arena) m_arena->KeepName(slot.Entry());
    }
    return slot;
  }
  // The container a reading fills: the reader makes every container of its
  // tree itself, in its arena.
  TDBContainerTag* Container(TDBTagHandle& out) {
    if (out.IsNone()) out.EnsureContainer(m_arena);
    return static_cast<TDBContainerTag*>(out.Get());
  }
  ValueKind DecideKind();
  // The kind of the value at v; for a number, also where its line ends.
  ValueKind NumberKind(const char* v);
  std::string_view ReadNumberToken();
  // The value's text: its bytes in place when it holds no line break and
  // no backslash, else the text built in m_value. Valid until the next call.
  std::string_view ReadStringValue();
  // A value of size bytes, and a NUL after them when addNul.
  void Store(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, int32_t type, const void* bytes,
             uint32_t size, bool addNul = false);
  void StoreString(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, std::string_view v);
  void StoreList(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, std::string_view token);

  const char* m_begin;
  const char* m_p;
  const char* m_value_start = nullptr;
  const char* m_value_end = nullptr;
  const char* m_end;
  bool m_utf8;
  bool m_stopped = false;
  std::string m_value;
  std::string m_converted;
  std::string m_kuidText;
  std::vector<float> m_floats;
  std::vector<uint8_t> m_listBytes;
  std::array<Zun::PString, 1024> m_names;
  // Room for SeenNames, one per depth.
  std::array<std::vector<const void*>, kConfigTextMaxDepth + 1> m_seenTables;
  SoupArena* m_arena;
};

// Looks ahead from the end of a name. For a container the "{" is consumed;
// otherwise the position goes back to the end of the name.
ValueKind TextReader::DecideKind() {
  const char* afterName = m_p;
  int c = SkipBlanks();
  if (c == '}' || c == 0) {
    m_p = afterName;
    return ValueKind::kNone;
  }
  if (c == '{') return ValueKind::kContainer;
  if (IsLineEnd(c)) {
    c = SkipBlanksAndLineEnds();
    if (c == '{') return ValueKind::kContainer;
    m_p = afterName;
    return ValueKind::kNone;
  }
  // The value readers start from here rather than skipping the blanks again.
  m_value_start = m_p - 1;
  return NumberKind(m_value_start);
}

ValueKind TextReader::NumberKind(const char* v) {
  if (!IsDigit(*v) && *v != '-' && *v != '.') return ValueKind::kString;
  const char* q = v;
  if (*q == '-') ++q;
  bool dot = false;
  for (; q < m_end && (IsDigit(*q) || *q == '.'); ++q) dot |= *q == '.';
  const char* r = q;
  while (r < m_end && IsBlank(*r)) ++r;
  if (r == m_end || IsLineEnd(*r)) {
    m_value_end = r;
    return dot ? ValueKind::kFloat : ValueKind::kInt;
  }
  for (r = v; r < m_end && !IsLineEnd(*r); ++r)
    if (!Is(*r, kListByte)) return ValueKind::kString;
  m_value_end = r;
  return ValueKind::kList;
}

// A number token runs to the end of its line (the kind test allowed nothing
// else on it, and found where it ends).
std::string_view TextReader::ReadNumberToken() {
  const char* start = m_value_start;
  m_p = m_value_end;
  return std::string_view(start, static_cast<size_t>(m_p - start));
}

std::string_view TextReader::ReadStringValue() {
  // The first run of bytes stays where it is; only a value of several runs
  // is copied together.
  std::string_view first;
  bool built = false;
  auto add = [&](const char* bytes, size_t n) {
    if (!built && first.data() == nullptr) {
      first = std::string_view(bytes, n);
      return;
    }
    if (!built) {
      m_value.assign(first);
      built = true;
    }
    m_value.append(bytes, n);
  };
  auto value = [&] { return built ? std::string_view(m_value) : first; };
  m_p = m_value_start;
  int c = Get();
  if (c == '"') {
    for (;;) {
      const char* run = m_p;
      m_p = FindFirstOf<'"', '\r', '\n'>(m_p, m_end);
      add(run, static_cast<size_t>(m_p - run));
      c = Get();
      if (c == '"' || c == 0) return value();
      // One line end: CR LF or LF CR counts once, a doubled CR or LF twice.
      const int next = Get();
      if (!IsLineEnd(next) || next == c) Unget(next);
      add("\r\n", 2);
    }
  }
  Unget(c);
  for (;;) {
    const char* run = m_p;
    m_p = FindFirstOf<'\\', '}', '\r', '\n'>(m_p, m_end);
    add(run, static_cast<size_t>(m_p - run));
    c = Get();
    if (c != '\\') {
      Unget(c);
      return value();
    }
    // Only "\n" means something; any other backslash, one that ends the
    // value included ("C:\dir\"), is the user's own character.
    const int next = Get();
    if (next == 'n') {
      add("\r\n", 2);
    } else {
      add("\\", 1);
      Unget(next);
    }
  }
}

void TextReader::Store(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, int32_t type,
                       const void* bytes, uint32_t size, bool addNul) {
  TDBContainerTag* container = Container(out);
  if (seen.Insert(name.Entry())) {
    TDBTagHandle old;
    container->FindChildByKey(old, name);
    container->RemoveChild(std::move(old));
  }
  TDBTagHandle tag;
  if (m_arena && m_arena->IsOpen()) {
    // The value's bytes go right after its tag: one object per value.
    tag = TDBTagHandle::Adopt(TDBDataTag::NewInArena(m_arena, type, bytes, size, addNul));
  } else {
    CreateInMemoryTag(tag, type,
                      addNul ? ACSRawDataCore::NewRawDataFromText(nullptr, static_cast<const char*>(bytes), size)
                             : ACSRawDataCore::NewRawDataFromBytes(bytes, size));
  }
  container->AddChildNamedByArena(name, std::move(tag));
}

void TextReader::StoreString(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, std::string_view v) {
  KUID common;
  if (!v.empty() && v[0] == '<' && ParseCommonKUID(v, common)) {
    uint8_t bytes[8];
    KUIDToSoupBytes(common, bytes);
    Store(out, seen, name, kSoupTypeKUID, bytes, sizeof bytes);
    return;
  }
  if (!v.empty() && v[0] == '<' &&
      (StartsWithIgnoreCase(v, "<kuid:") || StartsWithIgnoreCase(v, "<kuid2:") || StartsWithIgnoreCase(v, "<null>")) &&
      CountKUIDOpenings(v) <= 1) {
    bool unpackable = false;
    // The parser reads to a NUL: a short text is copied beside it on the stack.
    char shortText[64];
    const char* kuidText = shortText;
    if (v.size() < sizeof shortText) {
      std::memcpy(shortText, v.data(), v.size());
      shortText[v.size()] = 0;
    } else {
      m_kuidText.assign(v);
      kuidText = m_kuidText.c_str();
    }
    const KUID kuid = ParseKUID(kuidText, false, unpackable);
    if (unpackable) {
      // Stored, it would read back as another asset; an asset whose own kuid
      // this is goes without one and is refused as such.
      LogMessage("ReadConfigText> '%s' of tag '%s' names a user no KUID can hold; the tag is left out", kuidText,
                 name.c_str());
      if (ConfigTextOmissions* omissions = ConfigTextOmissions::Current()) omissions->Add(name.c_str());
      // The later entry still wins: an earlier one of the name goes too.
      // The name may have been seen only in entries left out like this one,
      // before the container holds anything at all.
      if (seen.Insert(name.Entry()) && !out.IsNone()) {
        TDBTagHandle old;
        out->FindChildByKey(old, name);
        out->RemoveChild(std::move(old));
      }
      return;
    }
    uint8_t bytes[8];
    KUIDToSoupBytes(kuid, bytes);
    Store(out, seen, name, kSoupTypeKUID, bytes, sizeof bytes);
    return;
  }
  std::string_view text = v;
  if (!m_utf8) {
    bool high = false;
    for (const char ch : v) high |= static_cast<uint8_t>(ch) >= 0x80;
    if (high) {
      if (!OSSupport::ConvertCodePage(v, OSSupport::kCodePageAnsi, OSSupport::kCodePageUtf8, m_converted))
        m_converted.clear();
      text = m_converted;
    }
  }
  // The text and its NUL, copied once from where it stands.
  Store(out, seen, name, kSoupTypeString, text.data(), static_cast<uint32_t>(text.size()), true);
}

void TextReader::StoreList(TDBTagHandle& out, SeenNames& seen, const Zun::PString& name, std::string_view token) {
  m_floats.clear();
  const char* p = token.data();
  const char* end = p + token.size();
  for (;;) {
    while (p < end && (IsBlank(*p) || *p == ',')) ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && !IsBlank(*p) && *p != ',') ++p;
    m_floats.push_back(ScanFloatToken(start, p));
  }
  m_listBytes.resize(4 * m_floats.size() + 1);
  for (size_t i = 0; i < m_floats.size(); ++i) StoreF32LE(m_listBytes.data() + 4 * i, m_floats[i]);
  Store(out, seen, name, kSoupTypeFloat, m_listBytes.data(), static_cast<uint32_t>(4 * m_floats.size()));
}

void TextReader::ReadEntries(TDBTagHandle& out, int depth) {
  SeenNames seen(m_seenTables[static_cast<size_t>(depth)]);
  char nameText[kMaxNameChars + 8];
  while (!m_stopped) {
    int c = SkipBlanksAndLineEnds();
    if (c == '}' || c == 0) {
      Unget(c);
      return;
    }
    size_t length = 0;
    Unget(c);
    const char* nameStart = m_p;
    const char* nameEnd = nameStart;
    while (nameEnd < m_end && !Is(*nameEnd, kNameEnd)) ++nameEnd;
    m_p = nameEnd;
    length = std::min(static_cast<size_t>(m_p - nameStart), kMaxNameChars);
    const uint64_t hash = LowerName(nameStart, m_end, length, nameText);
    const Zun::PString& name = Intern(nameText, length, hash);

    switch (DecideKind()) {
      case ValueKind::kNone: Store(out, seen, name, kSoupTypeNull, nullptr, 0); break;
      case ValueKind::kContainer: {
        if (depth >= kConfigTextMaxDepth) {
          LogMessage("ReadConfigText> containers nested deeper than %d levels; the text is refused",
                     kConfigTextMaxDepth);
          m_stopped = true;
          return;
        }
        // The nested reading reuses the name table, but the arena keeps
        // every name of the reading: the entry alone is enough here.
        Zun::PString ownCopy;
        if (!m_arena) ownCopy = name;
        Zun::PStringEntry* const held = name.Entry();
        TDBTagHandle child;
        ReadEntries(child, depth + 1);
        if (m_stopped) return;
        child.EnsureContainer(m_arena);
        TDBContainerTag* container = Container(out);
        if (seen.Insert(held)) {
          TDBTagHandle old;
          container->FindChildByKey(old, Zun::PString::Share(held));
          container->RemoveChild(std::move(old));
        }
        container->AddChildNamedByArena(held, std::move(child));
        c = SkipBlanksAndLineEnds();
        if (c != '}') Unget(c);
        break;
      }
      case ValueKind::kInt: {
        char token[kMaxNumberChars + 1];
        const char* p = CutNumberToken(ReadNumberToken(), token);
        int32_t value = 0;
        bool fits = true;
        if (!ScanDecimalInt(p, value, fits)) value = 0;
        uint8_t bytes[4];
        StoreU32LE(bytes, static_cast<uint32_t>(value));
        Store(out, seen, name, kSoupTypeInt, bytes, sizeof bytes);
        break;
      }
      case ValueKind::kFloat: {
        char token[kMaxNumberChars + 1];
        const std::string_view whole = ReadNumberToken();
        const char* p = CutNumberToken(whole, token);
        const float value = ScanFloatToken(p, p + std::min(whole.size(), kMaxNumberChars));
        uint8_t bytes[4];
        StoreF32LE(bytes, value);
        Store(out, seen, name, kSoupTypeFloat, bytes, sizeof bytes);
        break;
      }
      case ValueKind::kList:
        // A list is read whole: cutting it at a fixed length would silently
        // drop the values the writer put after that point.
        StoreList(out, seen, name, ReadNumberToken());
        break;
      case ValueKind::kString:
        StoreString(out, seen, name, ReadStringValue());
        break;
    }
  }
}

// ---- writing ---------------------------------------------------------------

void AppendNormalisedName(std::string& out, const char* name, size_t length) {
  if (length > kMaxNormalisedName) length = kMaxNormalisedName;
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    out += static_cast<signed char>(c) < 33 ? '_' : LowerAscii(c);
  }
}

bool RoundTrips(const char* text, float value) {
  float back = 0;
  return ScanFloatC(text, back) && back == value;
}

// A float as text that reads back to the same value: "%g" wherever that
// holds and has no exponent (the common case, byte for byte what the format
// has always held), else the shortest plain decimal form. A single value too
// long for a number token takes the exponent form with a "." in its
// mantissa, which reads back as text that the float getter converts.
void AppendFloat(std::string& out, float value, bool inList) {
  char text[96];
  std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 6);
  *r.ptr = 0;
  if (!std::isfinite(value) || (!std::memchr(text, 'e', static_cast<size_t>(r.ptr - text)) && RoundTrips(text, value))) {
    out.append(text, r.ptr);
    return;
  }
  r = std::to_chars(text, text + sizeof text - 4, value, std::chars_format::fixed);
  *r.ptr = 0;
  size_t n = static_cast<size_t>(r.ptr - text);
  // Without a "." the value reads back as an integer: keep that only where
  // the integer reader holds it.
  if (!std::memchr(text, '.', n) && std::fabs(value) >= 2147483648.0f) {
    std::memcpy(text + n, ".0", 3);
    n += 2;
  }
  if (inList || n <= kMaxNumberChars) {
    out.append(text, n);
    return;
  }
  r = std::to_chars(text, text + sizeof text - 4, value, std::chars_format::scientific);
  const std::string scientific(text, r.ptr);
  const size_t e = scientific.find('e');
  if (scientific.find('.') == std::string::npos && e != std::string::npos)
    out.append(scientific, 0, e).append(".0").append(scientific, e, std::string::npos);
  else
    out += scientific;
}

class TextWriter {
 public:
  explicit TextWriter(TStream& stream) : m_stream(stream) {}
  ~TextWriter() { Flush(); }
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  void Write(const char* text, size_t n) { m_out.append(text, n); }
  void WriteChildren(ACSChunk* soup, int depth);

 private:
  void Indent(int depth) { m_out.append(2 * static_cast<size_t>(depth), ' '); }
  void WriteName(const Zun::PString& name);
  void WriteValue(ACSChunk* tag, int32_t type);
  void FlushIfLarge() {
    if (m_out.size() >= 1u << 16) Flush();
  }
  void Flush() {
    if (!m_out.empty()) m_stream.WriteBytes(m_out.data(), static_cast<uint32_t>(m_out.size()));
    m_out.clear();
  }

  TStream& m_stream;
  std::string m_out;
  std::string m_text;
};

void TextWriter::WriteName(const Zun::PString& name) {
  const size_t start = m_out.size();
  AppendNormalisedName(m_out, name.c_str(), name.Length());
  // Names the reader could not take back: "}" would close the container, a
  // leading "{" after an empty tag would open one, and an empty name would
  // make the value the name.
  for (size_t i = start; i < m_out.size(); ++i)
    if (m_out[i] == '}') m_out[i] = '_';
  if (m_out.size() == start)
    m_out += '_';
  else if (m_out[start] == '{')
    m_out[start] = '_';
}

void TextWriter::WriteValue(ACSChunk* tag, int32_t type) {
  m_text.clear();
  const uint8_t* data = tag->DataPointer();
  const uint32_t size = data ? tag->DataSize() : 0;
  bool quoted = true;
  switch (type) {
    case kSoupTypeInt:
      quoted = false;
      for (uint32_t i = 0; i + 4 <= size; i += 4) {
        if (i) m_text += ',';
        char digits[16];
        const std::to_chars_result r =
            std::to_chars(digits, digits + sizeof digits, static_cast<int32_t>(LoadU32LE(data + i)));
        m_text.append(digits, r.ptr);
      }
      break;
    case kSoupTypeFloat:
      quoted = false;
      for (uint32_t i = 0; i + 4 <= size; i += 4) {
        if (i) m_text += ',';
        AppendFloat(m_text, LoadF32LE(data + i), size > 4);
      }
      break;
    case kSoupTypeKUID:
      quoted = false;
      if (size >= 8) {
        const Zun::PString text = KUIDToString(KUIDFromSoupBytes(data));
        m_text.assign(text.c_str(), text.Length());
      }
      break;
    case kSoupTypeString:
    case kSoupTypeString2:
      if (size) m_text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
      break;
    case kSoupTypeNull: break;
    default: {
      RawDataRef text;
      ConvertRawData(type, PayloadView(tag), kSoupTypeString, text);
      if (!text.IsNone())
        m_text.assign(reinterpret_cast<const char*>(text->Data()),
                      strnlen(reinterpret_cast<const char*>(text->Data()), text->Size()));
      break;
    }
  }
  if (m_text.empty()) return;
  for (char& c : m_text) {
    if (c == '"') c = '\'';
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') quoted = true;
  }
  if (quoted) m_out += '"';
  m_out += m_text;
  if (quoted) m_out += '"';
}

void TextWriter::WriteChildren(ACSChunk* soup, int depth) {
  const uint32_t n = soup->CountChildren();
  Zun::PString name;
  TDBTagHandle tag;
  for (uint32_t i = 0; i < n; ++i) {
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    const int32_t type = tag.IsNone() ? kSoupTypeNull : tag->GetType();
    if (type == kSoupTypeContainer && depth >= kConfigTextMaxDepth) {
      // Deeper text would not be read back, and following it call within
      // call could overflow the stack.
      LogMessage("WriteConfigText> containers nested deeper than %d levels; the container '%s' is left out",
                 kConfigTextMaxDepth, name.IsNull() ? "" : name.c_str());
      continue;
    }
    if (type == kSoupTypeContainer) {
      if (i > 0) {
        Indent(depth);
        m_out += "\r\n";
      }
      Indent(depth);
      WriteName(name);
      m_out += "\r\n";
      Indent(depth);
      m_out += "{\r\n";
      TDBTagHandle child = tag;  // GetChildAt reuses tag on the next turn
      WriteChildren(child.Get(), depth + 1);
      Indent(depth);
      m_out += '}';
    } else {
      Indent(depth);
      const size_t start = m_out.size();
      WriteName(name);
      const int pad = kValueColumn - 2 * depth - static_cast<int>(m_out.size() - start);
      m_out.append(pad > 1 ? static_cast<size_t>(pad) : 1u, ' ');
      WriteValue(tag.Get(), type);
    }
    m_out += "\r\n";
    FlushIfLarge();
  }
}

}  // namespace

namespace {

thread_local ConfigTextOmissions* t_omissions = nullptr;

}  // namespace

ConfigTextOmissions::ConfigTextOmissions() : m_outer(t_omissions) { t_omissions = this; }
ConfigTextOmissions::~ConfigTextOmissions() { t_omissions = m_outer; }
ConfigTextOmissions* ConfigTextOmissions::Current() { return t_omissions; }

size_t ReadConfigText(TDBTagHandle& out, const char* text, size_t size, bool bom, bool* refused) {
  out.Release();
  // The tree is built in one go: its nodes come from one arena of its own.
  SoupArena* arena = SoupArena::Open();
  TextReader reader(text, size, bom, arena);
  reader.ReadBom();
  reader.ReadEntries(out, 0);
  arena->SetRoot(out.Get());
  arena->Close();
  // Half a file is worse than none: whatever came after the cut would be
  // silently lost from a soup that looks whole.
  if (reader.Refused()) out.Release();
  if (refused) *refused = reader.Refused();
  return reader.Consumed();
}

bool ReadConfigText(TDBTagHandle& out, TStream& stream, bool bom) {
  out.Release();
  if (!stream.IsOpen()) return true;
  const uint32_t start = stream.Tell();
  // Text already in memory is read where it stands.
  if (auto* memory = dynamic_cast<TBuffer*>(&stream)) {
    const Zun::DynamicBuffer* bytes = memory->GetBuffer();
    if (start <= bytes->DataLength()) {
      bool refused = false;
      const size_t used = ReadConfigText(out, reinterpret_cast<const char*>(bytes->Data()) + start,
                                         bytes->DataLength() - start, bom, &refused);
      stream.MoveTo(start + static_cast<uint32_t>(used));
      return !refused;
    }
  }
  // One read of the length the stream gives into bytes nobody clears first,
  // then chunks for whatever still comes; the reading stops at what really
  // arrives.
  const uint32_t length = stream.Length();
  const size_t expected = length > start ? length - start : 0;
  std::unique_ptr<char[]> first(expected ? new char[expected] : nullptr);
  const size_t got = expected ? stream.ReadBytes(first.get(), static_cast<uint32_t>(expected)) : 0;
  std::string more;
  if (got == expected) {
    // Not cleared either: the read that finds the end writes none of it.
    // That read goes to a small buffer first: a file that did not grow
    // meanwhile needs no large one.
    char probe[512];
    if (const uint32_t n = stream.ReadBytes(probe, sizeof probe)) {
      more.append(probe, n);
      constexpr uint32_t kChunk = 1u << 16;
      const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kChunk);
      while (const uint32_t m = stream.ReadBytes(chunk.get(), kChunk)) more.append(chunk.get(), m);
    }
  }
  std::string joined;
  const char* text = first.get();
  size_t size = got;
  if (!more.empty()) {
    joined.reserve(got + more.size());
    joined.append(first.get(), got).append(more);
    text = joined.data();
    size = joined.size();
  }
  bool refused = false;
  const size_t used = ReadConfigText(out, text, size, bom, &refused);
  stream.MoveTo(start + static_cast<uint32_t>(used));
  return !refused;
}

void WriteConfigText(TStream& stream, const TDBTagHandle& soup) {
  if (soup.IsNull()) return;
  TextWriter writer(stream);
  writer.Write("\xEF\xBB\xBF\r\n", 5);
  writer.WriteChildren(soup.Get(), 0);
}

Zun::PString NormaliseTagName(Zun::PString name) {
  std::string text;
  AppendNormalisedName(text, name.c_str(), name.Length());
  name.Reset();
  return Zun::PString(text.c_str());
}

void ReplaceStringMacro(Zun::AnsiString& text, const char* name, const char* replacement) {
  std::string pattern = "$(";
  pattern += name ? name : "";
  pattern += ')';
  if (!replacement) replacement = "";
  const char* source = text.c_str();
  const size_t length = text.Length();
  Zun::String result;
  bool changed = false;
  size_t i = 0;
  while (i < length) {
    if (i + pattern.size() <= length && EqualsIgnoreCase(source + i, pattern.data(), pattern.size())) {
      result.Append(replacement);
      i += pattern.size();
      changed = true;
    } else {
      result.Append(source[i]);
      ++i;
    }
  }
  if (changed) text = Zun::AnsiString(result);
}
