#include "daemon/KadDownloadPlan.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace Kad {

namespace {

// Dependency chains longer than this are cut: a service asked for five
// levels answers no deeper, and a loop among the offers must still end.
constexpr uint32_t kMaxDepth = 64;

using KUIDKey = std::tuple<int32_t, int32_t, int32_t>;

KUIDKey Key(const KUID& k) { return {k.user, k.content, k.version}; }

}  // namespace

std::vector<uint32_t> PlanDownloads(const std::vector<OfferedPackage>& offers,
                                    const std::function<bool(const KUID&)>& isInstalled) {
  // Depth of an offer: 0 for what nothing offered requires, else one more
  // than the deepest offer whose KUID requires it. Raised level by level.
  std::vector<uint32_t> depth(offers.size(), 0);
  for (uint32_t round = 0; round < kMaxDepth; ++round) {
    std::map<KUIDKey, uint32_t> deepest;
    for (size_t i = 0; i < offers.size(); ++i) {
      const auto [it, fresh] = deepest.emplace(Key(offers[i].latestVersion), depth[i]);
      if (!fresh) it->second = std::max(it->second, depth[i]);
    }
    bool raised = false;
    for (size_t i = 0; i < offers.size(); ++i) {
      const OfferedPackage& offer = offers[i];
      if (offer.requiredBy.IsNull() || offer.requiredBy == offer.latestVersion) continue;
      const auto parent = deepest.find(Key(offer.requiredBy));
      if (parent == deepest.end()) continue;
      const uint32_t wanted = std::min(parent->second + 1, kMaxDepth);
      if (wanted > depth[i]) {
        depth[i] = wanted;
        raised = true;
      }
    }
    if (!raised) break;
  }
  std::vector<uint32_t> plan;
  for (uint32_t i = 0; i < offers.size(); ++i) {
    if (offers[i].latestVersion.IsNull() || isInstalled(offers[i].latestVersion)) continue;
    plan.push_back(i);
  }
  std::stable_sort(plan.begin(), plan.end(), [&depth](uint32_t a, uint32_t b) { return depth[a] > depth[b]; });
  return plan;
}

}  // namespace Kad
