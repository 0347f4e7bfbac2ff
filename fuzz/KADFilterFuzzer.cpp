// Decodes fuzzed bytes as a search filter, the way the daemon reads a
// client's request, and checks that whatever decodes writes back and
// compares equal to itself.

#include <cstdint>
#include <memory>

#include "assetdb/KADFilterElement.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const KADFilterDecodeResult decoded = KADDecodeFilter(data, static_cast<uint32_t>(size));
  Check((decoded.root != nullptr) != (decoded.error != nullptr));
  if (!decoded.root) return 0;
  Check(decoded.consumed <= size);

  decoded.root->GetValueText();
  Check(decoded.root->Equals(*decoded.root));

  TBuffer out;
  KADWriteFilterElement(decoded.root.get(), out);
  const auto* bytes = static_cast<const uint8_t*>(out.GetBuffer()->Data());
  const KADFilterDecodeResult again = KADDecodeFilter(bytes, static_cast<uint32_t>(out.GetBuffer()->DataLength()));
  Check(again.root != nullptr);
  Check(again.root->Equals(*decoded.root) && decoded.root->Equals(*again.root));
  return 0;
}
