// The request functions: the exact bytes each one sends and what it makes
// of canned replies (through a scripted daemon), their answers with no
// daemon at all, and a whole asset's life through them against the real
// KadDaemon.

#include "assetdb/KADRequests.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "assetdb/KADConnection.h"
#include "assetdb/KADCreatorNames.h"
#include "assetdb/KADFilterElement.h"
#include "assetdb/KADInstallationPaths.h"
#include "assetdb/KADTransfer.h"
#include "assetdb/KADTransferToken.h"
#include "foundation/threads/MainThread.h"
#include "foundation/transports/Network.h"
#include "foundation/files/TBuffer.h"
#include "foundation/compression/URLParts.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/testkit/FakeClock.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/BinarySoup.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/KUIDForms.h"
#include "tests/assetdb/FakeDaemon.h"
#include "tests/assetdb/OpenDaemonFixture.h"
#include "tests/assetdb/ScriptedDaemonTest.h"
#include "tests/daemon/DaemonInstall.h"
#include "commandline/ResultsLog.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using KadFake::Cat;
using KadFake::Word;

// <kuid2:1:2:3> and <kuid:-5:9> in their stream form.
const Bytes kKuid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x06};
// A KUID goes out as two little-endian words, the content id first and the user second. Here the
// second word is 0xFFFFFFFB, which is -5, and it reads back as <kuid:-5:9> with no version. In
// kKuid the top byte of the user word is 06: version 3 shifted up by one bit, above user 1.
const Bytes kOther = {0x09, 0x00, 0x00, 0x00, 0xFB, 0xFF, 0xFF, 0xFF};
// The same asset as kKuid, with the arguments in the order user, content, version. Calls are given
// kAsset and the expected payloads hold kKuid, so the two must be changed together.
const KUID kAsset(1, 2, 3);

using KadFake::PStr;
using KadFake::Str;
using KadFake::U64;

// Serialises with WriteBinarySoup itself, so the rows that use it check where a soup stands in a
// request or reply and that it is read back, but not the binary format. A change of format would
// alter both sides alike.
Bytes SoupBytes(const TDBTagHandle& soup) {
  TBuffer b;
  WriteBinarySoup(b, soup);
  const Zun::DynamicBuffer* d = b.GetBuffer();
  return Bytes(d->Data(), d->Data() + d->DataLength());
}

// Builds a soup with one tag. The rows ask for "username" after decoding, so seeing "Car" in a
// result proves that the whole soup went through.
TDBTagHandle NamedSoup(const char* name) {
  TDBTagHandle soup;
  soup.EnsureContainer();
  soup.SetString(Zun::PString("username"), Zun::PString(name));
  return soup;
}

// The Text overloads turn results into one line, so that rows with different return types can be
// compared as plain strings.
std::string Text(const KUID& k) { return KUIDToString(k).c_str(); }
// Puts the count in front of the entries: two KUIDs give "2 <...> <...>" and an empty list gives
// "0".
std::string Text(const KUIDList& list) {
  std::string out = std::to_string(KUIDListCount(list));
  for (uint32_t i = 0; i < KUIDListCount(list); ++i) out.append(" ").append(Text(*list.At(i)));
  return out;
}
// A null handle must stay distinct from one with empty fields, hence the word "null". A real one
// gives its number, name and folder, as in "7 Car /r/editing/car".
std::string Text(const std::unique_ptr<KADOpenAssetHandle>& h) {
  return h ? std::to_string(h->handle) + " " + h->name.c_str() + " " + h->folder.c_str() : "null";
}

// A callback that answers nothing: only its presence is sent.
class NoQuestions : public KADRequestCallback {
 public:
  uint32_t Query(const Zun::PString&, Zun::String&, const KUID&, uint32_t) override { return 0; }
};

class KADRequestsTest : public KadFake::ScriptedDaemonTest {};

// One exchange with the scripted daemon. The call runs on a thread of its own, its request must
// match op and payload byte for byte, the reply is sent back unless the request was posted, and
// the text the call returns must equal result.
struct Row {
  const char* what;
  std::function<std::string()> call;  // the decoded result as text
  uint32_t op;
  Bytes payload;
  // A posted request carries transaction id 0 and its caller does not wait. The reply of such a
  // row is not sent, so it is left empty.
  bool posted;
  // The payload alone; the transaction id is taken from the request when the reply is framed.
  Bytes reply;
  std::string result;
};

