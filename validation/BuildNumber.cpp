#include "validation/BuildNumber.h"

#include <cmath>
#include <limits>

namespace DAVLib {

namespace {

// A configuration may hold any float: a build past every whole number of
// hundredths is still a build to come, one below all of them (or no number
// at all) lies before every build.
int32_t WholeHundredths(double hundredths) {
  if (std::isnan(hundredths)) return std::numeric_limits<int32_t>::min();
  if (hundredths >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (hundredths <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(hundredths);
}

}  // namespace

float StoredBuild(float assetBuild) { return assetBuild + 0.001f; }

int32_t BuildHundredths(float build) {
  return WholeHundredths(static_cast<double>(build) * 100.0 + static_cast<double>(0.1f));
}

int32_t BuildHundredthsTruncated(float build) { return WholeHundredths(static_cast<double>(build) * 100.0); }

}  // namespace DAVLib
