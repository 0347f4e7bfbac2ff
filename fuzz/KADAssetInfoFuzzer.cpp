// Asset information replies as a daemon might send them: decoding never
// reads past the bytes, and no text comes out longer than the bytes that
// carried it.

#include <cstddef>
#include <cstdint>

#include "assetdb/KADAssetInfo.h"
#include "foundation/files/TBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBuffer in;
  if (size) in.WriteBytes(data, static_cast<uint32_t>(size));
  in.Rewind();
  KADAssetInfo info;
  KADDecodeAssetInfo(in, info);
  for (uint32_t flag = 0; flag < kKADAssetFlagCount; ++flag) (void)info.GetFlag(flag);
  if (info.name.Length() > size || info.keywords.Length() > size || info.groupBText.Length() > size) __builtin_trap();
  return 0;
}
