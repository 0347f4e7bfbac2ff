#include "daemon/KadSearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "assetdb/CategoryClass.h"
#include "assetdb/KADFilterElement.h"
#include "daemon/KadOperations.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

struct KuidLess {
  bool operator()(const KUID& a, const KUID& b) const {
    if (a.user != b.user) return a.user < b.user;
    if (a.content != b.content) return a.content < b.content;
    return a.version < b.version;
  }
};
using KuidSet = std::set<KUID, KuidLess>;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The non-empty terms of a ';'- or ','-separated list, lower-cased.
std::vector<std::string> Terms(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ';' || list[i] == ',') {
      const std::string_view term = Trim(list.substr(start, i - start));
      if (!term.empty()) out.push_back(Lower(term));
      start = i + 1;
    }
  }
  return out;
}

// Some term of the value names some term of the row's list; an empty value
// asks for nothing.
bool ListMatches(const std::string& value, const std::string& list) {
  const std::vector<std::string> wanted = Terms(value);
  if (wanted.empty()) return true;
  const std::vector<std::string> held = Terms(list);
  for (const std::string& w : wanted)
    if (std::find(held.begin(), held.end(), w) != held.end()) return true;
  return false;
}

template <typename T>
bool InRange(T v, T low, T high, bool lowInclusive, bool highInclusive) {
  return (lowInclusive ? v >= low : v > low) && (highInclusive ? v <= high : v < high);
}

class Evaluator {
 public:
  Evaluator(const std::vector<AssetRow>& rows, const std::vector<std::pair<KUID, AssetRef>>& references) {
    for (const AssetRow& row : rows) {
      if (!row.installed) continue;
      m_installed.insert(row.kuid);
      int& newest = m_newest.try_emplace({row.kuid.user, row.kuid.content}, row.kuid.version).first->second;
      newest = std::max(newest, row.kuid.version);
      if (row.faulty) m_faulty.insert(row.kuid);
    }
    for (const auto& [owner, ref] : references) {
      if (ref.rel == 1) {
        if (m_installed.count(owner)) m_obsoleted.insert(ref.ref);
      } else if (ref.rel == 0) {
        if (!m_installed.count(ref.ref)) m_missingDeps.insert(owner);
        if (m_faulty.count(ref.ref)) m_faultyDeps.insert(owner);
      }
    }
  }

  bool Matches(const KADFilterElement& e, const AssetRow& row) {
    switch (e.GetTypeTag()) {
      case kKADFilterTagGroup: {
        const auto& group = static_cast<const KADFilterElementGroup&>(e);
        bool result = group.firstFlag;
        for (const auto& child : group.Children()) {
          const bool m = child && Matches(*child, row);
          if (group.firstFlag && !m) {
            result = false;
            break;
          }
          if (!group.firstFlag && m) {
            result = true;
            break;
          }
        }
        if (group.Children().empty()) result = true;
        return result != group.negated;
      }
      case kKADFilterTagBool:
        return BoolField(static_cast<const KADFilterElementBool&>(e).field, row);
      case kKADFilterTagString:
        return StringField(static_cast<const KADFilterElementString&>(e), row);
      case kKADFilterTagInt: {
        const auto& f = static_cast<const KADFilterElementInt&>(e);
        int32_t v = 0;
        if (f.field == kKADFilterAuthor)
          v = row.kuid.user;
        else if (f.field == kKADFilterVersion)
          v = row.kuid.version;
        else if (f.field != kKADFilterLocalRating)
          return false;
        return InRange(v, f.low, f.high, f.lowInclusive, f.highInclusive);
      }
      case kKADFilterTagTimestamp: {
        const auto& f = static_cast<const KADFilterElementTimestamp&>(e);
        int64_t v = 0;
        if (f.field == kKADFilterInstallationTimestamp)
          v = row.installedAt;
        else if (f.field == kKADFilterModificationTimestamp)
          v = row.modifiedAt;
        else
          return false;
        return InRange(v, f.low, f.high, f.lowInclusive, f.highInclusive);
      }
      case kKADFilterTagAssetID: {
        const auto& f = static_cast<const KADFilterElementAssetID&>(e);
        return f.field == kKADFilterAssetIDList && f.kuids.count(row.kuid) != 0;
      }
      default:
        return false;
    }
  }

