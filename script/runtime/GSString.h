#pragma once
// A script string: a native object that is its own script instance, so a
// reference to it works like a reference to any class instance.

#include <cstdint>
#include <string>

#include "script/runtime/GSObject.h"
#include "script/runtime/GSScriptInstance.h"

namespace Zun {
class PString;
}

namespace GSRuntime {

class GSString : public GSObjectReference {
 public:
  // Each registers the string as a tracked object of the context (when one
  // is given). The reference count starts at 1.
  explicit GSString(GSContext* context);
  GSString(GSContext* context, const char* text);
  GSString(GSContext* context, std::string text);
  GSString(GSContext* context, const Zun::PString& text);
  // A null string copies as empty.
  GSString(GSContext* context, const GSString* other);
  ~GSString() override;

  // Strings this thread has made so far, for tests that count the work of
  // a run.
  static uint64_t Made();
  // Gives text the storage a large string of this thread left when it went,
  // when that holds room bytes: a string rebuilt each turn (s = s + ...)
  // then takes the storage of the one it replaced the turn before, and the
  // heap is not grown and trimmed again for every turn. Text is left empty.
  static void TakeSpareStorage(std::string& text, size_t room);
  // Joins of this thread so far whose result needed new storage from the
  // heap, for tests that count the work of a run.
  static uint64_t JoinsGivenNewStorage();
  static void CountJoinGivenNewStorage();

  uint64_t Reference() const { return ReferenceTo(m_instance.data.data()); }
  GSScriptInstance& Instance() { return m_instance; }

  // Bytes max(a, 0) up to b into target (when not null); b < 0 or beyond the
  // length means the length; false when b < max(a, 0).
  bool Slice(int32_t a, int32_t b, GSString* target) const;
  // The text becomes its first max(a, 0) bytes, the source's text and its
  // bytes from b on; the same bounds as Slice.
  bool ReplaceSlice(int32_t a, int32_t b, const GSString* source);

  std::string text;

  // Brings the bytes its context counts for the string up to its text's
  // length, after the text was changed in place.
  void Account();

 private:
  void Init(GSContext* context);

  uint64_t m_counted = 0;

  GSScriptInstance m_instance;
  Slot m_words[2];
};

// The string a reference designates; null for null or a non-string.
inline GSString* StringOf(uint64_t reference) {
  if (!reference) return nullptr;
  GSObjectReference* owner = InstanceOf(reference)->owner;
  return owner && owner->ReferenceType() == kReferenceString ? static_cast<GSString*>(owner) : nullptr;
}

}  // namespace GSRuntime
