#include "validation/BuildNumber.h"

namespace DAVLib {

float StoredBuild(float assetBuild) { return assetBuild + 0.001f; }

int32_t BuildHundredths(float build) {
  return static_cast<int32_t>(static_cast<double>(build) * 100.0 + static_cast<double>(0.1f));
}

int32_t BuildHundredthsTruncated(float build) { return static_cast<int32_t>(static_cast<double>(build) * 100.0); }

}  // namespace DAVLib
