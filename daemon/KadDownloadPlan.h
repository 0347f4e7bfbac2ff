#pragma once
// Request 74: which of the packages a download-service search offered the
// client should fetch, and in which order. The client hands over, for each
// offered package, the asset that requires it and the KUID it installs;
// this daemon leaves out what it has installed already (and offers that
// name no asset) and puts every package before the packages that require
// it, deepest dependencies first, so that each install finds what it needs
// in place. Packages of the same depth keep the service's order.

#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/containers/KUID.h"

namespace Kad {

struct OfferedPackage {
  KUID requiredBy;
  KUID latestVersion;
  uint32_t size = 0;
};

// The indices of the packages to fetch, in install order.
std::vector<uint32_t> PlanDownloads(const std::vector<OfferedPackage>& offers,
                                    const std::function<bool(const KUID&)>& isInstalled);

}  // namespace Kad
