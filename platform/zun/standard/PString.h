#pragma once
// Interned, reference-counted strings. A handle is one pointer to an entry of
// the process-wide string cache, or null for the empty text. The same text
// always gives the same entry while any reference to it is held, so equal
// handles mean equal text and comparison is one pointer compare.
//
// A holder copying or dropping a reference changes the count with one atomic
// step; only interning and the last release take the cache's lock, so the
// entry is gone before another thread can find it again. The last release
// deletes the entry at once (CollectGarbage only gives spare table room back).
// The cache itself is made on first use and never destroyed, so handles held
// by static objects may be released at any point of process exit.

#include <cstdarg>
#include <cstddef>
#include <atomic>
#include <cstdint>

namespace Zun {

// One cache entry. Length and text never change while the entry lives; the
// reference count belongs to the cache (read it with PStringCache::RefCount).
struct PStringEntry {
  uint32_t length;
  std::atomic<uint32_t> refCount;
  uint32_t hash;
  PStringEntry* next;
  // The NUL-terminated text follows the entry.
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
};

class PString;

// Raw operations on entries. Functions returning an entry hand the caller one
// reference; a null entry stands for the empty text wherever one is taken.
class PStringCache {
 public:
  // Interns text (null gives null); the second form takes at most maxChars
  // characters (fewer when a NUL comes first).
  static PStringEntry* Create(const char* text);
  static PStringEntry* Create(const char* text, size_t maxChars);
  static void AddRef(PStringEntry* entry);
  static void Release(PStringEntry* entry);

  static uint32_t Length(const PStringEntry* entry) { return entry ? entry->length : 0; }
  static const char* Text(const PStringEntry* entry) { return entry ? entry->Text() : ""; }

  // New entries: ASCII lower/upper case, text inserted before pos (pos past
  // the end appends), up to count characters removed at pos. The given entry
  // is not changed.
  static PStringEntry* ToLower(const PStringEntry* entry);
  static PStringEntry* ToUpper(const PStringEntry* entry);
  static PStringEntry* Insert(const PStringEntry* entry, size_t pos, const char* text);
  static PStringEntry* Delete(const PStringEntry* entry, size_t pos, size_t count);

  // Handle forms of the same.
  static PString ToLower(const PString& text);
  static PString ToUpper(const PString& text);

  // Position of needle in the entry's text at or after start; -1 when absent.
  static int Find(const PStringEntry* entry, const char* needle, size_t start = 0);

  // Probes for tests and diagnostics.
  static uint32_t RefCount(const PStringEntry* entry);
  static size_t EntryCount();

  // Gives unused table room back; entries themselves go with their last release.
  static void CollectGarbage();
};

// The counted handle. Copying takes a reference, destruction drops it.
class PString {
 public:
  PString() noexcept = default;
  explicit PString(const char* text) : m_entry(PStringCache::Create(text)) {}
  PString(const char* text, size_t maxChars) : m_entry(PStringCache::Create(text, maxChars)) {}
  PString(const PString& other) : m_entry(other.m_entry) { PStringCache::AddRef(m_entry); }
  PString(PString&& other) noexcept : m_entry(other.m_entry) { other.m_entry = nullptr; }
  ~PString() { PStringCache::Release(m_entry); }
  PString& operator=(const PString& other);
  PString& operator=(PString&& other) noexcept;

  // Takes over the caller's reference to entry.
  static PString Adopt(PStringEntry* entry) noexcept;
  // Takes a new reference to entry.
  static PString Share(PStringEntry* entry);

  PStringEntry* Entry() const { return m_entry; }
  // Gives the reference to the caller and leaves this handle null.
  PStringEntry* Detach() noexcept;
  void Reset();
  PString& Assign(const char* text);

  const char* c_str() const { return PStringCache::Text(m_entry); }
  uint32_t Length() const { return PStringCache::Length(m_entry); }
  bool IsNull() const { return m_entry == nullptr; }
  bool IsEmpty() const { return Length() == 0; }

  // Makes this handle the interned formatted text ("C" locale).
  PString& Setf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  PString& SetfV(const char* format, va_list args);

  PString ToLower() const { return PStringCache::ToLower(*this); }
  PString ToUpper() const { return PStringCache::ToUpper(*this); }
  bool EqualsIgnoreCase(const PString& other) const;
  int Find(const char* needle, size_t start = 0) const { return PStringCache::Find(m_entry, needle, start); }

  // Identity: the same interned entry.
  friend bool operator==(const PString& a, const PString& b) { return a.m_entry == b.m_entry; }
  friend bool operator!=(const PString& a, const PString& b) { return a.m_entry != b.m_entry; }
  // Byte order of the texts, so ordered containers do not depend on addresses.
  friend bool operator<(const PString& a, const PString& b);

 private:
  PStringEntry* m_entry = nullptr;
};

}  // namespace Zun