// All rows share one connection and run strictly one after another, so a request that sends too
// much or too little also upsets the rows after it. To add a request function, add a row; a row
// with a shortened reply fixes what the caller gets for the part that did not arrive.
TEST_F(KADRequestsTest, EachRequestsBytesAndItsReading) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  // The search lambda holds this group by reference, and it runs on another thread. That is sound
  // because each row's result is collected before the next row starts, and so before the group
  // goes out of scope.
  KADFilterElementGroup local(std::make_unique<KADFilterElementBool>(kKADFilterLocal));
  // Spelled out as bytes and not produced by the filter classes, so a change in how a group or its
  // element is written fails both search rows.
  const Bytes localFilter = {0x70, 0x75, 0x72, 0x67, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                             0x6C, 0x6F, 0x6F, 0x62, 0x00, 0x00, 0x00, 0x00};
  // The list starts with one entry, so two received KUIDs make three. The second search row
  // announces 0xFFFFFFFF entries but carries one: reading stops at the end of the reply, the list
  // holds 1 + 1 = 2, and the call still reports success.
  const auto search = [&local] {
    KUIDList list;
    KUIDListAppend(list, KUID(4, 4, 0));  // appended to, not replaced
    const bool ok = KADSearchAssets(local, list);
    return std::to_string(ok) + " " + Text(list);
  };
  // The edit argument travels as one byte after the KUID. A reply with handle 0 or with all bits
  // set means that nothing was opened, and the caller gets null even when a name and folder
  // follow.
  const auto open = [] { return Text(KADOpenAsset(kAsset, true)); };
  // kKADAssetInfoAll goes out as 0xFFFFFFFF, while the single-value accessors ask with narrower
  // masks such as 1 for the name. A reply holding just the word 2 yields content 2 and user -1 for
  // the absent half, and the call returns false; an all-ones KUID reads as null and is false too.
  const auto info = [] {
    KADAssetInfo i;
    const bool ok = KADGetAssetInfo(kAsset, i, kKADAssetInfoAll);
    return std::to_string(ok) + " " + Text(i.kuid) + " " + i.name.c_str();
  };
  // The daemon has no error code for an unknown handle: an empty name and folder make the call
  // return false. The expected text "0  " is the flag followed by the two separators around empty
  // strings.
  const auto path = [] {
    KADOpenAssetHandle h;
    h.handle = 7;
    Zun::PString name;
    Zun::FilePath folder;
    const bool ok = KADGetOpenAssetPath(h, name, folder);
    return std::to_string(ok) + " " + name.c_str() + " " + folder.c_str();
  };
  // The fraction starts at -1 to show that it is overwritten: the one-byte reply must leave
  // 0.000000 and not the old value. In the running case 0x3F000000 is the bit pattern of the float
  // 0.5.
  const auto progress = [] {
    float fraction = -1;
    Zun::String status;
    const bool running = KADGetRepairProgress(fraction, status);
    return std::to_string(running) + " " + std::to_string(fraction) + " " + status.c_str();
  };
  // An empty reply gives a null soup, which callers must tell apart from a soup that lacks the
  // tag.
  const auto config = [] {
    const TDBTagHandle soup = KADGetAssetConfigSoup(kAsset);
    return soup.IsNull() ? std::string("null") : std::string(soup.GetString(Zun::PString("username")).c_str());
  };
  // One soup serves the config, local data and archive rows, either as a reply or as the tail of a
  // posted payload.
  const Bytes carSoup = SoupBytes(NamedSoup("Car"));
  // A reply that ends early does not have one general meaning. An absent success flag reads as
  // false for an install, and an absent string reads as empty, but an empty reply makes "faulty"
  // and "texture output" answer true. Keep these defaults in mind when changing a reader.
  std::vector<Row> rows = {
      {"search", search, 2, localFilter, false, Cat({Word(2), kKuid, kOther}),
       "1 3 <kuid:4:4> <kuid2:1:2:3> <kuid:-5:9>"},
      {"search, hostile count", search, 2, localFilter, false, Cat({Word(0xFFFFFFFF), kKuid}),
       "1 2 <kuid:4:4> <kuid2:1:2:3>"},
      {"start repair", [] { return std::to_string(KADStartRepair(100, nullptr)); }, 3, Word(100), false, {}, "1"},
      {"repair running", progress, 4, {}, false, Cat({Bytes{1}, Word(0x3F000000), Str("Scanning")}),
       "1 0.500000 Scanning"},
      {"repair finished, reply cut", progress, 4, {}, false, Bytes{0}, "0 0.000000 "},
      {"config", config, 20, kKuid, false, carSoup, "Car"},
      {"config, none", config, 20, kKuid, false, {}, "null"},
      {"config value", [] { return std::string(ReadAssetConfigValue(kAsset, Zun::PString("username")).c_str()); }, 20,
       kKuid, false, carSoup, "Car"},
      {"info, KUID only", info, 21, Cat({kKuid, Word(0xFFFFFFFF)}), false, kKuid, "1 <kuid2:1:2:3> "},
      {"info, KUID cut short", info, 21, Cat({kKuid, Word(0xFFFFFFFF)}), false, Word(2), "0 <kuid:-1:2> "},
      {"info, not held", info, 21, Cat({kKuid, Word(0xFFFFFFFF)}), false, {}, "0 <NULL> "},
      {"info, null KUID", info, 21, Cat({kKuid, Word(0xFFFFFFFF)}), false, Cat({U64(~0ull), Str("x")}),
       "0 <NULL> x"},
      {"builtin", [] { return std::to_string(KADIsAssetBuiltIn(kAsset)); }, 21, Cat({kKuid, Word(0)}), false, {}, "0"},
      {"faulty", [] { return std::to_string(KADIsAssetFaulty(kAsset)); }, 21, Cat({kKuid, Word(8)}), false, {}, "1"},
      {"name", [] { return std::string(KADGetAssetName(kAsset).c_str()); }, 21, Cat({kKuid, Word(1)}), false,
       Cat({kKuid, Str("Car")}), "Car"},
      {"keywords", [] { return std::string(KADGetAssetKeywords(kAsset).c_str()); }, 21, Cat({kKuid, Word(4)}), false,
       Cat({kKuid, Str(""), Str(""), Str("red")}), "red"},
      {"folder",
       [] {
         Zun::PString name;
         Zun::FilePath folder;
         const bool ok = KADGetAssetFolder(kAsset, 1, name, folder);
         return std::to_string(ok) + " " + name.c_str() + " " + folder.c_str();
       },
       23, Cat({kKuid, Bytes{1}}), false, Cat({PStr("Car"), Str("/r/local/car")}), "1 Car /r/local/car"},
      {"resolve", [] { return Text(KADResolveKUID(kAsset)); }, 26, kKuid, false, kOther, "<kuid:-5:9>"},
      {"resolve newest", [] { return Text(KADResolveNewestKUID(kAsset)); }, 27, kKuid, false, kOther, "<kuid:-5:9>"},
      {"description", [] { return std::string(KADGetAssetDescription(kAsset).c_str()); }, 28, kKuid, false,
       Str("A car."), "A car."},
      {"file info",
       [] {
         Zun::PString name;
         Zun::String where;
         uint32_t size = 0;
         const bool ok = KADGetAssetFileInfo(kAsset, 240, name, where, size);
         return std::to_string(ok) + " " + name.c_str() + " " + where.c_str() + " " + std::to_string(size);
       },
       29, Cat({kKuid, Word(240)}), false, Cat({PStr("t.jpg"), Str("/r/t.jpg"), Word(1234)}), "1 t.jpg /r/t.jpg 1234"},
      {"open", open, 30, Cat({kKuid, Bytes{1}}), false, Cat({U64(7), PStr("Car"), Str("/r/editing/car")}),
       "7 Car /r/editing/car"},
      {"open, handle 0", open, 30, Cat({kKuid, Bytes{1}}), false, Cat({U64(0), PStr(""), Str("")}), "null"},
      {"open, handle all-ones", open, 30, Cat({kKuid, Bytes{1}}), false, Cat({U64(~0ull), PStr("x"), Str("/x")}),
       "null"},
      {"close",
       [] {
         // Eight different bytes, so a handle that is cut to 32 bits or written in the wrong order
         // cannot pass. Closing is not posted: the call waits for its empty reply and then resets
         // the pointer it was given.
         auto h = std::make_unique<KADOpenAssetHandle>();
         h->handle = 0x0102030405060708ull;
         KADCloseAndDeleteAsset(h);
         return std::string(h ? "kept" : "freed");
       },
       31, U64(0x0102030405060708ull), false, {}, "freed"},
      {"path", path, 32, U64(7), false, Cat({PStr("Car"), Str("/r/editing/car")}), "1 Car /r/editing/car"},
      {"path, unknown handle", path, 32, U64(7), false, Cat({PStr(""), Str("")}), "0  "},
      {"revert",
       [] {
         KADOpenAssetHandle h;
         h.handle = 7;
         return std::to_string(KADRevertAsset(h, nullptr));
       },
       33, U64(7), false, Bytes{1}, "1"},
      {"commit",
       [] {
         // The flag starts as true so that the second reply byte has to clear it. The two bytes
         // are separate answers: {1, 0} means committed but not clean.
         KADOpenAssetHandle h;
         h.handle = 7;
         bool clean = true;
         const bool ok = KADCommitAsset(&h, 14, nullptr, &clean);
         return std::to_string(ok) + " " + std::to_string(clean);
       },
       34, Cat({U64(7), Word(14)}), false, Bytes{1, 0}, "1 0"},
      {"create",
       [] {
         // A null KUID is sent as eight 0xFF bytes. The reply resembles that of an open, except
         // that the issued KUID stands between the handle and the name.
         KUID issued;
         auto h = KADCreateAsset(kNullKUID, 0, Zun::String("Car"), issued);
         return Text(h) + " " + Text(issued);
       },
       35, Cat({U64(~0ull), Bytes{0}, Str("Car")}), false, Cat({U64(9), kKuid, PStr("Car"), Str("/r/editing/car")}),
       "9 Car /r/editing/car <kuid2:1:2:3>"},
      {"delete", [] { return std::to_string(KADDeleteAsset(kAsset, 1, nullptr)); }, 36, Cat({kKuid, Bytes{1}}), false,
       Bytes{1}, "1"},
      {"dependencies",
       [] {
         // Unlike a search, this call replaces what the list held: one KUID in the reply leaves a
         // count of 1, not 2. The request also has a word of 0 before the KUID, which the
         // obsoletes request does not.
         KUIDList list;
         KUIDListAppend(list, KUID(4, 4, 0));  // cleared first
         const bool ok = KADGetAssetDependencies(kAsset, list);
         return std::to_string(ok) + " " + Text(list);
       },
       42, Cat({Word(0), kKuid}), false, Cat({Word(1), kOther}), "1 1 <kuid:-5:9>"},
      {"obsoletes",
       [] {
         KUIDList list;
         const bool ok = KADGetAssetObsoletes(kAsset, list);
         return std::to_string(ok) + " " + Text(list);
       },
       43, kKuid, false, Cat({Word(1), kKuid}), "1 1 <kuid2:1:2:3>"},
      {"user flag", [] { KADSetAssetUserFlag(kAsset, 4); return std::string(); }, 50, Cat({kKuid, Bytes{4}}), true,
       {}, ""},
      {"keywords set", [] { KADSetAssetKeywords(kAsset, Zun::String("a;b")); return std::string(); }, 54,
       Cat({kKuid, Str("a;b")}), true, {}, ""},
      {"generate", [] { return Text(KADGenerateKUID()); }, 58, {}, false, kKuid, "<kuid2:1:2:3>"},
      {"creator",
       [] {
         uint32_t number = 0;
         Zun::PString name;
         const bool ok = KADLookupCreator(77, number, name);
         return std::to_string(ok) + " " + std::to_string(number) + " " + name.c_str();
       },
       90, Word(77), false, Cat({Word(77), Str("Bea")}), "1 77 Bea"},
      // The daemon's own form: the name's count includes its zero byte.
      {"creator, pooled name",
       [] {
         // The number handed back is the one in the reply, 12, and not the user 5 that was asked
         // for. The bar after the name shows that the zero byte counted in the length 3 adds
         // nothing visible after "Cy".
         uint32_t number = 0;
         Zun::PString name;
         const bool ok = KADLookupCreator(5, number, name);
         return std::to_string(ok) + " " + std::to_string(number) + " " + name.c_str() + "|";
       },
       90, Word(5), false, Bytes{12, 0, 0, 0, 3, 0, 0, 0, 'C', 'y', 0}, "1 12 Cy|"},
      {"local data", [] { return std::string(KADGetAssetLocalData(kAsset, Zun::PString("state")).GetString(
                                                 Zun::PString("username")).c_str()); },
       121, Cat({kKuid, PStr("state")}), false, carSoup, "Car"},
      {"local data set", [] { KADSetAssetLocalData(kAsset, Zun::PString("state"), NamedSoup("Car")); return std::string(); },
       122, Cat({kKuid, PStr("state"), carSoup}), true, {}, ""},
      {"register host", [] { KADRegisterCommandHost(); return std::string(); }, 140, {}, true, {}, ""},
      {"texture output", [] { return std::to_string(KADQueryTextureOutput()); }, 181, {}, false, Bytes{0}, "0"},
      {"texture output, empty reply", [] { return std::to_string(KADQueryTextureOutput()); }, 181, {}, false, {}, "1"},
      {"builds", [] { return std::string(KADListBuilds().c_str()); }, 253, {}, false, PStr("KadDaemon 45607"),
       "KadDaemon 45607"},
      {"repair database", [] { KADRepairDatabase(); return std::string(); }, 256, {}, true, {}, ""},
      {"credential", [] { return std::string(KADGetOnlineCredential().c_str()); }, 242, {}, false, Str("c0ffee"),
       "c0ffee"},
      {"login refused", [] { KADNotifyOnlineLoginRefused(); return std::string(); }, 241, {}, true, {}, ""},
      {"install folder", [] { bool ok = false; const KUID k = KADInstallFromFolder(Zun::String("/in/car"), nullptr, 0, ok);
                              // The flag starts false here, so the 1 must come from the reply. The
                              // payload is the folder, the option word and a byte that says
                              // whether a callback was given.
                              return Text(k) + " " + std::to_string(ok); },
       39, Cat({Str("/in/car"), Word(0), Bytes{0}}), false, Cat({kKuid, Bytes{1}}), "<kuid2:1:2:3> 1"},
      {"install folder, callback", [] { bool ok = true; NoQuestions callback;
                                        // Passing a callback changes nothing in the request but
                                        // its last byte, from 0 to 1. The flag starts true and the
                                        // reply's 0 must clear it, although a KUID came with it.
                                        const KUID k = KADInstallFromFolder(Zun::String("/in/car"), nullptr, 4, ok, &callback);
                                        return Text(k) + " " + std::to_string(ok); },
       39, Cat({Str("/in/car"), Word(4), Bytes{1}}), false, Cat({kOther, Bytes{0}}), "<kuid:-5:9> 0"},
      {"install folder, reply cut", [] { bool ok = true; const KUID k = KADInstallFromFolder(Zun::String("x"), nullptr, 0, ok);
                                         // The reply ends after the KUID. The KUID is still
                                         // returned, but the absent flag counts as failure, so
                                         // callers have to look at the flag and not just at the
                                         // KUID.
                                         return Text(k) + " " + std::to_string(ok); },
       39, Cat({Str("x"), Word(0), Bytes{0}}), false, kKuid, "<kuid2:1:2:3> 0"},
      {"install package", [] { bool ok = false; const uint32_t n = KADInstallCDP(Zun::String("/in/p.cdp"), nullptr, 2, ok);
                               // A package yields a count of assets where a folder yields a KUID;
                               // the success flag follows it in the same way.
                               return std::to_string(n) + " " + std::to_string(ok); },
       40, Cat({Str("/in/p.cdp"), Word(2), Bytes{0}}), false, Cat({Word(3), Bytes{1}}), "3 1"},
      {"install package, none", [] { bool ok = true; const uint32_t n = KADInstallCDP(Zun::String("/in/p.cdp"), nullptr, 6, ok);
                                     return std::to_string(n) + " " + std::to_string(ok); },
       40, Cat({Str("/in/p.cdp"), Word(6), Bytes{0}}), false, Cat({Word(0), Bytes{0}}), "0 0"},
      {"archive", [] { return std::string(KADGetAssetArchive(kAsset, nullptr, 3).GetString(Zun::PString("username")).c_str()); },
       48, Cat({kKuid, Word(3)}), false, carSoup, "Car"},
      {"archive, empty reply", [] { const TDBTagHandle a = KADGetAssetArchive(kAsset, nullptr, 0);
                                    // Even with nothing in the reply the caller gets a usable soup
                                    // with one tag, compression, set to LZSS. The test without a
                                    // daemon expects the same.
                                    return std::to_string(a.CountTags()) + " " + a.GetString(Zun::PString("compression")).c_str(); },
       48, Cat({kKuid, Word(0)}), false, {}, "1 LZSS"},
      {"service record", [] { return std::string(KADGetOnlineServiceRecord().c_str()); }, 240, {}, false,
       Cat({Str("mira"), Str("b"), Str("c"), Bytes{0x34, 0x12}, Str("d"), Bytes{0x78, 0x56}}), "mira"},
      {"service record, cut", [] { return std::string(KADGetOnlineServiceRecord().c_str()); }, 240, {}, false,
       Bytes{4, 0, 0}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The call blocks until its reply arrives, and this thread has to play the daemon meanwhile,
    // so the two cannot share a thread. The explicit launch policy matters: a deferred call would
    // not start until get(), after ReadRequest had already waited for it.
    auto result = std::async(std::launch::async, row.call);
    const std::optional<KadFake::Request> request = KadFake::ReadRequest(fd);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->op, row.op);
    EXPECT_EQ(request->payload, row.payload);
    // Compares two truths, so it fails both when a posted request carries an id and when an
    // awaited one has none.
    EXPECT_EQ(request->txid == 0, row.posted);
    if (!row.posted) {
      ASSERT_TRUE(KadFake::Write(fd, KadFake::Reply(request->txid, row.reply)));
    }
    // Also joins the call, which keeps the next row's request from mixing with this one.
    EXPECT_EQ(result.get(), row.result);
  }
  // A null handle is refused before anything is sent.
  EXPECT_FALSE(KADCommitAsset(nullptr, 0, nullptr));
}

