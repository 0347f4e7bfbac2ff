/*
 * Turns a filter tree into the sorted list of KUIDs whose rows satisfy it, in two passes over the
 * same tree. SqlCondition first writes a condition for the database that may admit too many rows
 * but is built not to lose one that matches, collecting bound texts and requested facts in the
 * shared AssetQuery. The database then hands rows with their facts to a visitor, where Evaluator
 * applies the exact test. The two classes therefore mirror each other case by case: a field added
 * or changed in one needs the matching change in the other, or rows go missing before the exact
 * test sees them.
 */
#include "daemon/KadSearch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assetdb/CategoryClass.h"
#include "assetdb/KADFilterElement.h"
#include "daemon/KadOperations.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

// Strict ordering by user, then content, then version, so versions of one asset end up next to
// each other, lowest first.
struct KuidLess {
  bool operator()(const KUID& a, const KUID& b) const {
    if (a.user != b.user) return a.user < b.user;
    if (a.content != b.content) return a.content < b.content;
    return a.version < b.version;
  }
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed. Folding goes byte by byte.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a view into the caller's text, not a copy, so the result must not outlive that text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The non-empty terms of a ';'- or ','-separated list, lower-cased.
std::vector<std::string> Terms(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The loop runs one step past the end so that the last term is closed without needing a
  // separator; the length test comes first and keeps list[i] in bounds. "Rail; ,Road" gives "rail"
  // and "road", the blank term between them being dropped.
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
  // A value made only of separators and spaces counts as empty too, since Terms drops blank terms.
  if (wanted.empty()) return true;
  const std::vector<std::string> held = Terms(list);
  // Terms are compared whole: "rail" matches the list "Road;Rail" but not "Railway".
  for (const std::string& w : wanted)
    if (std::find(held.begin(), held.end(), w) != held.end()) return true;
  return false;
}

// Equal bounds with both ends inclusive test for one value; if either end is then exclusive,
// nothing passes, and neither does anything when low is above high.
template <typename T>
bool InRange(T v, T low, T high, bool lowInclusive, bool highInclusive) {
  return (lowInclusive ? v >= low : v > low) && (highInclusive ? v <= high : v < high);
}

// The exact test of a filter on one row, with what other rows tell of it
// (the facts the listing brought along).
class Evaluator {
 public:
  bool Matches(const KADFilterElement& e, const AssetRow& row, const RowFacts& facts) {
    // Kept as a pointer for the length of this call, so that the recursion need not pass the facts
    // down. One Evaluator can therefore test only one row at a time.
    m_facts = &facts;
    return Matches(e, row);
  }