 private:
  bool BoolField(uint32_t field, const AssetRow& row) {
    const bool builtin = row.location.rfind("builtin", 0) == 0;
    switch (field) {
      case kKADFilterLocal:
        return row.installed && row.location == "local";
      case kKADFilterLocallyAvailable:
      case kKADFilterLocallyEnabled:
        return row.installed;
      case kKADFilterUpToDate: {
        const auto it = m_newest.find({row.kuid.user, row.kuid.content});
        return it == m_newest.end() || it->second <= row.kuid.version;
      }
      case kKADFilterObsolete: {
        const auto it = m_newest.find({row.kuid.user, row.kuid.content});
        return (it != m_newest.end() && it->second > row.kuid.version) || m_obsoleted.count(row.kuid) != 0;
      }
      case kKADFilterLocallyModified:
        return row.locallyModified;
      case kKADFilterValidName:
        return !row.name.empty();
      case kKADFilterOpenForEdit:
        return row.openForEdit;
      case kKADFilterHasMissingDependencies:
        return m_missingDeps.count(row.kuid) != 0;
      case kKADFilterHasFaultyDependencies:
        return m_faultyDeps.count(row.kuid) != 0;
      case kKADFilterFaulty:
        return row.faulty;
      case kKADFilterBuiltin:
      case kKADFilterInBaseContentSet:
        return builtin;
      case kKADFilterListingPrivilege:
      case kKADFilterCompatible:
        return true;
      case kKADFilterCommitPrivilege:
        return !builtin;
      case kKADFilterWarnings:
        return row.warnings;
      case kKADFilterHasScriptSource:
        return HasScriptSource(row);
      case kKADFilterVelstrade:
        return row.onService;
      case kKADFilterInArchive:
        return row.archived;
      default:  // location unknown, other sources
        return false;
    }
  }

  static bool HasScriptSource(const AssetRow& row) {
    const std::string folder = row.openForEdit ? AssetFolderPath("editing", row.folder)
                                               : AssetFolderPath(row.location, row.folder);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = Lower(it->path().filename().string());
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gs") == 0) return true;
    }
    return false;
  }

  static bool StringField(const KADFilterElementString& f, const AssetRow& row) {
    const std::string value = f.value.c_str();
    switch (f.field) {
      case kKADFilterAssetName: {
        const std::string name = Lower(row.name);
        const std::string wanted = Lower(value);
        return f.quoted ? name == wanted : name.find(wanted) != std::string::npos;
      }
      case kKADFilterCategoryList:
        return MatchCategoryClassExpression(value.c_str(), row.categoryClass.c_str());
      case kKADFilterEraList:
        return ListMatches(value, row.categoryEra);
      case kKADFilterKeywordList:
        return ListMatches(value, row.keywords);
      case kKADFilterRegionList:
        return ListMatches(value, row.categoryRegion);
      default:
        return false;
    }
  }

  KuidSet m_installed, m_faulty, m_obsoleted, m_missingDeps, m_faultyDeps;
  std::map<std::pair<int32_t, int32_t>, int> m_newest;
};

}  // namespace

std::vector<KUID> SearchAssets(const KADFilterElement& filter, const std::vector<AssetRow>& rows,
                               const std::vector<std::pair<KUID, AssetRef>>& references) {
  Evaluator evaluator(rows, references);
  std::vector<KUID> out;
  for (const AssetRow& row : rows)
    if (evaluator.Matches(filter, row)) out.push_back(row.kuid);
  std::sort(out.begin(), out.end(), KuidLess());
  return out;
}

}  // namespace Kad