// Fixes what each function answers when nothing can be asked. Callers depend on these values, and
// they are not uniform: some are false, some true, and the resolving functions return their input.
TEST_F(KADRequestsTest, FailureAnswersWithNoDaemon) {
  ASSERT_FALSE(KADIsDatabaseOpen());
  KUIDList list;
  KUIDListAppend(list, kAsset);
  KADFilterElementGroup all;
  EXPECT_FALSE(KADSearchAssets(all, list));
  // A failed search leaves the caller's list as it was, with the one entry put in above.
  EXPECT_EQ(KUIDListCount(list), 1u);
  // Without a daemon a KUID resolves to itself. A running daemon that does not hold the asset
  // gives null instead, as the test of an asset's life shows after its delete.
  EXPECT_TRUE(KADResolveKUID(kAsset) == kAsset);
  EXPECT_TRUE(KADResolveNewestKUID(kAsset) == kAsset);
  EXPECT_TRUE(KADGenerateKUID().IsNull());
  EXPECT_EQ(KADOpenAsset(kAsset, true), nullptr);
  KUID issued = kAsset;
  EXPECT_EQ(KADCreateAsset(kNullKUID, 0, Zun::String("x"), issued), nullptr);
  EXPECT_TRUE(KADGetAssetConfigSoup(kAsset).IsNull());
  KADOpenAssetHandle h;
  h.handle = 3;
  Zun::PString name;
  Zun::FilePath folder;
  EXPECT_FALSE(KADGetOpenAssetPath(h, name, folder));
  EXPECT_FALSE(KADCommitAsset(&h, 0, nullptr));
  EXPECT_FALSE(KADRevertAsset(h, nullptr));
  EXPECT_FALSE(KADDeleteAsset(kAsset, 1, nullptr));
  float fraction = 0;
  Zun::String status;
  EXPECT_FALSE(KADGetRepairProgress(fraction, status)) << "a polling loop must end";
  EXPECT_TRUE(KADQueryTextureOutput());
  // The accessors: built-in false, the status questions true, texts empty.
  EXPECT_FALSE(KADIsAssetBuiltIn(kAsset));
  // These four being true together says nothing about the asset: true is simply the answer when
  // there is no reply. Code that acts on them has to know that the database is open.
  EXPECT_TRUE(KADIsAssetFaulty(kAsset));
  EXPECT_TRUE(KADIsAssetInstalled(kAsset));
  EXPECT_TRUE(KADIsAssetLocallyModified(kAsset));
  EXPECT_TRUE(KADHasMissingDependencies(kAsset, false));
  EXPECT_STREQ(KADGetAssetName(kAsset).c_str(), "");
  EXPECT_STREQ(KADGetAssetCategoryRegion(kAsset).c_str(), "");
  EXPECT_STREQ(KADGetAssetKeywords(kAsset).c_str(), "");
  EXPECT_STREQ(KADGetAssetCategoryEra(kAsset).c_str(), "");
  // Set to true before each install so that the false afterwards is seen to be written by the
  // call.
  bool ok = true;
  EXPECT_TRUE(KADInstallFromFolder(Zun::String("/x"), nullptr, 0, ok).IsNull());
  EXPECT_FALSE(ok);
  ok = true;
  EXPECT_EQ(KADInstallCDP(Zun::String("/x.cdp"), nullptr, 2, ok), 0u);
  EXPECT_FALSE(ok);
  const TDBTagHandle archive = KADGetAssetArchive(kAsset, nullptr, 3);
  EXPECT_EQ(archive.CountTags(), 1u);
  EXPECT_STREQ(archive.GetString(Zun::PString("compression")).c_str(), "LZSS");
  EXPECT_STREQ(KADGetOnlineServiceRecord().c_str(), "");
  EXPECT_STREQ(KADGetOnlineCredential().c_str(), "");
  // This path would have to be asked about, since the test writes no local.ja that would settle
  // it, and with no daemon the file is refused.
  Zun::FilePath inLocal(m_root.Join("UserData/local/kuid 1 2/config.txt").c_str());
  EXPECT_FALSE(KADSubmitJaFile(inLocal, nullptr));
}

