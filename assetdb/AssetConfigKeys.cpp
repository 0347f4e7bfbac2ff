#include "assetdb/AssetConfigKeys.h"

const AssetConfigKeys& GetAssetConfigKeys() {
  // Never destroyed: static objects may still look keys up during exit.
  static const AssetConfigKeys* keys = new AssetConfigKeys;
  return *keys;
}
