#include "assetdb/KADAssetInfo.h"

#include "foundation/files/TStream.h"

namespace {

// Flag n lives in byte n / 8 for flags 0-15, byte 2 for 16-17, byte 3 for
// 18-20.
void FlagPosition(uint32_t flag, uint32_t& byte, uint32_t& bit) {
  if (flag < 16) {
    byte = flag / 8;
    bit = flag % 8;
  } else if (flag < 18) {
    byte = 2;
    bit = flag - 16;
  } else {
    byte = 3;
    bit = flag - 18;
  }
}

void ReadFlag(TStream& stream, KADAssetInfo& info, uint32_t flag) {
  bool value = false;
  // A missing byte keeps the default of the flag.
  stream.ReadBool(value, info.GetFlag(flag));
  info.SetFlag(flag, value);
}

}  // namespace

KADAssetInfo::KADAssetInfo() = default;

bool KADAssetInfo::GetFlag(uint32_t flag) const {
  if (flag >= kKADAssetFlagCount) return false;
  uint32_t byte = 0, bit = 0;
  FlagPosition(flag, byte, bit);
  return (flagBytes[byte] >> bit & 1u) != 0;
}

void KADAssetInfo::SetFlag(uint32_t flag, bool value) {
  if (flag >= kKADAssetFlagCount) return;
  uint32_t byte = 0, bit = 0;
  FlagPosition(flag, byte, bit);
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  flagBytes[byte] = static_cast<uint8_t>(value ? flagBytes[byte] | mask : flagBytes[byte] & ~mask);
}

bool KADDecodeAssetInfo(TStream& stream, KADAssetInfo& info) {
  stream.ReadKUID(info.kuid);
  stream.ReadString(info.name);
  stream.ReadString(info.categoryRegion);
  stream.ReadString(info.keywords);
  for (uint32_t flag = 0; flag < 18; ++flag) ReadFlag(stream, info, flag);
  stream.ReadU32(info.groupANumber, info.groupANumber);
  stream.ReadPString(info.groupACode);
  stream.ReadString(info.groupAText);
  stream.ReadU32(info.groupBNumber, info.groupBNumber);
  stream.ReadPString(info.groupBCode);
  stream.ReadString(info.groupBText);
  for (uint32_t flag = 18; flag < 21; ++flag) ReadFlag(stream, info, flag);
  uint32_t small = 0;
  stream.ReadU32(small, info.smallValue);
  info.smallValue = static_cast<uint8_t>(small);
  stream.ReadF32(info.build, info.build);
  stream.ReadInt64(info.firstValue, info.firstValue);
  stream.ReadInt64(info.secondValue, info.secondValue);
  stream.ReadKUID(info.secondKuid);
  stream.ReadBool(info.finalFlag, info.finalFlag);
  return true;
}