// A file in a location packed as "<folder>.ja" is taken without asking;
// a file in no location is refused without asking; any other is asked.
TEST_F(KADRequestsTest, SubmittedFilesAskOnlyWhenTheyMust) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  // The archive has to exist before the first submission: its presence beside the folder is what
  // lets the call answer true without a request. Both calls that follow run on this thread, where
  // no one would answer a request.
  ASSERT_TRUE(m_root.WriteFile("UserData/local.ja", "packed"));
  EXPECT_TRUE(KADSubmitJaFile(Zun::FilePath(m_root.Join("UserData/local/kuid 1 2/config.txt").c_str()), nullptr));
  EXPECT_FALSE(KADSubmitJaFile(Zun::FilePath("/elsewhere/config.txt"), nullptr));
  // This one does send a request, so it needs its own thread while the test replies. The path is
  // split at the location: "editing" goes as the name and "kuid 1 2/config.txt" as the rest,
  // without the root.
  auto asked = std::async(std::launch::async, [this] {
    return KADSubmitJaFile(Zun::FilePath(m_root.Join("UserData/editing/kuid 1 2/config.txt").c_str()), nullptr);
  });
  const std::optional<KadFake::Request> request = KadFake::ReadRequest(fd);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->op, 38u) << "the two before sent nothing";
  EXPECT_EQ(request->payload, Cat({PStr("editing"), Str("kuid 1 2/config.txt")}));
  ASSERT_TRUE(KadFake::Write(fd, KadFake::Reply(request->txid, Bytes{1})));
  EXPECT_TRUE(asked.get());
}

