// Scans fuzzed bytes as a texture description the way the asset checks
// read one: whatever the lines hold (no line end, NULs, bytes of 0x80 and
// more, endless lines), the image names come out without line ends or
// NULs and no longer than the input, and the first "Primary=" value is
// kept exactly when one was seen.

#include <cstdint>
#include <string>

#include "validation/TextureDescription.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void CheckValue(const std::string& value, size_t size) {
  Check(value.size() <= size);
  Check(value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DAVLib::TextureDescriptionScan scan;
  DAVLib::ScanTextureDescriptionText(reinterpret_cast<const char*>(data), size, scan);
  CheckValue(scan.firstPrimary, size);
  CheckValue(scan.primary, size);
  CheckValue(scan.alpha, size);
  Check(scan.primaryFound || (scan.firstPrimary.empty() && scan.primary.empty()));
  bool high = false;
  for (size_t i = 0; i < size; ++i) high = high || data[i] >= 0x80;
  Check(!scan.nonAnsi || high);
  return 0;
}
