/*
 * Interns texts in a hash table so that equal texts share one counted entry, and implements the
 * handle that holds a reference to such an entry. Creating, case changes, edits and formatting all
 * end in Intern, which finds or adds the entry under its stripe's lock and returns it with one
 * reference for the caller. Release drops references without the lock until one is left, then
 * takes the lock to unlink and free the entry. Handle methods pair each reference they gain with
 * one Release, or pass it on through Adopt and Detach.
 */
#include "platform/zun/standard/PString.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

// The table is split into stripes, each with its own lock and chained
// buckets, so threads interning different texts rarely meet. An entry lives
// in the stripe its hash names. Its count only goes from 0 to 1 (interning)
// and from 1 to 0 (the last release) under that stripe's lock; a holder of a
// reference moves it between other values without the lock.
constexpr unsigned kStripeBits = 4;
constexpr unsigned kStripes = 1u << kStripeBits;
constexpr size_t kMinBuckets = 64;

uint32_t HashText(const char* text, size_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < length; ++i) {
    h ^= static_cast<uint8_t>(text[i]);
    h *= 16777619u;
  }
  return h;
}

struct Stripe {
  std::mutex lock;
  PStringEntry** buckets = nullptr;
  size_t bucketCount = 0;
  size_t count = 0;

  // The low bits chose the stripe and are the same for all its entries, so they are shifted out;
  // otherwise most buckets would stay empty. The mask needs bucketCount to be a power of two. Hash
  // 0x1234 goes to stripe 4 and, with 64 buckets, to 0x123 & 63 = 35.
  size_t BucketOf(uint32_t hash) const { return (hash >> kStripeBits) & (bucketCount - 1); }

  void Rehash(size_t newCount) {
    auto** fresh = static_cast<PStringEntry**>(std::calloc(newCount, sizeof(PStringEntry*)));
    if (!fresh) return;  // keep the old table; chains just grow longer
    for (size_t b = 0; b < bucketCount; ++b) {
      PStringEntry* e = buckets[b];
      while (e) {
        // Saved first, because relinking the entry into the new chain overwrites next.
        PStringEntry* next = e->next;
        // BucketOf would still use the old bucketCount here, so the index is worked out from
        // newCount.
        const size_t nb = (e->hash >> kStripeBits) & (newCount - 1);
        e->next = fresh[nb];
        fresh[nb] = e;
        e = next;
      }
    }
    std::free(buckets);
    buckets = fresh;
    bucketCount = newCount;
  }
};

struct Cache {
  Stripe stripes[kStripes];
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: static handles release into it at exit
  return *cache;
}

Stripe& StripeOf(uint32_t hash) { return TheCache().stripes[hash & (kStripes - 1)]; }

PStringEntry* Intern(const char* text, size_t length) {
  // Keeps the length within the entry's 32-bit field.
  if (length > 0xFFFFFFFEu) length = 0xFFFFFFFEu;
  const uint32_t hash = HashText(text, length);
  Stripe& s = StripeOf(hash);
  std::lock_guard<std::mutex> guard(s.lock);
  // A stripe gets its buckets when the first text reaches it; BucketOf needs a nonzero count.
  if (!s.buckets) s.Rehash(kMinBuckets);
  for (PStringEntry* e = s.buckets[s.BucketOf(hash)]; e; e = e->next) {
    if (e->hash == hash && e->length == length && std::memcmp(e->Text(), text, length) == 0) {
      // Raised while the stripe is locked, so a concurrent last release sees the new reference and
      // leaves the entry in the table. The lock gives the ordering, so relaxed is enough.
      e->refCount.fetch_add(1, std::memory_order_relaxed);
      return e;
    }
  }
  // One block holds the entry, the text and its NUL, with the text directly behind the entry,
  // where Text() looks for it.
  auto* e = static_cast<PStringEntry*>(Alloc::New(sizeof(PStringEntry) + length + 1));
  e->length = static_cast<uint32_t>(length);
  new (&e->refCount) std::atomic<uint32_t>(1);
  e->hash = hash;
  char* dest = reinterpret_cast<char*>(e + 1);
  std::memcpy(dest, text, length);
  dest[length] = '\0';
  // Grows before the bucket index is taken, since a rehash changes it. The 65th entry of a stripe
  // finds 64 in 64 buckets and doubles the table to 128.
  if (s.count >= s.bucketCount) s.Rehash(s.bucketCount * 2);
  const size_t b = s.BucketOf(hash);
  e->next = s.buckets[b];
  s.buckets[b] = e;
  ++s.count;
  return e;
}

PStringEntry* InternString(const String& text) { return Intern(text.c_str(), text.Length()); }

}  // namespace

PStringEntry* PStringCache::Create(const char* text) {
  return text ? Intern(text, std::strlen(text)) : nullptr;
}

PStringEntry* PStringCache::Create(const char* text, size_t maxChars) {
  if (!text) return nullptr;
  // The search stops at maxChars, so a text that long needs no terminator.
  const void* nul = std::memchr(text, '\0', maxChars);
  const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : maxChars;
  return Intern(text, length);
}

void PStringCache::AddRef(PStringEntry* entry) {
  // The caller holds a reference, so the count is at least 1 and cannot
  // reach 0 meanwhile.
  if (entry) entry->refCount.fetch_add(1, std::memory_order_relaxed);
}

