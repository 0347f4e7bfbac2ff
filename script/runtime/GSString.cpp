#include "script/runtime/GSString.h"

#include <algorithm>
#include <utility>

#include "platform/zun/standard/PString.h"
#include "script/runtime/GSContext.h"

namespace GSRuntime {

namespace {
thread_local uint64_t t_made = 0;
thread_local uint64_t t_joinsGivenNewStorage = 0;

// The storage of the largest string of this thread that went since a join
// last took it. Smaller strings are the heap's own business; much larger
// ones are not kept from the system.
constexpr size_t kSpareMinimum = 4096;
constexpr size_t kSpareMaximum = size_t{16} << 20;
// Strings a static object holds can go after the thread's own objects, the
// spare among them: they then give their storage back to the heap.
thread_local bool t_spareGone = false;
struct Spare {
  std::string text;
  ~Spare() { t_spareGone = true; }
};
thread_local Spare t_spare;
}  // namespace

void GSString::TakeSpareStorage(std::string& text, size_t room) {
  text.clear();
  if (t_spareGone || t_spare.text.capacity() < room) return;
  text.swap(t_spare.text);
  std::string().swap(t_spare.text);
}

uint64_t GSString::Made() { return t_made; }
uint64_t GSString::JoinsGivenNewStorage() { return t_joinsGivenNewStorage; }
void GSString::CountJoinGivenNewStorage() { ++t_joinsGivenNewStorage; }

void GSString::Init(GSContext* context) {
  ++t_made;
  m_instance.owner = this;
  m_instance.data.Attach(&m_instance, m_words, 1);
  m_instance.data[0] = Slot{};
  if (context) context->Tracked().Register(m_instance);
  Account();
}

void GSString::Account() {
  GSContext* context = m_instance.TrackingContext();
  if (!context) return;
  context->liveBytes += text.size() - m_counted;
  m_counted = text.size();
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

GSString::~GSString() {
  if (GSContext* context = m_instance.TrackingContext()) context->liveBytes -= m_counted;
  const size_t room = text.capacity();
  if (room < kSpareMinimum || room > kSpareMaximum || t_spareGone || room <= t_spare.text.capacity()) return;
  text.clear();
  t_spare.text.swap(text);
}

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
