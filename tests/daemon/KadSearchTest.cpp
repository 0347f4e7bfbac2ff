// Searching 1,000 generated assets through the search operation: each
// filter of the table is written as the tool writes it, and the reply is
// checked against a plain reading of the same condition over the rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadOperations.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/daemon/KadTestClient.h"

namespace {

using Kad::AssetRow;
using KadTest::WireKuid;

// The same row and references go into the database and to the predicates that work out the
// expected hits.
struct Generated {
  AssetRow row;
  std::vector<Kad::AssetRef> refs;
};

// Picked by i % 5 like kWords, so class and name always go together: "LOC;XW" belongs to "Tank".
// The empty string gives assets without a class.
const char* const kClasses[] = {"XW", "TV", "LOC;XW", "TR", ""};
const char* const kRegions[] = {"GB", "FR;DE", "US", ""};
// The mixed case and the lone "red" beside "Red Wagon" serve the name filters, which must ignore
// case and tell a whole name from a part of one.
const char* const kWords[] = {"Red Wagon", "blue wagon", "Tank", "Signal_Box", "red"};

// Everything follows from i, so a failing case can be worked out by hand. Changing a modulus
// changes which assets the cases below hit.
std::vector<Generated> Generate() {
  std::vector<Generated> out;
  for (int i = 0; i < 1000; ++i) {
    Generated g;
    AssetRow& r = g.row;
    // Asset 10 becomes user 103, content 3, version 1. As i / 3 and i % 3 together give i back, no
    // two assets share a KUID.
    r.kuid = KUID(100 + i % 7, i / 3, i % 3);
    r.installed = i % 5 != 0;
    r.location = i % 11 == 0 ? "builtin/base" : "local";
    r.folder = std::to_string(i);  // its folder is never looked at here
    r.name = kWords[i % 5];
    r.categoryClass = kClasses[i % 5];
    r.categoryRegion = kRegions[i % 4];
    r.categoryEra = i % 2 ? "1950s;1960s" : "1990s";
    r.keywords = i % 3 ? "red, freight" : "passenger";
    r.faulty = i % 13 == 0;
    r.openForEdit = i % 17 == 0;
    // Runs from 0 to 9990 in steps of 10, so the times from 1000 up to but not including 2000
    // belong to assets 100 to 199.
    r.installedAt = i * 10;
    r.modifiedAt = 5000 - i;
    r.onService = i % 19 == 0;
    r.archived = i % 23 == 0;
    // Every ninth asset refers to its successor by the KUID formula above. Asset 9 refers to asset
    // 10, which is not installed, so its dependency is missing; asset 999 refers to a KUID that is
    // never generated.
    if (i % 9 == 0) g.refs.push_back({0, KUID(100 + (i + 1) % 7, (i + 1) / 3, (i + 1) % 3)});
    out.push_back(g);
  }
  return out;
}

bool InSet(const KUID& k, std::initializer_list<KUID> set) {
  for (const KUID& s : set)
    if (s == k) return true;
  return false;
}

std::unique_ptr<KADFilterElement> Bool(uint32_t field) { return std::make_unique<KADFilterElementBool>(field); }
std::unique_ptr<KADFilterElement> Str(uint32_t field, const char* value) {
  return std::make_unique<KADFilterElementString>(field, Zun::PString(value));
}
// Takes the children over; their pointers are moved into the group.
std::unique_ptr<KADFilterElementGroup> Group(std::vector<std::unique_ptr<KADFilterElement>> children) {
  auto g = std::make_unique<KADFilterElementGroup>();
  for (auto& c : children) g->AddChild(std::move(c));
  return g;
}
// A braced list would have to copy its elements, which unique_ptr forbids, so the items are pushed
// one by one in the order given. Pointers to derived elements convert to the base on the way.
template <typename... T>
std::vector<std::unique_ptr<KADFilterElement>> List(T&&... items) {
  std::vector<std::unique_ptr<KADFilterElement>> out;
  (out.push_back(std::forward<T>(items)), ...);
  return out;
}

class KadSearchTest : public ::testing::Test, public KadTest::DaemonStore {
 protected:
  KadSearchTest() {
    assets = Generate();
    // Rows only matter here, not their way to the disk.
    database.Execute("PRAGMA synchronous=OFF");
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    for (const Generated& g : assets) EXPECT_TRUE(database.PutAsset(g.row, g.refs));
    for (const Generated& g : assets)
      if (g.row.installed) installed[{g.row.kuid.user, g.row.kuid.content}].push_back(g.row.kuid.version);
  }
  // Sends the filter the way a client would, as serialised bytes through the operation handler,
  // and returns the KUIDs in the order of the reply.
  std::vector<WireKuid> Search(const KADFilterElement& filter) {
    TBuffer buffer;
    EXPECT_TRUE(KADWriteFilterElement(&filter, buffer));
    const Zun::DynamicBuffer* b = buffer.GetBuffer();
    Kad::Response r;
    Kad::HandleOperation(context, Kad::kOpSearchAssets, 1, b->Data(), b->DataLength(), r);
    // A filter the daemon cannot read brings a note, so this separates a refusal from a search
    // without hits.
    EXPECT_TRUE(r.notes.empty());
    KadTest::Reader in(r.reply);
    std::vector<WireKuid> out = in.KuidList();
    EXPECT_TRUE(in.Ok() && in.AtEnd());
    return out;
  }
  // The plain reading the search is checked against: applies the predicate to each row and sorts
  // the hits by user, content and version, the order the reply must have.
  std::vector<WireKuid> Expected(const std::function<bool(const Generated&)>& wanted) {
    std::vector<std::pair<std::tuple<int, int, int>, WireKuid>> hits;
    for (const Generated& g : assets)
      if (wanted(g))
        hits.push_back({{g.row.kuid.user, g.row.kuid.content, g.row.kuid.version},
                        WireKuid{g.row.kuid.user, g.row.kuid.content, g.row.kuid.version}});
    // Compares just the tuple, so WireKuid needs no ordering of its own.
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WireKuid> out;
    for (const auto& h : hits) out.push_back(h.second);
    return out;
  }
  // Measures against installed versions alone: an asset stays current until a higher version of
  // the same user and content is installed, and is current if none is installed.
  bool Newest(const AssetRow& r) {
    const auto it = installed.find({r.kuid.user, r.kuid.content});
    if (it == installed.end()) return true;
    for (const int v : it->second)
      if (v > r.kuid.version) return false;
    return true;
  }
  bool IsInstalled(const KUID& k) {
    const auto it = installed.find({k.user, k.content});
    return it != installed.end() && std::find(it->second.begin(), it->second.end(), k.version) != it->second.end();
  }