void PStringCache::Release(PStringEntry* entry) {
  if (!entry) return;
  // Above 1 the entry stays whoever else releases or interns it meanwhile.
  uint32_t count = entry->refCount.load(std::memory_order_relaxed);
  // A failed exchange reloads count, so the loop tests the fresh value and never takes the count
  // from 1 to 0 outside the lock. Release order makes this holder's earlier work visible to
  // whichever thread frees the entry.
  while (count > 1) {
    if (entry->refCount.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                              std::memory_order_relaxed))
      return;
  }
  Stripe& s = StripeOf(entry->hash);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Interning may have taken a new reference before the lock was ours.
    const uint32_t before = entry->refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) std::abort();  // released more often than referenced
    if (before != 1) return;
    // Walking the links rather than the entries lets the first entry of a chain be removed like
    // any other.
    PStringEntry** link = &s.buckets[s.BucketOf(entry->hash)];
    while (*link != entry) link = &(*link)->next;
    *link = entry->next;
    --s.count;
  }
  // The entry is out of the table and has no references, so it can be freed after the stripe is
  // unlocked.
  Alloc::Delete(entry);
}

PStringEntry* PStringCache::ToLower(const PStringEntry* entry) {
  String text(Text(entry), Length(entry));
  text.ToLower();
  // If the case change altered nothing, this finds the given entry again and returns it with one
  // more reference.
  return InternString(text);
}

PStringEntry* PStringCache::ToUpper(const PStringEntry* entry) {
  String text(Text(entry), Length(entry));
  text.ToUpper();
  return InternString(text);
}

PStringEntry* PStringCache::Insert(const PStringEntry* entry, size_t pos, const char* text) {
  String result(Text(entry), Length(entry));
  result.Insert(pos, text);
  return InternString(result);
}

PStringEntry* PStringCache::Delete(const PStringEntry* entry, size_t pos, size_t count) {
  String result(Text(entry), Length(entry));
  result.Erase(pos, count);
  return InternString(result);
}

// The raw form already hands over a reference, so it is adopted; Share would add a second one that
// nobody drops.
PString PStringCache::ToLower(const PString& text) { return PString::Adopt(ToLower(text.Entry())); }

PString PStringCache::ToUpper(const PString& text) { return PString::Adopt(ToUpper(text.Entry())); }

int PStringCache::Find(const PStringEntry* entry, const char* needle, size_t start) {
  // A start equal to the length is allowed: the search then sees just the terminator, where an
  // empty needle still matches.
  if (!needle || start > Length(entry)) return -1;
  const char* text = Text(entry);
  const char* hit = std::strstr(text + start, needle);
  return hit ? static_cast<int>(hit - text) : -1;
}

uint32_t PStringCache::RefCount(const PStringEntry* entry) {
  return entry ? entry->refCount.load(std::memory_order_acquire) : 0;
}

size_t PStringCache::EntryCount() {
  size_t total = 0;
  // Stripes are locked one after another, so the total is not a single moment's count while other
  // threads intern or release.
  for (Stripe& s : TheCache().stripes) {
    std::lock_guard<std::mutex> guard(s.lock);
    total += s.count;
  }
  return total;
}

void PStringCache::CollectGarbage() {
  for (Stripe& s : TheCache().stripes) {
    std::lock_guard<std::mutex> guard(s.lock);
    size_t wanted = s.bucketCount;
    while (wanted > kMinBuckets && s.count * 4 < wanted) wanted /= 2;
    if (wanted != s.bucketCount) s.Rehash(wanted);
  }
}

PString& PString::operator=(const PString& other) {
  PStringCache::AddRef(other.m_entry);  // first, so self-assignment is safe
  PStringCache::Release(m_entry);
  m_entry = other.m_entry;
  return *this;
}

PString& PString::operator=(PString&& other) noexcept {
  // Moving a handle onto itself would otherwise release its entry and then leave it null.
  if (this != &other) {
    PStringCache::Release(m_entry);
    m_entry = other.m_entry;
    other.m_entry = nullptr;
  }
  return *this;
}

PString PString::Adopt(PStringEntry* entry) noexcept {
  PString s;
  s.m_entry = entry;
  return s;
}

PString PString::Share(PStringEntry* entry) {
  PStringCache::AddRef(entry);
  return Adopt(entry);
}

PStringEntry* PString::Detach() noexcept {
  PStringEntry* e = m_entry;
  m_entry = nullptr;
  return e;
}

void PString::Reset() {
  PStringCache::Release(m_entry);
  m_entry = nullptr;
}

PString& PString::Assign(const char* text) {
  // Interned before the old entry is released, because text may point into that entry.
  PStringEntry* fresh = PStringCache::Create(text);
  PStringCache::Release(m_entry);
  m_entry = fresh;
  return *this;
}

PString& PString::Setf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetfV(format, args);
  va_end(args);
  return *this;
}

PString& PString::SetfV(const char* format, va_list args) {
  String text;
  text.AppendFormatV(format, args);  // arguments may be this handle's own text
  PStringEntry* fresh = InternString(text);
  PStringCache::Release(m_entry);
  m_entry = fresh;
  return *this;
}

bool PString::EqualsIgnoreCase(const PString& other) const {
  // The same entry settles it at once, and unequal lengths rule a match out before the texts are
  // compared.
  return m_entry == other.m_entry ||
         (Length() == other.Length() && CompareNoCase(c_str(), other.c_str()) == 0);
}

bool operator<(const PString& a, const PString& b) {
  return a.m_entry != b.m_entry && std::strcmp(a.c_str(), b.c_str()) < 0;
}

}  // namespace Zun
