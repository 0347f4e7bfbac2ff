#pragma once
// Build numbers as the checks compare them. An asset's "korvex-build" is a
// float; the container keeps it plus 0.001 (in float) so that a build written
// as 2.7 never truncates to 269, and comparisons use whole hundredths. The
// exact float/double steps matter at the thresholds (2.7, 2.9, 3.4 ...), so
// every comparison goes through these helpers. Hundredths beyond the range
// of int32 stop at its ends; no number at all counts as the lowest.

#include <cstdint>

namespace DAVLib {

// The build assumed when a configuration has no "korvex-build".
inline constexpr float kDefaultAssetBuild = 1.3f;

// The build the container stores for an asset build: build + 0.001, in float.
float StoredBuild(float assetBuild);

// (int)(build × 100.0 + 0.1), in double, with the single-precision 0.1
// widened (0.10000000149011612), truncated toward zero.
int32_t BuildHundredths(float build);

// (int)(build × 100), in double, without the 0.1: the upgrade gate and the
// "track" kind mapping use this form.
int32_t BuildHundredthsTruncated(float build);

}  // namespace DAVLib
