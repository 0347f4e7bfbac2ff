// Fills fuzzed interface texts with a fixed set of arguments of every kind:
// a text from an edited language file must never crash the filler or make it
// print without bound.

#include <cstdint>
#include <string>

#include "validation/MessageText.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), size);
  const Zun::PString filled =
      DAVLib::FillTextArguments(format.c_str(), {"name", -7, 42u, 2.5, 1e300, "", 0, 3.0f, "last"});
  // Each placeholder grows by at most its capped width or an argument's own
  // text; nine arguments bound the growth.
  Check(filled.Length() <= format.size() + 9 * (DAVLib::kMaxPlaceholderWidth + 400));
  return 0;
}
