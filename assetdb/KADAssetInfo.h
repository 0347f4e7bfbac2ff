#pragma once
// What the daemon knows about one asset: the reply of the asset information
// request, decoded field by field, and the single questions answered from it.
//
// Reply layout (little-endian; String = u32 byte count + bytes):
//   KUID; String name; String category-region; String keywords;
//   18 bools (status flags 0-17);
//   group A: u32 number, String code, String text (category-era);
//   group B: u32 number, String code, String text (category text);
//   3 bools (status flags 18-20); u32 small value (its low byte kept);
//   f32 build; u64; u64; KUID second; bool final flag.
// The layout is the same whatever field mask was asked for.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

class TStream;

// Status flags with a known meaning.
enum KADAssetFlag : uint32_t {
  kKADAssetFaulty = 0,
  kKADAssetLocallyModified = 2,
  kKADAssetInstalled = 3,
  kKADAssetBuiltIn = 4,
  kKADAssetDownloadServiceItem = 5,
  kKADAssetOnDownloadService = 6,
  kKADAssetArchived = 7,
  kKADAssetOpenForEdit = 8,
  kKADAssetMissingDependencies = 11,
  kKADAssetFlagCount = 21,
};

// Field masks of the request.
enum KADAssetInfoMask : uint32_t {
  kKADAssetInfoBuiltIn = 0,
  kKADAssetInfoName = 1,
  kKADAssetInfoCategories = 4,
  kKADAssetInfoStatus = 8,
  kKADAssetInfoAll = 0xFFFFFFFFu,
};

struct KADAssetInfo {
  // Faulty and nothing else: an asset nobody vouched for.
  KADAssetInfo();

  bool GetFlag(uint32_t flag) const;
  void SetFlag(uint32_t flag, bool value);

  KUID kuid;
  Zun::String name;
  Zun::String categoryRegion;
  Zun::String keywords;
  // Flags 0-7, 8-15, 16-17 (bits 0-1) and 18-20 (bits 0-2 of the last).
  uint8_t flagBytes[4] = {1, 0, 0, 0};
  uint32_t groupANumber = 0;
  Zun::PString groupACode;
  Zun::String groupAText;  // the category-era text
  uint32_t groupBNumber = 0xFFFFFFFFu;
  Zun::PString groupBCode;
  Zun::String groupBText;  // the category text the status listing shows
  uint8_t smallValue = 255;
  float build = 0.0f;
  uint64_t firstValue = 0;
  uint64_t secondValue = 0;
  KUID secondKuid;
  bool finalFlag = false;
};

// Decodes the reply into info, which should be fresh: a stream that ends
// early leaves every later field at its default and the stream's error set.
// Always true, as callers judge the result by the stream and the KUID.
bool KADDecodeAssetInfo(TStream& stream, KADAssetInfo& info);
