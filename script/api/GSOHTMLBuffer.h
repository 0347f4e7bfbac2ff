#pragma once
// The script class "HTMLBuffer": a text buffer that scripts fill with HTML.

#include <cstddef>
#include <string>
#include <vector>

#include "script/runtime/GSObject.h"

namespace GSRuntime {
class GSStack;
}

// The growable bytes behind a buffer.
class HTMLBuffer {
 public:
  // No buffer grows beyond this; an append past it is dropped.
  static constexpr size_t kMaxLength = size_t{1} << 30;

  // Grows the capacity to the larger of (length + n) and (n + twice the old
  // capacity), computed in size_t and capped; false (nothing appended) when
  // the result would pass the cap.
  bool Append(const char* bytes, size_t n);
  // Appends with "<", ">" and "&" escaped and CR, CR LF, LF and LF CR each
  // as one "<br>"; a null or empty text changes nothing (the empty flag
  // included).
  void Escape(const char* text, size_t n);
  void Clear();

  size_t Length() const { return m_length; }
  size_t Capacity() const { return m_bytes.size(); }
  bool IsEmpty() const { return m_empty; }
  // The content up to its first NUL.
  std::string Text() const;

 private:
  std::vector<char> m_bytes;
  size_t m_length = 0;
  bool m_empty = true;
};

class GSOHTMLBuffer final : public GSRuntime::GSObject {
 public:
  explicit GSOHTMLBuffer(GSRuntime::GSContext* context);

  HTMLBuffer& Buffer() { return m_buffer; }

  void Clear(GSRuntime::GSStack& stack);
  void IsEmpty(GSRuntime::GSStack& stack);
  void AsString(GSRuntime::GSStack& stack);
  // Leaves the empty flag as it was: scripts test IsEmpty to learn whether
  // anything was escaped in.
  void Print(GSRuntime::GSStack& stack);
  void Escape(GSRuntime::GSStack& stack);

 private:
  HTMLBuffer m_buffer;
};

void AddHTMLBufferNatives();
