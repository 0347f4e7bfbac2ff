/*
 * Gives scripts a byte buffer that grows as HTML is added to it. A script call reaches a
 * GSOHTMLBuffer method, which reads its string parameter from the stack and hands the bytes to the
 * HTMLBuffer it owns. Raw and escaped text both end up in HTMLBuffer::Append, where growth and the
 * length cap are decided.
 */
#include "script/api/GSOHTMLBuffer.h"

#include <algorithm>
#include <cstring>

#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSNativeFunction.h"

bool HTMLBuffer::Append(const char* bytes, size_t n) {
  if (n == 0) return true;
  // Subtracting from the cap, which m_length never passes, avoids the overflow that m_length + n
  // could have for a huge n.
  if (n > kMaxLength - m_length) return false;
  if (m_length + n > m_bytes.size()) {
    // Comparing with half the room left keeps the doubled size from passing the cap. With 5 bytes
    // held in a capacity of 5, adding 4 gives 4 + 2 * 5 = 14, so the next 5 bytes need no new
    // allocation.
    const size_t doubled = m_bytes.size() > (kMaxLength - n) / 2 ? kMaxLength : n + 2 * m_bytes.size();
    m_bytes.resize(std::max(m_length + n, std::min(doubled, kMaxLength)));
  }
  std::memcpy(m_bytes.data() + m_length, bytes, n);
  m_length += n;
  return true;
}

void HTMLBuffer::Escape(const char* text, size_t n) {
  if (!text || n == 0) return;
  m_empty = false;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    switch (c) {
      case '<':
        Append("&lt;", 4);
        break;
      case '>':
        Append("&gt;", 4);
        break;
      case '&':
        Append("&amp;", 5);
        break;
      case '\r':
      case '\n':
        Append("<br>", 4);
        // Skips the second half of a CR LF or LF CR pair. CR LF LF thus gives two breaks: the pair
        // is one, the last LF another.
        if (i + 1 < n && text[i + 1] == (c == '\r' ? '\n' : '\r')) ++i;
        break;
      default:
        Append(&c, 1);
    }
  }
}

void HTMLBuffer::Clear() {
  // The vector keeps its size, so a refilled buffer reuses the storage.
  m_length = 0;
  m_empty = true;
}

std::string HTMLBuffer::Text() const {
  // A buffer never filled may have a null data pointer, which memchr must not get; the test above
  // sees to that.
  if (m_length == 0) return {};
  const char* begin = m_bytes.data();
  const char* nul = static_cast<const char*>(std::memchr(begin, 0, m_length));
  return std::string(begin, nul ? static_cast<size_t>(nul - begin) : m_length);
}

GSOHTMLBuffer::GSOHTMLBuffer(GSRuntime::GSContext* context) {
  BindToNativeScriptClass(*this, NativeScriptClass::kHTMLBuffer, context);
}

void GSOHTMLBuffer::Clear(GSRuntime::GSStack&) { m_buffer.Clear(); }

void GSOHTMLBuffer::IsEmpty(GSRuntime::GSStack& stack) { stack.PushInt(m_buffer.IsEmpty() ? 1 : 0); }

void GSOHTMLBuffer::AsString(GSRuntime::GSStack& stack) {
  PushScriptString(ScriptContext(), stack, m_buffer.Text().c_str());
}

void GSOHTMLBuffer::Print(GSRuntime::GSStack& stack) {
  std::string text;
  if (!GSRuntime::GetNativeParamString(stack, 1, text, true)) return;
  m_buffer.Append(text.data(), text.size());
}

void GSOHTMLBuffer::Escape(GSRuntime::GSStack& stack) {
  std::string text;
  if (!GSRuntime::GetNativeParamString(stack, 1, text, true)) return;
  m_buffer.Escape(text.data(), text.size());
}

namespace {

// "$HTMLBuffer@HTMLBufferStatic::Construct()"
void Construct(GSRuntime::GSContext* context, GSRuntime::GSStack& stack) {
  PushScriptObject(stack, KeepIfBound(new GSOHTMLBuffer(context)));
}

}  // namespace

void AddHTMLBufferNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOHTMLBuffer>;
  BindApiNative<Node>("HTMLBuffer", "$void@HTMLBuffer::Clear()", &GSOHTMLBuffer::Clear);
  BindApiNative<Node>("HTMLBuffer", "$bool@HTMLBuffer::IsEmpty()", &GSOHTMLBuffer::IsEmpty);
  BindApiNative<Node>("HTMLBuffer", "$string@HTMLBuffer::AsString()", &GSOHTMLBuffer::AsString);
  BindApiNative<Node>("HTMLBuffer", "$void@HTMLBuffer::Print(string)", &GSOHTMLBuffer::Print);
  BindApiNative<Node>("HTMLBuffer", "$void@HTMLBuffer::Escape(string)", &GSOHTMLBuffer::Escape);
  BindApiNative<GSRuntime::GSCNativeFunction>("HTMLBufferStatic", "$HTMLBuffer@HTMLBufferStatic::Construct()",
                                              &Construct);
}