  std::vector<Generated> assets;
  // Installed versions by user and content, filled once by the constructor; Newest and IsInstalled
  // rely on it matching the rows in the database.
  std::map<std::pair<int, int>, std::vector<int>> installed;
};

TEST_F(KadSearchTest, ATableOfFiltersOverAThousandAssets) {
  auto intRange = [](uint32_t field, int32_t low, int32_t high, bool lowIn, bool highIn) {
    auto e = std::make_unique<KADFilterElementInt>(field);
    e->low = low;
    e->high = high;
    e->lowInclusive = lowIn;
    e->highInclusive = highIn;
    return e;
  };
  // With firstFlag false one matching child is enough for the group.
  auto anyOf = [](std::vector<std::unique_ptr<KADFilterElement>> children) {
    auto g = Group(std::move(children));
    g->firstFlag = false;
    return g;
  };
  auto ids = std::make_unique<KADFilterElementAssetID>(kKADFilterAssetIDList);
  ids->AddKUID(KUID(100, 0, 0));
  ids->AddKUID(KUID(101, 0, 1));
  // Not among the generated assets, so the search has to pass over it; the other two are assets 0
  // and 1.
  ids->AddKUID(KUID(9, 9, 9));
  auto installedTime = std::make_unique<KADFilterElementTimestamp>(kKADFilterInstallationTimestamp);
  installedTime->low = 1000;
  installedTime->high = 2000;
  // The upper bound's flag is left at its default, and the case below expects 2000 itself to be
  // outside.
  installedTime->lowInclusive = true;
  // Local assets that are not obsolete, as the tool's builders write it.
  auto localCurrent = Group(List(Bool(kKADFilterLocal)));
  // A child added this way takes assets out: the expected hits are local ones that Newest still
  // accepts.
  localCurrent->AddChildGroup(Bool(kKADFilterObsolete));

  // The label names the case in a failure; filter and wanted must describe the same condition, one
  // for the daemon and one for the rows.
  struct Case {
    const char* what;
    std::unique_ptr<KADFilterElement> filter;
    std::function<bool(const Generated&)> wanted;
  };
  std::vector<Case> cases;
  // An empty group sets no condition, so assets that are not installed are found as well.
  cases.push_back({"everything", Group({}), [](const Generated&) { return true; }});
  // Local asks for installed as well as for the location, whereas the built-in case below goes by
  // location alone: asset 0 is not installed and still counts there.
  cases.push_back({"local", Group(List(Bool(kKADFilterLocal))),
                   [](const Generated& g) { return g.row.installed && g.row.location == "local"; }});
  cases.push_back({"local, not obsolete", std::move(localCurrent), [this](const Generated& g) {
                     return g.row.installed && g.row.location == "local" && Newest(g.row);
                   }});
  cases.push_back({"faulty or built-in", anyOf(List(Bool(kKADFilterFaulty), Bool(kKADFilterBuiltin))),
                   [](const Generated& g) { return g.row.faulty || g.row.location != "local"; }});
  cases.push_back({"open for edit", Group(List(Bool(kKADFilterOpenForEdit))),
                   [](const Generated& g) { return g.row.openForEdit; }});
  // Looking at the first reference is enough because Generate gives an asset at most one.
  cases.push_back({"missing dependencies", Group(List(Bool(kKADFilterHasMissingDependencies))),
                   [this](const Generated& g) { return !g.refs.empty() && !IsInstalled(g.refs[0].ref); }});
  // One entry of the class list is enough, so "XW" and "LOC;XW" both match, 400 assets in all. The
  // minus sign in the next case removes the second kind and leaves 200.
  cases.push_back({"category XW", Group(List(Str(kKADFilterCategoryList, "XW"))),
                   [](const Generated& g) { return g.row.categoryClass.find("XW") != std::string::npos; }});
  cases.push_back({"category XW without LOC", Group(List(Str(kKADFilterCategoryList, "XW;-LOC"))),
                   [](const Generated& g) { return g.row.categoryClass == "XW"; }});
  // Matches any part of the name regardless of case. In the next case the quotes ask for the whole
  // name, so "Red Wagon" no longer fits but "red" does.
  cases.push_back({"name holds wagon", Group(List(Str(kKADFilterAssetName, "WAGON"))),
                   [](const Generated& g) { return g.row.name == "Red Wagon" || g.row.name == "blue wagon"; }});
  cases.push_back({"name is red", Group(List(Str(kKADFilterAssetName, "\"RED\""))),
                   [](const Generated& g) { return g.row.name == "red"; }});
  cases.push_back({"keyword freight", Group(List(Str(kKADFilterKeywordList, "Freight"))),
                   [](const Generated& g) { return g.row.keywords == "red, freight"; }});
  // Either region will do, in any case, and DE is found as the second entry of "FR;DE".
  cases.push_back({"region DE or US", Group(List(Str(kKADFilterRegionList, "de;us"))),
                   [](const Generated& g) { return g.row.categoryRegion == "FR;DE" || g.row.categoryRegion == "US"; }});
  cases.push_back({"era 1960s", Group(List(Str(kKADFilterEraList, "1960s"))),
                   [](const Generated& g) { return g.row.categoryEra == "1950s;1960s"; }});
  cases.push_back({"authors 101 to 103", Group(List(intRange(kKADFilterAuthor, 101, 103, true, true))),
                   [](const Generated& g) { return g.row.kuid.user >= 101 && g.row.kuid.user <= 103; }});
  // Both ends are excluded, which leaves version 1 out of 0, 1 and 2.
  cases.push_back({"versions (0, 2)", Group(List(intRange(kKADFilterVersion, 0, 2, false, false))),
                   [](const Generated& g) { return g.row.kuid.version == 1; }});
  cases.push_back({"installed in [1000, 2000)", Group(List(std::move(installedTime))),
                   [](const Generated& g) { return g.row.installedAt >= 1000 && g.row.installedAt < 2000; }});
  cases.push_back({"listed KUIDs", Group(List(std::move(ids))), [](const Generated& g) {
                     return InSet(g.row.kuid, {KUID(100, 0, 0), KUID(101, 0, 1)});
                   }});
  cases.push_back({"download service", Group(List(Bool(kKADFilterVelstrade))),
                   [](const Generated& g) { return g.row.onService; }});
  cases.push_back({"in an archive", Group(List(Bool(kKADFilterInArchive))),
                   [](const Generated& g) { return g.row.archived; }});
  cases.push_back({"location unknown", Group(List(Bool(kKADFilterLocationUnknown))), [](const Generated&) { return false; }});

  for (const Case& c : cases) {
    const std::vector<WireKuid> want = Expected(c.wanted);
    // If the predicate matched nothing, a filter that wrongly finds nothing would pass too. The
    // unknown location is the one case meant to be empty.
    EXPECT_FALSE(want.empty() && std::string(c.what) != "location unknown") << c.what << ": a case that tests nothing";
    // The vectors are compared element by element, so a right set in the wrong order fails too.
    EXPECT_EQ(Search(*c.filter), want) << c.what;
  }
}

// Broken input must still be answered, with an empty reply and one note, so that a waiting client
// is not left without an end to its request.
TEST_F(KadSearchTest, DamagedFiltersGetAnErrorAndAnEmptyReply) {
  const std::vector<std::vector<uint8_t>> payloads = {
      {},
      {0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00},  // five children promised, none sent
      {0x6C, 0x6F, 0x6F, 0x62},                                      // a bool without its field
      {0x78, 0x78, 0x78, 0x78, 0, 0, 0, 0},                          // no such element
  };
  for (const auto& p : payloads) {
    Kad::Response r;
    Kad::HandleOperation(context, Kad::kOpSearchAssets, 3, p.data(), p.size(), r);
    EXPECT_TRUE(r.hasReply);
    EXPECT_TRUE(r.reply.empty());
    EXPECT_EQ(r.notes.size(), 1u);
  }
}

}  // namespace