 private:
  bool Matches(const KADFilterElement& e, const AssetRow& row) {
    switch (e.GetTypeTag()) {
      case kKADFilterTagGroup: {
        const auto& group = static_cast<const KADFilterElementGroup&>(e);
        // The starting value is the answer when no child decides: true for "all hold", false for
        // "any holds". The loop stops at the first child that settles it, so costly tests placed
        // later, such as the folder walk for scripts, may be skipped.
        bool result = group.firstFlag;
        for (const auto& child : group.Children()) {
          // A null child counts as a condition that does not hold, the same as the "0"
          // SqlCondition writes for it.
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
        // Needed for the "any" form, whose starting value is false. Negation still applies
        // afterwards, so a negated empty group holds for no row.
        if (group.Children().empty()) result = true;
        return result != group.negated;
      }
      case kKADFilterTagBool:
        return BoolField(static_cast<const KADFilterElementBool&>(e).field, row);
      case kKADFilterTagString:
        return StringField(static_cast<const KADFilterElementString&>(e), row);
      case kKADFilterTagInt: {
        const auto& f = static_cast<const KADFilterElementInt&>(e);
        // A local rating keeps this 0, so such a filter holds exactly when its range takes in 0;
        // the SQL side works out the same answer as a constant.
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

  bool BoolField(uint32_t field, const AssetRow& row) {
    // rfind with position 0 can only match at the start, which makes this a prefix test; the SQL
    // side does the same with the first seven characters.
    const bool builtin = row.location.rfind("builtin", 0) == 0;
    switch (field) {
      case kKADFilterLocal:
        return row.installed && row.location == "local";
      case kKADFilterLocallyAvailable:
      case kKADFilterLocallyEnabled:
        return row.installed;
      case kKADFilterUpToDate:
        // With newestInstalled 5, a row of version 3 is not up to date, while rows of version 5 or
        // 6 are.
        return m_facts->newestInstalled <= row.kuid.version;
      case kKADFilterObsolete:
        // Not the plain opposite of up to date: a row whose obsoleted fact is set counts as
        // obsolete even when no newer version is installed.
        return m_facts->newestInstalled > row.kuid.version || m_facts->obsoleted;
      case kKADFilterLocallyModified:
        return row.locallyModified;
      case kKADFilterValidName:
        return !row.name.empty();
      case kKADFilterOpenForEdit:
        return row.openForEdit;
      case kKADFilterHasMissingDependencies:
        return row.missingDependencies;
      case kKADFilterHasFaultyDependencies:
        return m_facts->faultyDependencies;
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
    // An asset open for edit is looked up under "editing" instead of its recorded location.
    const std::string folder = row.openForEdit ? AssetFolderPath("editing", row.folder)
                                               : AssetFolderPath(row.location, row.folder);
    std::error_code ec;
    // The error_code forms do not throw: a folder that is absent or unreadable ends the walk, and
    // the answer is then false.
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
        // Quoted asks for the whole name, otherwise any part of it will do; an empty unquoted
        // value is found in every name.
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

  const RowFacts* m_facts = nullptr;
};

// A filter as an SQL condition over the row, which the listing hands to
// the database: with it, the database reads through its indexes only rows
// that may match (those of a category code, the installed ones of a
// location), and the exact test above runs on those alone. Where the SQL
// cannot say exactly what the filter says, it says more (a wider
// condition, "wide") or less (a narrower one, under a negation), never
// something else; "1" and "0" are the widest and the narrowest.
class SqlCondition {
 public:
  // Holds a reference to the query and writes to it while the condition is built, so the query
  // must outlive this object.
  explicit SqlCondition(AssetQuery& query) : m_query(query) {}

  // With wide set, the result must admit every row the filter accepts; without it, no row the
  // filter rejects. Evaluator repairs a condition that is too wide, but nothing brings back a row
  // that the SQL left out.
  std::string Of(const KADFilterElement& e, bool wide) {
    switch (e.GetTypeTag()) {
      case kKADFilterTagGroup: {
        const auto& group = static_cast<const KADFilterElementGroup&>(e);
        // A negated group holds where its children's condition does not:
        // the narrow form of one is the wide form of the other.
        const bool childrenWide = wide != group.negated;
        // For example, a negated group around a keyword test, asked for wide, asks the child for
        // narrow, gets "0" and becomes "NOT ((0))": all rows go on to the exact test. A second
        // negation inside turns the direction back to wide.
        std::string joined;
        for (const auto& child : group.Children()) {
          const std::string part = child ? Of(*child, childrenWide) : "0";
          if (!joined.empty()) joined += group.firstFlag ? " AND " : " OR ";
          // The parentheses are needed because a part may itself contain AND or OR at its top
          // level, as ranges and term lists do.
          joined += "(" + part + ")";
        }
        if (group.Children().empty()) joined = "1";
        return group.negated ? "NOT (" + joined + ")" : joined;
      }
      case kKADFilterTagBool:
        return BoolField(static_cast<const KADFilterElementBool&>(e).field, wide);
      case kKADFilterTagString:
        return StringField(static_cast<const KADFilterElementString&>(e), wide);
      case kKADFilterTagInt: {
        const auto& f = static_cast<const KADFilterElementInt&>(e);
        if (f.field == kKADFilterAuthor) return Range("a.user", f.low, f.high, f.lowInclusive, f.highInclusive);
        if (f.field == kKADFilterVersion) return Range("a.version", f.low, f.high, f.lowInclusive, f.highInclusive);
        if (f.field == kKADFilterLocalRating) return InRange(0, f.low, f.high, f.lowInclusive, f.highInclusive) ? "1" : "0";
        return "0";
      }
      case kKADFilterTagTimestamp: {
        const auto& f = static_cast<const KADFilterElementTimestamp&>(e);
        if (f.field == kKADFilterInstallationTimestamp)
          return Range("a.installed_at", f.low, f.high, f.lowInclusive, f.highInclusive);
        if (f.field == kKADFilterModificationTimestamp)
          return Range("a.modified_at", f.low, f.high, f.lowInclusive, f.highInclusive);
        return "0";
      }
      case kKADFilterTagAssetID: {
        const auto& f = static_cast<const KADFilterElementAssetID&>(e);
        // An empty list matches no row, so "0" is exact in both directions, and it also avoids
        // writing a VALUES clause with nothing in it.
        if (f.field != kKADFilterAssetIDList || f.kuids.empty()) return "0";
        // A list of any length is one look-up of the key per KUID; past
        // what one statement takes, the test is left to the rows.
        if (f.kuids.size() > kMostListedKuids) return Loose(wide);
        std::string values;
        for (const KUID& k : f.kuids) {
          if (!values.empty()) values += ", ";
          // The parts are numbers, so they are written straight into the statement, unlike filter
          // texts, which go through Text as parameters.
          values += "(" + std::to_string(k.user) + ", " + std::to_string(k.content) + ", " + std::to_string(k.version) + ")";
        }
        return "(a.user, a.content, a.version) IN (VALUES " + values + ")";
      }
      default:
        return "0";
    }
  }

 private:
  static constexpr size_t kMostListedKuids = 4096;

  // Stands in for a test that SQL does not carry out: wide lets all rows through to the exact
  // test, narrow lets none through.
  static std::string Loose(bool wide) { return wide ? "1" : "0"; }

  template <typename T>
  static std::string Range(const char* column, T low, T high, bool lowInclusive, bool highInclusive) {
    // Low 3 exclusive and high 7 inclusive on a.version give "a.version > 3 AND a.version <= 7",
    // the same bounds InRange applies.
    return std::string(column) + (lowInclusive ? " >= " : " > ") + std::to_string(low) + " AND " + column +
           (highInclusive ? " <= " : " < ") + std::to_string(high);
  }

  // Stores the text in the query and returns its placeholder, counted from 1: the first text
  // becomes "?1". The numbers are positions in the texts list, so its order must not change
  // afterwards.
  std::string Text(const std::string& text) {
    m_query.texts.push_back(text);
    return "?" + std::to_string(m_query.texts.size());
  }

  // text somewhere in the column, letters of either case: wider than the
  // tests that compare lower-cased terms of it.
  std::string Holds(const char* column, const std::string& text) {
    std::string pattern = "%";
    for (const char ch : text) {
      // Wildcards in the filter's text must stand for themselves: "a_b" becomes "%a\_b%". The
      // escape character itself is escaped for the same reason.
      if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
      pattern += ch;
    }
    return std::string(column) + " LIKE " + Text(pattern + "%") + " ESCAPE '\\'";
  }

  std::string BoolField(uint32_t field, bool wide) {
    switch (field) {
      case kKADFilterLocal:
        return "a.installed = 1 AND a.location = 'local'";
      case kKADFilterLocallyAvailable:
      case kKADFilterLocallyEnabled:
        return "a.installed = 1";
      case kKADFilterUpToDate:
        // The flag asks the listing for the fact that Evaluator compares. It is set even though
        // the condition itself is loose, because the exact test needs it whichever direction was
        // asked for.
        m_query.newest = true;
        return Loose(wide);
      case kKADFilterObsolete:
        m_query.newest = m_query.obsoleted = true;
        return Loose(wide);
      case kKADFilterHasMissingDependencies:
        m_query.missingDependencies = true;
        return Loose(wide);
      case kKADFilterHasFaultyDependencies:
        m_query.faultyDependencies = true;
        return Loose(wide);
      case kKADFilterHasScriptSource:
        // The answer lies in the asset's folder on disk, so the database can neither confirm nor
        // exclude a row.
        return Loose(wide);
      case kKADFilterLocallyModified:
        return "a.locally_modified <> 0";
      case kKADFilterValidName:
        return "a.name <> ''";
      case kKADFilterOpenForEdit:
        return "a.open_for_edit <> 0";
      case kKADFilterFaulty:
        return "a.faulty <> 0";
      case kKADFilterBuiltin:
      case kKADFilterInBaseContentSet:
        return "substr(a.location, 1, 7) = 'builtin'";
      case kKADFilterListingPrivilege:
      case kKADFilterCompatible:
        return "1";
      case kKADFilterCommitPrivilege:
        return "substr(a.location, 1, 7) <> 'builtin'";
      case kKADFilterWarnings:
        return "a.warnings <> 0";
      case kKADFilterVelstrade:
        return "a.on_service <> 0";
      case kKADFilterInArchive:
        return "a.archived <> 0";
      default:
        return "0";
    }
  }

  std::string StringField(const KADFilterElementString& f, bool wide) {
    // The text conditions below are wider than the exact tests, so they cannot serve as narrow
    // ones. Under a negation, LIKE for "rail" would also hit "railway" and drop a row that the
    // exact test keeps.
    if (!wide) return "0";
    const std::string value = f.value.c_str();
    switch (f.field) {
      case kKADFilterAssetName:
        return Holds("a.name", value);
      case kKADFilterCategoryList:
        return Categories(value);
      case kKADFilterEraList:
        return AnyTerm("a.category_era", value);
      case kKADFilterKeywordList:
        return AnyTerm("a.keywords", value);
      case kKADFilterRegionList:
        return AnyTerm("a.category_region", value);
      default:
        return "0";
    }
  }

  std::string AnyTerm(const char* column, const std::string& value) {
    const std::vector<std::string> terms = Terms(value);
    // Agrees with ListMatches, where a value without terms accepts every row.
    if (terms.empty()) return "1";
    std::string out;
    for (const std::string& term : terms) out += (out.empty() ? "" : " OR ") + Holds(column, term);
    return out;
  }

  // An alternative of the expression holds only for rows that carry each
  // code it names without a "-": one of them is enough to look the rows up
  // by. One that names none may hold for any row.
  std::string Categories(const std::string& expression) {
    std::string out;
    size_t at = 0;
    const std::string text(expression.c_str());
    if (text.empty()) return "1";
    for (;;) {
      // Without a further bar, find returns npos, which min cuts down to the end of the text.
      const size_t bar = std::min(text.find('|', at), text.size());
      std::string code;
      // Stops at the first usable code, since one is enough for the look-up. "A;-B|C" looks up A
      // for the first alternative and C for the second, leaving -B to the exact test.
      for (size_t term = at; term < bar && code.empty();) {
        const size_t end = std::min(text.find(';', term), bar);
        size_t dashes = 0;
        while (term + dashes < end && text[term + dashes] == '-') ++dashes;
        // Dashes cancel in pairs: "-B" is an exclusion and is passed over, while "--B" requires B
        // again. A term with nothing after its dashes gives no code.
        if (dashes % 2 == 0 && end > term + dashes) code = text.substr(term + dashes, end - term - dashes);
        term = end + 1;
      }
      // One alternative without a required code makes the whole expression unable to narrow, since
      // the alternatives are joined by OR.
      if (code.empty()) return "1";
      out += (out.empty() ? "" : " OR ") + std::string("(a.user, a.content, a.version) IN (SELECT c.user, c.content, ") +
             "c.version FROM asset_category c WHERE c.code = " + Text(code) + ")";
      // A bar at the very end adds no further alternative, so "A|" is looked up like "A".
      if (bar >= text.size() || bar + 1 >= text.size()) return out;
      at = bar + 1;
    }
  }

  AssetQuery& m_query;
};

}  // namespace

std::vector<KUID> SearchAssets(KadDatabase& database, const KADFilterElement& filter) {
  AssetQuery query;
  // Asked for wide at the root, because these rows are only candidates. Building the condition
  // also fills in the query's texts and fact flags, so this must come before VisitAssets.
  query.where = SqlCondition(query).Of(filter, true);
  Evaluator evaluator;
  std::vector<KUID> out;
  const auto visit = [&](const AssetRow& row, const RowFacts& facts) {
    if (evaluator.Matches(filter, row, facts)) out.push_back(row.kuid);
  };
  // The visitor may already have collected rows when the call fails, so the list is emptied before
  // the second listing; otherwise KUIDs could appear twice.
  if (!database.VisitAssets(query, visit)) {
    // A condition too deep for the database: every row goes to the test.
    out.clear();
    // The condition and its texts are left out, but the fact flags are carried over, since the
    // exact test reads the same facts in this pass.
    AssetQuery all;
    all.newest = query.newest;
    all.obsoleted = query.obsoleted;
    all.missingDependencies = query.missingDependencies;
    all.faultyDependencies = query.faultyDependencies;
    database.VisitAssets(all, visit);
  }
  // Sorting here gives the promised order whichever listing supplied the rows and in whatever
  // order they came.
  std::sort(out.begin(), out.end(), KuidLess());
  return out;
}

}  // namespace Kad
