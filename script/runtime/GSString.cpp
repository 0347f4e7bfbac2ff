#include "script/runtime/GSString.h"

#include <algorithm>
#include <utility>

#include "platform/zun/standard/PString.h"
#include "script/runtime/GSContext.h"

namespace GSRuntime {

namespace {
thread_local uint64_t t_made = 0;
}  // namespace

uint64_t GSString::Made() { return t_made; }

void GSString::Init(GSContext* context) {
  ++t_made;
  m_instance.owner = this;
  m_instance.data.Attach(&m_instance, m_words, 1);
  m_instance.data[0] = Slot{};
  if (context) context->Tracked().Register(m_instance);
}

GSString::GSString(GSContext* context) : GSObjectReference(kReferenceString) { Init(context); }
GSString::GSString(GSContext* context, const char* value) : GSObjectReference(kReferenceString), text(value ? value : "") {
  Init(context);
}
GSString::GSString(GSContext* context, std::string value) : GSObjectReference(kReferenceString), text(std::move(value)) {
  Init(context);
}
GSString::GSString(GSContext* context, const Zun::PString& value)
    : GSObjectReference(kReferenceString), text(value.c_str()) {
  Init(context);
}
GSString::GSString(GSContext* context, const GSString* other)
    : GSObjectReference(kReferenceString), text(other ? other->text : std::string()) {
  Init(context);
}

GSString::~GSString() = default;

namespace {

// The range of a slice: false when it is empty backwards.
bool SliceRange(size_t length, int32_t a, int32_t b, size_t& from, size_t& to) {
  const int64_t end = b < 0 || uint64_t(b) > length ? int64_t(length) : b;
  const int64_t start = std::max<int32_t>(a, 0);
  if (end < start) return false;
  from = static_cast<size_t>(start);
  to = static_cast<size_t>(end);
  return true;
}

}  // namespace

bool GSString::Slice(int32_t a, int32_t b, GSString* target) const {
  size_t from = 0, to = 0;
  if (!SliceRange(text.size(), a, b, from, to)) return false;
  if (target) target->text.assign(text, from, to - from);
  return true;
}

bool GSString::ReplaceSlice(int32_t a, int32_t b, const GSString* source) {
  size_t from = 0, to = 0;
  if (!SliceRange(text.size(), a, b, from, to)) return false;
  text.replace(from, to - from, source ? source->text : std::string());
  return true;
}

}  // namespace GSRuntime