// Starts the real daemon with user 321, which is why the KUIDs it issues in these tests are
// <kuid:321:1>, then <kuid:321:2>.
class KADRequestsDaemonTest : public KadTest::OpenDaemonTest {
 protected:
  KADRequestsDaemonTest() : OpenDaemonTest("--kuid-user 321") {}
};

// One asset is carried from creation to deletion, and each step relies on the state the one before
// it left: the folder must be open to write the config, and the commit must come before the reads.
// Inserting a step that creates an asset would shift the KUIDs expected later.
TEST_F(KADRequestsDaemonTest, AnAssetsLifeThroughTheRequests) {
  KUID kuid;
  auto created = KADCreateAsset(kNullKUID, 0, Zun::String("Wagon"), kuid);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(kuid == KUID(321, 1, 0));
  EXPECT_STREQ(created->name.c_str(), "Wagon");
  Zun::PString name;
  Zun::FilePath folder;
  ASSERT_TRUE(KADGetOpenAssetPath(*created, name, folder));
  EXPECT_STREQ(folder.c_str(), created->folder.c_str());
  // Both answers would be true if the daemon had not been reached, so false here also proves that
  // it replied. An asset that is created but not yet committed is neither faulty nor installed.
  EXPECT_TRUE(KADIsAssetFaulty(kuid) == false);
  EXPECT_FALSE(KADIsAssetInstalled(kuid));
  // Replaces the config in the open folder before the commit reads it. The later checks draw on
  // these lines: the name with its underscore, the category XW for the filter, and 321:50, an
  // asset that the test does not create, for the missing dependency.
  ASSERT_TRUE(m_install.Temp().WriteFile(fs::relative(folder.c_str(), m_install.Root()).string() + "/config.txt",
                                         "kuid <kuid:321:1>\nusername \"Old_Wagon\"\ncategory-class \"XW\"\n"
                                         "kuid-table\n{\n  0 <kuid:321:50>\n}\n"));
  ResultsLog log;
  bool clean = true;
  ASSERT_TRUE(KADCommitAsset(created.get(), 0, &log, &clean));
  // No command host validated it here: committed, but not said to be clean.
  EXPECT_FALSE(clean);
  EXPECT_EQ(log.GetErrorCount(), 0u);
  EXPECT_EQ(log.GetWarningCount(), 1u);
  // A commit does not end the handle; closing it is a separate request, which also resets the
  // pointer.
  KADCloseAndDeleteAsset(created);

  EXPECT_STREQ(KADGetAssetName(kuid).c_str(), "Old Wagon") << "no build: an old asset, '_' shown as spaces";
  EXPECT_TRUE(KADIsAssetInstalled(kuid));
  EXPECT_FALSE(KADIsAssetFaulty(kuid));
  EXPECT_FALSE(KADIsAssetBuiltIn(kuid));
  EXPECT_FALSE(KADIsAssetLocallyModified(kuid));
  EXPECT_TRUE(KADHasMissingDependencies(kuid, true));
  KUIDList deps;
  ASSERT_TRUE(KADGetAssetDependencies(kuid, deps));
  EXPECT_EQ(Text(deps), "1 <kuid:321:50>");
  EXPECT_STREQ(ReadAssetConfigValue(kuid, Zun::PString("category-class")).c_str(), "XW");

  KADSetAssetKeywords(kuid, Zun::String("red;freight"));
  EXPECT_STREQ(KADGetAssetKeywords(kuid).c_str(), "red;freight") << "a posted write lands before a later read";
  // The group holds a single element, so the category alone decides. Finding exactly one asset
  // shows that the committed config was indexed.
  KADFilterElementGroup byCategory(
      std::make_unique<KADFilterElementString>(kKADFilterCategoryList, Zun::PString("XW")));
  KUIDList found;
  ASSERT_TRUE(KADSearchAssets(byCategory, found));
  EXPECT_EQ(Text(found), "1 <kuid:321:1>");

  // Edit, revert: the committed asset stays.
  auto edit = KADOpenAsset(kuid, true);
  ASSERT_NE(edit, nullptr);
  KADAssetInfo info;
  ASSERT_TRUE(KADGetAssetInfo(kuid, info, kKADAssetInfoAll));
  EXPECT_TRUE(info.GetFlag(kKADAssetOpenForEdit));
  EXPECT_TRUE(info.finalFlag);
  EXPECT_TRUE(KADRevertAsset(*edit, nullptr));
  KADCloseAndDeleteAsset(edit);
  ASSERT_TRUE(KADGetAssetInfo(kuid, info, kKADAssetInfoAll));
  // Looked at after both the revert and the close, so this does not tell which of the two clears
  // the flag.
  EXPECT_FALSE(info.GetFlag(kKADAssetOpenForEdit));

  // Local data round trip.
  TDBTagHandle state;
  state.EnsureContainer();
  state.SetString(Zun::PString("score"), Zun::PString("12"));
  // The write is posted and the read after it is awaited; the value comes back because the daemon
  // handles them in order.
  KADSetAssetLocalData(kuid, Zun::PString("game"), state);
  EXPECT_STREQ(KADGetAssetLocalData(kuid, Zun::PString("game")).GetString(Zun::PString("score")).c_str(), "12");

  // Delete; afterwards the daemon does not hold it.
  EXPECT_TRUE(KADDeleteAsset(kuid, 1, nullptr));
  EXPECT_FALSE(KADGetAssetInfo(kuid, info, kKADAssetInfoAll));
  EXPECT_EQ(KADOpenAsset(kuid, true), nullptr) << "the edit command reports an unknown asset";
  EXPECT_TRUE(KADResolveKUID(kuid).IsNull());
  // The number of the deleted asset is not handed out again: 1 was used, so 2 comes next.
  EXPECT_TRUE(KADGenerateKUID() == KUID(321, 2, 0));
  EXPECT_STREQ(KADGetOnlineCredential().c_str(), "");
  // The credential is an ordinary setting made of three strings: section, name and value. It is
  // sent directly as request 103, and the credential, empty a moment ago, must then read as the
  // value stored here.
  TBuffer setting;
  setting.WritePString(Zun::PString("internet"));
  setting.WritePString(Zun::PString("credential"));
  setting.WritePString(Zun::PString("c0ffee"));
  setting.Rewind();
  TBuffer none;
  ASSERT_TRUE(KADSendRequest(103, setting, none));
  // Posted just before the credential is read again. The notice of a refused login must not wipe
  // the stored value.
  KADNotifyOnlineLoginRefused();
  EXPECT_STREQ(KADGetOnlineCredential().c_str(), "c0ffee");
  KADCloseDaemon();
}

