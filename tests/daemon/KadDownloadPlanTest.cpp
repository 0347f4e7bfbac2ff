// Request 74: the packages a download-service search offered, put in the
// order they can be installed in (what they depend on first), without what
// the daemon holds already; and the request read from hostile bytes.

#include "daemon/KadDownloadPlan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/KadOperations.h"
#include "tests/daemon/DaemonStore.h"
#include "tests/daemon/KadPayloads.h"

namespace {

namespace fs = std::filesystem;
using KadTest::Reply;
using KadTest::Request;

// Checks the download plan twice: first by calling PlanDownloads directly with a table of offers,
// then through the request handler over a real store. An offer names the asset that requires it,
// or kNone, then the asset itself and a number. A plan is a list of positions in the offers, not
// of KUIDs. In the first part a lambda says what is held, in the second the database does.
const KUID kNone = kNullKUID;
const KUID kWagon(523, 700, 0);
const KUID kBogey(523, 701, 0);
const KUID kCoupler(523, 702, 0);
const KUID kLoad(523, 703, 0);

std::string Text(const std::vector<uint32_t>& plan) {
  std::string out;
  for (const uint32_t i : plan) {
    if (!out.empty()) out.push_back(' ');
    out.append(std::to_string(i));
  }
  return out;
}

// The plan is written as positions separated by spaces: with the wagon at 0 and its bogey at 1, "1
// 0" installs the bogey first.
struct PlanCase {
  const char* what;
  std::vector<Kad::OfferedPackage> offers;
  std::vector<KUID> installed;
  const char* plan;
};

TEST(KadDownloadPlanTest, DependenciesComeFirstAndWhatIsHeldIsLeftOut) {
  // The deepest level comes first, and offers on one level keep their order. With wagon 0, bogey
  // 1, load 2 and the bogey's coupler 3, that gives "3 1 2 0". An asset offered twice stays in the
  // plan twice, and a loop must still yield each offer once.
  const std::vector<PlanCase> cases = {
      {"nothing offered", {}, {}, ""},
      {"one asset", {{kNone, kWagon, 5}}, {}, "0"},
      {"its dependency first", {{kNone, kWagon, 5}, {kWagon, kBogey, 3}}, {}, "1 0"},
      {"two levels down, siblings in the service's order",
       {{kNone, kWagon, 5}, {kWagon, kBogey, 3}, {kWagon, kLoad, 1}, {kBogey, kCoupler, 2}},
       {},
       "3 1 2 0"},
      // The client keeps the first of the two couplers: the deeper one.
      {"an asset offered on two levels comes first at its deepest",
       {{kNone, kWagon, 5}, {kWagon, kCoupler, 2}, {kWagon, kBogey, 3}, {kBogey, kCoupler, 2}},
       {},
       "3 1 2 0"},
      {"a held asset is not fetched again", {{kNone, kWagon, 5}, {kWagon, kBogey, 3}}, {kBogey}, "0"},
      {"an offer naming no asset is dropped", {{kNone, kNone, 5}, {kNone, kWagon, 5}}, {}, "1"},
      {"an asset requiring itself is no loop", {{kWagon, kWagon, 5}}, {}, "0"},
      {"a loop among the offers still ends", {{kBogey, kWagon, 5}, {kWagon, kBogey, 3}}, {}, "0 1"},
  };
  for (const PlanCase& c : cases) {
    const auto installed = [&c](const KUID& k) {
      for (const KUID& held : c.installed)
        if (held == k) return true;
      return false;
    };
    EXPECT_EQ(Text(Kad::PlanDownloads(c.offers, installed)), c.plan) << c.what;
  }
}

class KadDownloadPlanOpTest : public ::testing::Test, public KadTest::DaemonStore {};

TEST_F(KadDownloadPlanOpTest, TheRequestIsAnsweredWithIndicesInInstallOrder) {
  const fs::path fixtures = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp/assets";
  // Installing the bogey fixture first puts it in the store, so the plan has to leave it out.
  ASSERT_TRUE(Call(Kad::kOpInstallFromFolder,
                   Request().Str((fixtures / "bogey").string()).U32(0).U8(0).Bytes())
                  .notes.size() == 1);
  const Kad::Response r = Call(Kad::kOpPlanDownloads, Request()
                                                          .U32(3)
                                                          .Kuid(kNone).Kuid(kWagon).U32(502)
                                                          .Kuid(kWagon).Kuid(kBogey).U32(352)
                                                          .Kuid(kWagon).Kuid(kLoad).U32(10)
                                                          .Bytes());
  EXPECT_TRUE(r.notes.empty());
  Reply reply(r.reply);
  // The reply is a count and then the positions. Offer 1, the bogey, is missing, and the load at 2
  // precedes the wagon at 0 that requires it.
  EXPECT_EQ(reply.U32(), 2u) << "the bogey is held";
  EXPECT_EQ(reply.U32(), 2u);
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_TRUE(reply.Clean());
}

TEST_F(KadDownloadPlanOpTest, ACountBeyondThePayloadIsMalformed) {
  const struct {
    const char* what;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"empty", {}},
      {"count with no offers", Request().U32(1).Bytes()},
      {"huge count", Request().U32(0xFFFFFFFFu).Kuid(kNone).Kuid(kWagon).U32(1).Bytes()},
      {"offer cut short", Request().U32(1).Kuid(kNone).Kuid(kWagon).Bytes()},
  };
  // The count must be measured against the bytes that follow. 0xFFFFFFFF comes with one whole
  // offer, and the last case lacks only the offer's final number. Each gets an empty reply and one
  // note.
  for (const auto& c : cases) {
    const Kad::Response r = Call(Kad::kOpPlanDownloads, c.payload);
    EXPECT_TRUE(r.reply.empty()) << c.what;
    ASSERT_EQ(r.notes.size(), 1u) << c.what;
  }
  // No offers at all is a plan of nothing, not a fault.
  const Kad::Response none = Call(Kad::kOpPlanDownloads, Request().U32(0).Bytes());
  EXPECT_TRUE(none.notes.empty());
  Reply reply(none.reply);
  // An empty plan still has a reply, a count of 0, which sets it apart from the empty reply to a
  // malformed request.
  EXPECT_EQ(reply.U32(), 0u);
  EXPECT_TRUE(reply.Clean());
}

}  // namespace
