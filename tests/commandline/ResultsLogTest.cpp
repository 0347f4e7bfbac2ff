// The results log: posting, printing with the summary line, the wire form
// of its messages, the request-to-log map and its broadcasts.

#include "commandline/ResultsLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/KorvexProperty.h"
#include "soup/TDBTagHandle.h"
#include "tests/support/BufferBytes.h"

namespace {

using TestBytes::Bytes;

// The value's text is what the log prints for the asset: KUID(1, 2) gives <kuid:1:2>, and a third
// number changes the form to <kuid2:1:2:3>.
PropertyHandle Asset(const KUID& kuid) {
  return PropertyHandle::Wrap(new KorvexPropertyAssetID(Zun::PString("AssetID"), kuid));
}

// Printing also marks the log as reported, so a test that checks IsReported for false must do so
// before calling this. GoogleTest allows one capture of stdout at a time, so calls can't be
// nested.
std::string Printed(ResultsLog& log) {
  testing::internal::CaptureStdout();
  PrintResultsLog(log);
  return testing::internal::GetCapturedStdout();
}

// Rewinds after writing so that the next read starts at the first byte.
void Put(TBuffer& b, const std::vector<uint8_t>& bytes) {
  b.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  b.Rewind();
}

// Records the names of the messages it receives.
class Watcher : public NuMessageRecipient {
 public:
  // Keeps each message as "name:value" in order of arrival. Tests compare the whole text where
  // they chose the value, as in "pipe-closed:77", and only the start where they didn't.
  int32_t ReceiveMessage(const NuMessageData& message) override {
    names.push_back(std::string(message.Name().c_str()) + ":" + std::to_string(message.Value()));
    return 0;
  }
  std::vector<std::string> names;
};

// Types are given as plain numbers, which ties each number to its prefix. Type 7 has none, so its
// line starts at the property and it adds to neither count. The summary says OK even though an
// error was posted.
TEST(ResultsLogTest, PrintsEachEntryWithPrefixAssetAndSummary) {
  struct Case {
    uint32_t type;
    bool withAsset;
    const char* text;
    const char* line;
  } cases[] = {
      {3, true, "Unknown AssetID.", "- <kuid2:1:2:3> : Unknown AssetID.\n"},
      {2, false, "careful", "! <NULL> : careful\n"},
      {1, false, "note", "; <NULL> : note\n"},
      {4, true, "Installed", "+ <kuid2:1:2:3> : Installed\n"},
      {7, false, "odd", "<NULL> : odd\n"},
      {1, false, "caf\xC3\xA9 \xD0\xBC\xD0\xBE\xD1\x81\xD1\x82", "; <NULL> : caf\xC3\xA9 \xD0\xBC\xD0\xBE\xD1\x81\xD1\x82\n"},
  };
  ResultsLog log;
  std::string expected;
  for (const Case& c : cases) {
    PostResultMessage(&log, c.type, c.withAsset ? Asset(KUID(1, 2, 3)) : PropertyHandle(), c.text);
    expected += c.line;
  }
  expected += "OK (1 Errors, 1 Warnings)\n";
  EXPECT_FALSE(log.IsReported());
  EXPECT_EQ(Printed(log), expected);
  EXPECT_TRUE(log.IsReported());
  EXPECT_EQ(log.GetSuccessCount(), 1u);
}

// No line of the output stands without its prefix: a message of several
// lines gives a prefixed line for each that is not blank, and the other
// control characters are shown escaped; each message still counts once.
TEST(ResultsLogTest, EveryPrintedLineOfAMessageCarriesItsPrefix) {
  // Blank lines inside a message vanish and a CR before the LF isn't shown, so the four-part
  // syntax error prints three lines. A message with nothing but line ends, or no text at all,
  // still prints one prefixed line.
  struct Case {
    const char* text;
    const char* lines;
  } cases[] = {
      {"\nInternal Code Generation Error...", "- <NULL> : Internal Code Generation Error...\n"},
      {"Syntax error in script\n\nx.gs(7) : bad, line 7.\r\n.. while compiling 'x.gs'\n\n",
       "- <NULL> : Syntax error in script\n- <NULL> : x.gs(7) : bad, line 7.\n- <NULL> : .. while compiling 'x.gs'\n"},
      {"tab\there, bell\a, escape\x1b[2J", "- <NULL> : tab\\there, bell\\x07, escape\\x1b[2J\n"},
      {"", "- <NULL> : \n"},
      {"\n\n", "- <NULL> : \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ResultsLog log;
    PostResultMessage(&log, kResultError, PropertyHandle(), c.text);
    EXPECT_EQ(Printed(log), std::string(c.lines) + "OK (1 Errors, 0 Warnings)\n");
    // Splitting and escaping happen in printing alone; the entry keeps the text as posted.
    EXPECT_EQ(log.GetEntry(0).text, Zun::String(c.text));
  }
}

TEST(ResultsLogTest, EmptyLogPrintsTheSummaryAlone) {
  ResultsLog log;
  EXPECT_EQ(Printed(log), "OK (0 Errors, 0 Warnings)\n");
}

TEST(ResultsLogTest, ParametersFillMacrosInEitherCaseAndKeysStayAsTheyAre) {
  TDBTagHandle parameters;
  parameters.SetString(Zun::PString("assetid"), Zun::PString("42"));
  ResultsLog log;
  // The parameter is stored in lower case, and both spellings of the macro must find it. The next
  // message has no parentheses after its dollar sign and so passes through unchanged, even with
  // parameters given.
  PostResultMessage(&log, 3, PropertyHandle(), "asset $(assetid) and $(ASSETID)", parameters);
  PostResultMessage(&log, 3, PropertyHandle(), "$kad_unknown_asset", parameters);
  EXPECT_STREQ(log.GetEntry(0).text.c_str(), "asset 42 and 42");
  EXPECT_STREQ(log.GetEntry(1).text.c_str(), "$kad_unknown_asset");
}

TEST(ResultsLogTest, ContextTopIsThePropertyOfMessagesPostedWithoutOne) {
  ResultsLog log;
  log.PushContext(Asset(KUID(5, 6)));
  PostResultMessage(&log, 1, PropertyHandle(), "from context");
  // A property given with the message wins over the context, so this prints <kuid:7:8> and not
  // <kuid:5:6>.
  PostResultMessage(&log, 1, Asset(KUID(7, 8)), "own");
  log.PopContext();
  PostResultMessage(&log, 1, PropertyHandle(), "none");
  EXPECT_EQ(Printed(log),
            "; <kuid:5:6> : from context\n; <kuid:7:8> : own\n; <NULL> : none\nOK (0 Errors, 0 Warnings)\n");
}

TEST(ResultsLogTest, WireFormHasExactBytesAndRoundTrips) {
  ResultsLog log;
  PostResultMessage(&log, 1, PropertyHandle(), "skipped");
  PostResultMessage(&log, 3, Asset(KUID(1, 2)), "Unknown AssetID.");
  TBuffer wire;
  // The second argument is the index of the first entry to send, so "skipped" at index 0 stays out
  // and the count on the wire is 1.
  log.WriteToStream(wire, 1);
  EXPECT_TRUE(log.IsReported());
  const std::string text = "Unknown AssetID.", name = "AssetID", value = "<kuid:1:2>";
  // Little-endian words: status 0, count 1, type 3, then the text's length 16 and its bytes
  // without a terminating zero. The property follows as the word 8, the name with its length 7 and
  // the value with its length 10. An entry without a property has a single zero word there, as the
  // streams written by hand further down show.
  std::vector<uint8_t> expected = {0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0};
  expected.insert(expected.end(), text.begin(), text.end());
  expected.insert(expected.end(), {8, 0, 0, 0, 7, 0, 0, 0});
  expected.insert(expected.end(), name.begin(), name.end());
  expected.insert(expected.end(), {10, 0, 0, 0});
  expected.insert(expected.end(), value.begin(), value.end());
  EXPECT_EQ(Bytes(wire), expected);

  ResultsLog copy;
  // Reading adds to what the log holds, so this entry must still come first afterwards.
  PostResultMessage(&copy, 2, PropertyHandle(), "already there");
  wire.Rewind();
  ReadResultsLogFromStream(wire, copy);
  EXPECT_EQ(wire.Error(), 0u);
  EXPECT_EQ(Printed(copy), "! <NULL> : already there\n- <kuid:1:2> : Unknown AssetID.\nOK (1 Errors, 1 Warnings)\n");

  // A start past the end sends an empty list.
  TBuffer none;
  log.WriteToStream(none, 9);
  EXPECT_EQ(Bytes(none), std::vector<uint8_t>({0, 0, 0, 0, 0, 0, 0, 0}));
}

// A list that does not fit the bytes given keeps its first entries that
// do, and closes with one entry of the gravest type left out that says how
// many were; one that fits is written as it is.
TEST(ResultsLogTest, AListThatDoesNotFitKeepsItsFirstEntriesAndSaysHowManyMore) {
  ResultsLog log;
  PostResultMessage(&log, kResultNote, PropertyHandle(), "skipped");
  // The ten errors come last, where the cut falls on them, so the kept entries are all warnings
  // and the closing one must still be an error. The number in each text and kuid tells which
  // entries survived.
  for (int i = 0; i < 400; ++i)
    PostResultMessage(&log, i < 390 ? kResultWarning : kResultError, Asset(KUID(7, i)),
                      Zun::String((std::to_string(i) + std::string(1000, 'x')).c_str()));
  constexpr uint64_t kMost = ResultsLog::kMostEntriesFloor;
  TBuffer whole, within;
  log.WriteToStream(whole, 1);
  // A limit that is never reached must give the same bytes as no limit.
  log.WriteToStream(within, 1, UINT64_MAX);
  EXPECT_EQ(Bytes(within), Bytes(whole));

  TBuffer cut;
  log.WriteToStream(cut, 1, kMost);
  const std::vector<uint8_t> bytes = Bytes(cut);
  EXPECT_LE(bytes.size(), kMost);
  // An entry takes about 1042 bytes here, so the list may stop at most about two entries short of
  // the limit.
  EXPECT_GT(bytes.size(), kMost - 2100);
  ResultsLog read;
  cut.Rewind();
  ReadResultsLogFromStream(cut, read);
  ASSERT_EQ(cut.Error(), 0u);
  const uint32_t count = read.CountEntries();
  ASSERT_GT(count, 200u);
  ASSERT_LT(count, 400u);
  // Leaves out the last entry, which is the closing one and not one of those posted.
  for (uint32_t i = 0; i + 1 < count; ++i) {
    EXPECT_EQ(read.GetEntry(i).type, kResultWarning);
    EXPECT_EQ(std::string(read.GetEntry(i).text.c_str()), std::to_string(i) + std::string(1000, 'x'));
  }
  // With 251 entries read, 250 were kept, so the text ends in "and 150 more findings" and the
  // property is <kuid:7:250>, the asset of the first entry left out. The text opens with an
  // ellipsis in UTF-8; the blank after it ends the hex escape, which would otherwise take in the
  // "a".
  const ResultsLogEntry& closing = read.GetEntry(count - 1);
  EXPECT_EQ(closing.type, kResultError);
  EXPECT_EQ(std::string(closing.text.c_str()), "\xE2\x80\xA6 and " + std::to_string(400 - (count - 1)) + " more findings");
  EXPECT_EQ(std::string(closing.property.GetValueText().c_str()), "<kuid:7:" + std::to_string(count - 1) + ">");

  // Warnings alone left out close with a warning.
  ResultsLog warnings;
  for (int i = 0; i < 400; ++i)
    PostResultMessage(&warnings, kResultWarning, PropertyHandle(), Zun::String(std::string(1000, 'w').c_str()));
  TBuffer cutWarnings;
  warnings.WriteToStream(cutWarnings, 0, kMost);
  ResultsLog readWarnings;
  cutWarnings.Rewind();
  ReadResultsLogFromStream(cutWarnings, readWarnings);
  EXPECT_EQ(readWarnings.GetEntry(readWarnings.CountEntries() - 1).type, kResultWarning);
  // The closing entry counts as a warning like the rest, so both numbers agree.
  EXPECT_EQ(readWarnings.GetWarningCount(), readWarnings.CountEntries());
}

TEST(ResultsLogTest, ReadingStopsAtTheFirstStreamErrorAndAlwaysMarksTheLogUpdated) {
  // A status other than 0 ends the read before the entry that follows it, without a stream error.
  // An entry cut in the middle is dropped whole, while those completed before it stay.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t entries;
    bool error;
  } cases[] = {
      {"status not 0", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
      {"empty stream", {}, 0, true},
      // A count of 0xFFFFFFFF with one whole entry: one entry, then the stop.
      {"corrupt count", {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0, 0, 0}, 1, true},
      {"entry cut in its text", {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 'a'}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watcher watcher;  // outlives the log, which tells it of its end
    ResultsLog log;
    log.OpenMessagePipe(&watcher, 0);
    TBuffer stream;
    if (!c.bytes.empty()) Put(stream, c.bytes);
    ReadResultsLogFromStream(stream, log);
    EXPECT_EQ(log.CountEntries(), c.entries);
    EXPECT_EQ(stream.Error() != 0, c.error);
    EXPECT_FALSE(log.IsReported());
    // Exactly one update is sent for each read, however many entries came in, even none.
    ASSERT_EQ(watcher.names.size(), 1u);
    // Asks whether the name starts with this text; the value after the colon isn't checked.
    EXPECT_EQ(watcher.names[0].rfind("list-updated:", 0), 0u);
  }
}

TEST(ResultsLogTest, RequestMapFindsRegisteredLogsUntilTheyGo) {
  // On the heap because its deletion, before the test ends, is part of what is checked.
  auto* log = new ResultsLog;
  // One log may stand under several request numbers, and removing one of them must leave the other
  // in place.
  RegisterRequestResultsLog(11, log);
  RegisterRequestResultsLog(12, log);
  EXPECT_EQ(FindRequestResultsLog(11), log);
  UnregisterRequestResultsLog(11);
  EXPECT_EQ(FindRequestResultsLog(11), nullptr);
  EXPECT_EQ(FindRequestResultsLog(12), log);

  TBuffer wire;
  // One entry of type 3 with the text "e" and no property.
  Put(wire, {0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 'e', 0, 0, 0, 0});
  ReadResultsLogForRequest(12, wire);
  EXPECT_EQ(log->GetErrorCount(), 1u);
  // Nobody registered: read and thrown away.
  wire.Rewind();
  ReadResultsLogForRequest(13, wire);
  EXPECT_EQ(wire.Error(), 0u);

  // Request 12 is still registered here. The log's end must take it out of the map, or the next
  // lookup would return a dangling pointer.
  delete log;
  EXPECT_EQ(FindRequestResultsLog(12), nullptr);
}

TEST(ResultsLogTest, LinkedRecipientsHearUpdatesDestructionAndClosedPipes) {
  // Declared outside the block so that it is still there to receive what the log sends while being
  // destroyed.
  Watcher watcher;
  {
    ResultsLog log;
    log.OpenMessagePipe(&watcher, 0);
    PostResultMessage(&log, 1, PropertyHandle(), "x");
    // The number given on opening comes back as the value of the pipe-closed message, which tells
    // two pipes to the same recipient apart.
    NuMessageLink* extra = log.OpenMessagePipe(&watcher, 77);
    log.CloseMessagePipe(extra);
    EXPECT_EQ(log.CountMessagePipes(), 1u);
    ASSERT_EQ(watcher.names.size(), 2u);
    EXPECT_EQ(watcher.names[0].rfind("list-updated:", 0), 0u);
    EXPECT_EQ(watcher.names[1], "pipe-closed:77");
  }
  ASSERT_EQ(watcher.names.size(), 4u);
  // The log announces its own end first and then closes the pipe still open, the one opened with
  // 0.
  EXPECT_EQ(watcher.names[2].rfind("list-destroyed:", 0), 0u);
  EXPECT_EQ(watcher.names[3], "pipe-closed:0");
}

TEST(ResultsLogTest, CopyFromWhileAnotherThreadPosts) {
  ResultsLog source;
  ResultsLog copy;
  std::atomic<bool> done{false};
  std::thread poster([&] {
    // Odd numbers post warnings and even ones errors, which makes 1000 of each.
    for (int i = 0; i < 2000; ++i) PostResultMessage(&source, i % 2 ? 2 : 3, PropertyHandle(), "m");
    done = true;
  });
  while (!done) {
    copy.CopyFrom(source);
    // Must hold for a copy taken at any moment, so CopyFrom has to take the entries and their
    // counts as one step with respect to posting.
    EXPECT_EQ(copy.GetErrorCount() + copy.GetWarningCount(), copy.CountEntries());
  }
  poster.join();
  // The loop's last copy may predate the final posts; after the join this one has all 2000.
  copy.CopyFrom(source);
  // Copying a log onto itself must neither hang nor empty it.
  copy.CopyFrom(copy);
  EXPECT_EQ(copy.CountEntries(), 2000u);
  EXPECT_EQ(copy.GetErrorCount(), 1000u);
  EXPECT_FALSE(copy.IsReported());
}

}  // namespace