// Content in through the requests, read back, and out again as an archive;
// a package that does not read changes nothing and says why.
TEST_F(KADRequestsDaemonTest, InstallsThroughTheRequests) {
  // The packages and folders come from the source tree, so the expected KUIDs, names and counts
  // below are tied to those files.
  const fs::path fixtures = fs::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/cdp";
  ResultsLog log;
  bool ok = false;
  const KUID loco = KADInstallFromFolder(Zun::String((fixtures / "assets/loco").c_str()), &log, 0, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(loco == KUID(523, 19870, 2));
  EXPECT_EQ(log.GetErrorCount(), 0u);
  EXPECT_STREQ(KADGetAssetName(loco).c_str(), "Class 86 Electra");

  const TDBTagHandle archive = KADGetAssetArchive(loco, &log, 3);
  EXPECT_TRUE(archive.GetKUID(Zun::PString("kuid"), kNullKUID) == loco);
  TDBTagHandle package;
  // The const archive cannot be passed where a modifiable handle is wanted, hence the second
  // handle. Both functions that add to the package, and the one that saves it, return null when
  // there was no error.
  TDBTagHandle entry = archive;
  ASSERT_TRUE(AddAssetToCDP(package, entry).IsNull());
  ASSERT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath((fixtures / "assets/bridge").c_str()), true)
                  .IsNull());
  const std::string path = m_install.Temp().Join("pair.cdp");
  ASSERT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  // Removed first, so that finding the asset installed below can only be the work of the package.
  // The count of 2 is this asset plus the bridge that was added from its folder.
  EXPECT_TRUE(KADDeleteAsset(loco, 1, nullptr));
  EXPECT_EQ(KADInstallCDP(Zun::String(path.c_str()), &log, 2, ok), 2u);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(KADIsAssetInstalled(loco));
  EXPECT_STREQ(KADGetAssetName(KUID(523, 500, 0)).c_str(), "Stone bridge");

  ResultsLog badLog;
  const std::string bad = (fixtures / "bad/second-asset-broken.cdp").string();
  EXPECT_EQ(KADInstallCDP(Zun::String(bad.c_str()), &badLog, 2, ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(badLog.GetErrorCount(), 1u);
  // A group with no elements matches every asset. Two entries, the same pair as before, show that
  // the broken package left nothing behind, not even a part of its content.
  KUIDList all;
  KADFilterElementGroup everything;
  ASSERT_TRUE(KADSearchAssets(everything, all));
  EXPECT_EQ(Text(all), "2 <kuid:523:500> <kuid2:523:19870:2>");
}

// ---- transfers ---------------------------------------------------------------

Bytes State(bool complete, uint32_t result, const std::string& path, const std::string& location) {
  return KadFake::TransferState(complete, result, path, location);
}

// Closes the payload of each begin request in these tests: a soup is sent even though the caller
// has given none.
const Bytes kEmptySoup = {0x41, 0x43, 0x53, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Sets up the token that transfers need around each test, after the base fixture is ready, and
// deletes it before the base is torn down. Begin and End check the two requests that frame a
// transfer and leave what lies between to the test.
class KADTransferRegistryTest : public KADRequestsTest {
 protected:
  void SetUp() override {
    KADRequestsTest::SetUp();
    KADCreateTransferToken();
  }
  void TearDown() override {
    KADDeleteTransferToken();
    KADRequestsTest::TearDown();
  }
  // Begins a transfer of url against the scripted daemon, which answers
  // with reply.
  KADTransfer* Begin(int fd, const char* url, uint32_t option, const Bytes& reply) {
    URLParts parts;
    ParseURL(url, parts);
    // Waits for the daemon's reply, so it runs beside this thread. The parsed URL is copied into
    // the lambda and does not depend on the local variable.
    auto begun = std::async(std::launch::async, [parts, option] { return KADBeginTransfer(parts, option); });
    const std::optional<KadFake::Request> request = KadFake::ReadRequest(fd);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
    // explicit return below then keeps an absent request from being read.
    EXPECT_TRUE(request);
    if (!request) return begun.get();
    EXPECT_EQ(request->op, 230u);
    EXPECT_EQ(request->payload, Cat({Bytes{0}, PStr(url), Word(option), Word(0xFFFFFFFF), kEmptySoup}));
    EXPECT_TRUE(KadFake::Write(fd, KadFake::Reply(request->txid, reply)));
    return begun.get();
  }
  // Ends and deletes; the posted end request's bytes.
  void End(int fd, KADTransfer* transfer, uint64_t id) {
    // Runs on this thread without blocking, since the end request is posted with transaction id 0
    // and nobody waits for an answer.
    KADDeleteTransfer(transfer);
    const std::optional<KadFake::Request> request = KadFake::ReadRequest(fd);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->op, 231u);
    EXPECT_EQ(request->txid, 0u);
    EXPECT_EQ(request->payload, U64(id));
  }
};

TEST_F(KADTransferRegistryTest, FirstStateCompleteAsksNothingMore) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  // The id is above 32 bits on purpose: 0x100000005 cut to one word would be 5, and both the check
  // below and the end request would show it.
  KADTransfer* t = Begin(fd, "http://service.example/korvex/VRQT_Search_Text.php?textsearchID=4", 2,
                         Cat({U64(0x100000005ull), State(true, 0, "/r/cache/t.html", "")}));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->id, 0x100000005ull);
  EXPECT_EQ(KADCountRegisteredTransfers(), 1u);
  EXPECT_TRUE(KADIsTransferComplete(t));
  Zun::FilePath path;
  // Starts with a value so that a null location afterwards proves that the call overwrote it.
  Zun::PString location("x");
  EXPECT_TRUE(KADGetTransferResult(t, path, location));
  EXPECT_STREQ(path.c_str(), "/r/cache/t.html");
  EXPECT_TRUE(location.IsNull());
  EXPECT_EQ(KADGetTransferState(t), 0u);
  End(fd, t, 0x100000005ull);  // the next frame is the end: no 232 went out
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
}

TEST_F(KADTransferRegistryTest, LaterStatesComeAsNotesForRegisteredTransfersOnly) {
  // Time stands still here, so the wait of one second never runs out and a slow machine cannot
  // cause a query that the test does not expect.
  ZunTest::ScopedFakeClock clock;
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  KADTransfer* t = Begin(fd, "http://service.example/p.cdp", 0, Cat({U64(5), State(false, 0, "", "")}));
  EXPECT_FALSE(KADIsTransferComplete(t)) << "within the second: no request";
  // A note for another id changes nothing; one for this id finishes it.
  ASSERT_TRUE(KadFake::Write(fd, KadFake::Note(4, Cat({U64(6), State(true, 0, "/x", "")}))));
  Settle(fd);
  EXPECT_FALSE(KADIsTransferComplete(t));
  ASSERT_TRUE(KadFake::Write(fd, KadFake::Note(4, Cat({U64(5), State(true, 3, "f.cdp", "cache")}))));
  Settle(fd);
  EXPECT_TRUE(KADIsTransferComplete(t));
  Zun::FilePath path;
  Zun::PString location;
  // A transfer that ended with the result code 3 still has a result to hand out: complete means
  // finished, not successful. Callers have to look at the code as well.
  EXPECT_TRUE(KADGetTransferResult(t, path, location));
  EXPECT_STREQ(path.c_str(), "f.cdp");
  EXPECT_STREQ(location.c_str(), "cache");
  EXPECT_EQ(t->state.resultCode, 3u);
  // Neither value is passed to State; 7 and 9 are what the fake daemon's helper puts in. They show
  // that the fields around the result code are read from the right places.
  EXPECT_EQ(t->state.firstValue, 7u);
  EXPECT_EQ(t->state.thirdValue, 9u);
  KADDeleteTransfer(t);
  const std::optional<KadFake::Request> end = KadFake::ReadRequest(fd);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->op, 231u);
  // A note for the ended id finds nothing.
  ASSERT_TRUE(KadFake::Write(fd, KadFake::Note(4, Cat({U64(5), State(false, 0, "", "")}))));
  Settle(fd);
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
}

// The note that finished a quick transfer may come before the begin's
// reply has registered it; the daemon is asked again after a second.
TEST_F(KADTransferRegistryTest, AnUnfinishedTransferIsAskedAgainEverySecond) {
  ZunTest::ScopedFakeClock clock;
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  KADTransfer* t = Begin(fd, "http://service.example/p.cdp", 0, Cat({U64(8), State(false, 0, "", "")}));
  EXPECT_FALSE(KADIsTransferComplete(t));
  // At 999 ms the answer still comes from the stored state, with no request. The 2 ms added below
  // make 1001, just past the second.
  clock.Advance(999);
  EXPECT_FALSE(KADIsTransferComplete(t));
  clock.Advance(2);
  // From here a query does go out and waits for its reply, so the call moves to another thread.
  // The checks before it could run on this one because they send nothing.
  auto asked = std::async(std::launch::async, [t] { return KADIsTransferComplete(t); });
  const std::optional<KadFake::Request> query = KadFake::ReadRequest(fd);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->op, 232u);
  EXPECT_EQ(query->payload, U64(8));
  ASSERT_TRUE(KadFake::Write(fd, KadFake::Reply(query->txid, State(true, 0, "/r/p.cdp", ""))));
  EXPECT_TRUE(asked.get());
  End(fd, t, 8);
}

TEST_F(KADTransferRegistryTest, RefusedBeginsAreNeverRegisteredAndEndHarmlessly) {
  URLParts url;
  ParseURL("http://service.example/p.cdp", url);
  // No daemon at all.
  KADTransfer* down = KADBeginTransfer(url, 0);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->id, kKADNoTransfer);
  EXPECT_FALSE(KADIsTransferComplete(down));
  Zun::FilePath path;
  Zun::PString location;
  EXPECT_FALSE(KADGetTransferResult(down, path, location));
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
  // A daemon that issues no id.
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  // The reply holds the id alone, with no state after it.
  KADTransfer* refused = Begin(fd, "http://service.example/p.cdp", 0, U64(kKADNoTransfer));
  EXPECT_EQ(refused->id, kKADNoTransfer);
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
  // Deleted after the connection is open, so an end request sent by mistake for the transfer begun
  // without a daemon would reach the fake as well. Deleting null is allowed.
  KADDeleteTransfer(down);
  KADDeleteTransfer(refused);
  KADDeleteTransfer(nullptr);
  Settle(fd);  // no end request went out before it
}

// A local file fetched by the real daemon: the tool follows it to the copy.
TEST_F(KADRequestsDaemonTest, ATransferOfALocalFileCompletes) {
  // This fixture does not make the token itself, so the test creates and deletes it.
  KADCreateTransferToken();
  ASSERT_TRUE(m_install.Temp().WriteFile("outside/pack.cdp", "package bytes"));
  URLParts url;
  ParseURL(("file://" + m_install.Temp().Join("outside/pack.cdp")).c_str(), url);
  KADTransfer* t = KADBeginTransfer(url, 0);
  ASSERT_NE(t->id, kKADNoTransfer);
  // Looks once and does not poll: a local file is expected to be complete by the time the begin
  // has returned.
  EXPECT_TRUE(KADIsTransferComplete(t));
  EXPECT_EQ(KADGetTransferState(t), 0u);
  Zun::FilePath path;
  Zun::PString location;
  ASSERT_TRUE(KADGetTransferResult(t, path, location));
  EXPECT_TRUE(fs::exists(path.c_str()));
  KADDeleteTransfer(t);
  EXPECT_EQ(KADCountRegisteredTransfers(), 0u);
  // The daemon lets the copy go with the transfer; a later request shows
  // the end was handled first.
  EXPECT_FALSE(KADGenerateKUID().IsNull());
  EXPECT_FALSE(fs::exists(path.c_str()));
  KADDeleteTransferToken();
}

// ---- creator names -------------------------------------------------------------

class KADCreatorNamesTest : public KADRequestsTest {
 protected:
  // The cache outlasts a single test. It is cleared on both sides, because a name kept from an
  // earlier test would suppress a request that this one waits for.
  void SetUp() override {
    KADRequestsTest::SetUp();
    ClearCreatorCache();
  }
  void TearDown() override {
    ClearCreatorCache();
    KADRequestsTest::TearDown();
  }
  // A lookup the scripted daemon answers with reply.
  std::string Asked(int fd, int32_t user, const Bytes& reply) {
    // Use this where a request must go out: it fails if the name came from the cache. To show that
    // a name is cached, the tests call the look-up directly and then Settle.
    auto looked = std::async(std::launch::async, [user] { return std::string(GetCreatorName(user).c_str()); });
    const std::optional<KadFake::Request> request = KadFake::ReadRequest(fd);
    EXPECT_TRUE(request);
    if (!request) return looked.get();
    EXPECT_EQ(request->op, 90u);
    EXPECT_EQ(request->payload, Word(static_cast<uint32_t>(user)));
    EXPECT_TRUE(KadFake::Write(fd, KadFake::Reply(request->txid, reply)));
    return looked.get();
  }
};

TEST_F(KADCreatorNamesTest, FixedIdsAskNothing) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  const struct {
    int32_t user;
    const char* name;
  } rows[] = {{0, "-"}, {-2, "unknown"}, {-1, "Mirel"}, {-77, "Mirel"}, {523, "Mirel"}, {30501, "Mirel"}, {467400, "Mirel"}};
  for (const auto& row : rows) {
    uint32_t number = 0;
    Zun::PString name;
    EXPECT_TRUE(LookupCreatorName(row.user, number, name));
    EXPECT_STREQ(name.c_str(), row.name) << row.user;
    // The variable starts at 0, so this shows that the call sets it: a fixed name has no creator
    // number.
    EXPECT_EQ(number, kKADNoCreatorNumber);
  }
  EXPECT_STREQ(KADGetAssetCreatorName(KUID(523, 1, 0)).c_str(), "Mirel");
  Settle(fd);
}

TEST_F(KADCreatorNamesTest, AKnownCreatorIsAskedOnceAndAnUnknownOneEveryTime) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  // Names are handed out in lower case, so "Bea Smith" becomes "bea smith". The look-up by KUID
  // below takes user 77 from it and finds the cached entry.
  EXPECT_EQ(Asked(fd, 77, Cat({Word(12), Str("Bea Smith")})), "bea smith");
  EXPECT_STREQ(KADGetAssetCreatorName(KUID(77, 5, 0)).c_str(), "bea smith");
  uint32_t number = 0;
  Zun::PString name;
  LookupCreatorName(77, number, name);
  EXPECT_EQ(number, 12u);
  Settle(fd);
  // Neither number nor name: nothing to keep.
  EXPECT_EQ(Asked(fd, 88, Cat({Word(0xFFFFFFFF), Str("")})), "");
  EXPECT_EQ(Asked(fd, 88, Cat({Word(0xFFFFFFFF), Str("")})), "");
  // A number alone is enough.
  EXPECT_EQ(Asked(fd, 89, Word(4)), "");
  EXPECT_STREQ(GetCreatorName(89).c_str(), "");
  Settle(fd);
}

TEST_F(KADCreatorNamesTest, ANameCachedUnderAnotherUserIsReplaced) {
  const int fd = OpenFake();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Asked(fd, 77, Cat({Word(12), Str("Bea")})), "bea");
  // "BEA" and "Bea" are the same name once in lower case, and a name may belong to one user at a
  // time. Storing it for 78 therefore drops the entry of 77, which has to be asked for again
  // below.
  EXPECT_EQ(Asked(fd, 78, Cat({Word(13), Str("BEA")})), "bea");
  EXPECT_STREQ(GetCreatorName(78).c_str(), "bea");
  Settle(fd);
  EXPECT_EQ(Asked(fd, 77, Cat({Word(12), Str("Bea")})), "bea") << "its entry went with the name";
  // And the same by number.
  EXPECT_EQ(Asked(fd, 79, Cat({Word(12), Str("Cy")})), "cy");
  EXPECT_EQ(Asked(fd, 77, Cat({Word(14), Str("Bea")})), "bea");
}

}  // namespace
