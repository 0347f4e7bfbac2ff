/*
 * Tests how a finding's key becomes readable text and where that text goes. FillTextArguments puts
 * arguments into a format, and MakeMessageText looks a key up first and fills what it finds the
 * same way. The error handler can then echo texts to stdout, and PostValidationMessages passes
 * them on to a results log. The filler tests need no set-up; the later ones share a fixture that
 * gives each test a fresh handler.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/zun/standard/PString.h"
#include "soup/PropertyHandle.h"
#include "commandline/ResultsLog.h"
#include "validation/ErrorHandler.h"
#include "validation/MessageText.h"
#include "tests/validation/ValidationTestRoot.h"

namespace {

using DAVLib::FillTextArguments;
using DAVLib::MakeMessageText;
using Zun::PString;

TEST(FillTextArguments, PlaceholdersTakeTheArgumentsInOrder) {
  struct Case {
    const char* format;
    std::string expected;
    PString result;
  };
  const PString name("mesh-table");
  // Each result is made while the table is built and compared in the loop below. 'x' + 0 is the
  // int 120, so %c is tested with an integer, not a char. In the fourth case %5.2f pads 3.14 to
  // five characters, %04x turns 255 into 00ff and %.3s cuts "abcdef" to "abc".
  const Case cases[] = {
      {"The tag '%s' is missing.", "The tag 'mesh-table' is missing.", FillTextArguments("The tag '%s' is missing.", {name})},
      {"%s holds %d of %u", "a holds -3 of 7", FillTextArguments("%s holds %d of %u", {"a", -3, 7u})},
      {"between %g and %g", "between 0.5 and 100", FillTextArguments("between %g and %g", {0.5, 100.0})},
      {"%5.2f|%-4d|%04x|%.3s", " 3.14|42  |00ff|abc", FillTextArguments("%5.2f|%-4d|%04x|%.3s", {3.14159, 42, 255, "abcdef"})},
      {"100%% sure", "100% sure", FillTextArguments("100%% sure", {})},
      {"%ld and %lld and %I64d", "1 and 2 and 3", FillTextArguments("%ld and %lld and %I64d", {1, 2, 3})},
      {"%c!", "x!", FillTextArguments("%c!", {'x' + 0})},
      {"%zu %d %u %g", "12 -5 4294967295 0.25",
       FillTextArguments("%zu %d %u %g", {sizeof(int[3]), int64_t{-5}, uint32_t{0xFFFFFFFFu}, 0.25f})},
      {"no placeholders", "no placeholders", FillTextArguments("no placeholders", {"unused", 1})},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.result.c_str(), c.expected.c_str()) << c.format;
}

// The texts come from an editable file: a placeholder that does not fit its
// argument must neither crash nor print garbage.
TEST(FillTextArguments, MismatchedPlaceholdersPrintEachArgumentByItsOwnType) {
  struct Case {
    const char* what;
    PString result;
    std::string expected;
  };
  // The argument's own type decides how it prints, while a precision still applies where it can: 2
  // under %.1f gives 2.0. A placeholder that is not filled stays in the text and uses up no
  // argument, which is why "z" still reaches the %s after %y.
  const Case cases[] = {
      {"text under %d", FillTextArguments("[%d]", {"word"}), "[word]"},
      {"number under %s", FillTextArguments("[%s]", {12}), "[12]"},
      {"real under %d", FillTextArguments("[%d]", {2.5}), "[2.5]"},
      {"integer under %f", FillTextArguments("[%.1f]", {2}), "[2.0]"},
      {"more placeholders than arguments", FillTextArguments("%s and %s and %d", {"one"}), "one and %s and %d"},
      {"placeholders the filler does not fill", FillTextArguments("%n %p %*d", {1, 2, 3}), "%n %p %*d"},
      {"a lone percent at the end", FillTextArguments("50%", {1}), "50%"},
      {"a percent before an unknown letter", FillTextArguments("%y%s", {"z"}), "%yz"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.result.c_str(), c.expected.c_str()) << c.what;
}

TEST(FillTextArguments, WidthsAndPrecisionsAreCapped) {
  const PString wide = FillTextArguments("%999999999d|%.99999999s", {1, "abc"});
  // The number is padded to the capped width and "|abc" adds the other 4 characters. The huge
  // precision changes nothing, as "abc" is shorter than it.
  EXPECT_EQ(wide.Length(), static_cast<uint32_t>(DAVLib::kMaxPlaceholderWidth) + 4u);
  EXPECT_EQ(std::string(wide.c_str()).substr(wide.Length() - 5), "1|abc");
}

TEST(FillTextArguments, ResultIsInternedSoItDeduplicatesInTheHandler) {
  // PStrings made separately from equal text must compare equal, because the handler finds
  // duplicates by the interned string.
  EXPECT_EQ(FillTextArguments("%s/%d", {"a", 1}), PString("a/1"));
  // A null format gives a null string, even with arguments to fill in.
  EXPECT_TRUE(FillTextArguments(nullptr, {1}).IsNull());
}

class MessageTextTest : public ::testing::Test {
 protected:
  // m_root is a member, so it is set up before this body creates the handler and torn down only
  // after the destructor body has destroyed it.
  MessageTextTest() { DAVLib::ErrorHandler::Create(); }
  ~MessageTextTest() override { DAVLib::ErrorHandler::Destroy(); }
  ValidationTestRoot m_root;
};

TEST_F(MessageTextTest, KeysAreLookedUpInTheShippedTextsAndFilled) {
  // Must come before the look-ups, since a key that is not found is returned as its own text.
  m_root.UseShippedTexts();
  EXPECT_STREQ(MakeMessageText("$dav_container_missingtag", {"username"}).c_str(), "The tag 'username' is missing.");
  EXPECT_STREQ(MakeMessageText("$dav_val_arraywrongsize", {"light-color", 3, 2}).c_str(),
               "The tag 'light-color' must hold 3 values, not 2.");
  EXPECT_STREQ(MakeMessageText("$dav_container_alias").c_str(),
               "The asset uses an alias; its meshes come from another asset.");
  // A key the table lacks comes back as itself, filled all the same.
  EXPECT_STREQ(MakeMessageText("$dav_no_such_key_%s", {"x"}).c_str(), "$dav_no_such_key_x");
}

TEST_F(MessageTextTest, EchoPrintsTheShippedPrefixBeforeEachAddedMessage) {
  m_root.UseShippedTexts();
  DAVLib::ErrorHandler& handler = *DAVLib::ErrorHandler::Instance();
  // Echo is off by default, so without this the captured output would be empty.
  handler.SetEcho(true);
  testing::internal::CaptureStdout();
  handler.Error(PString("one"));
  handler.Warning(PString("two"));
  handler.Message(PString("three"));
  handler.Error(PString("one"));  // a duplicate prints nothing
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: one\nWarning: two\nMessage: three\n");
}

TEST_F(MessageTextTest, EchoWithoutTextsPrintsThePrefixKeys) {
  DAVLib::ErrorHandler& handler = *DAVLib::ErrorHandler::Instance();
  handler.SetEcho(true);
  testing::internal::CaptureStdout();
  handler.Warning(PString("two"));
  // Nothing is put between prefix and message, so the colon and space seen in the test above
  // belong to the shipped prefix texts.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "$dav_eh_warningtwo\n");
}

TEST_F(MessageTextTest, ErrorsAndWarningsArePostedToTheResultsLogInOrder) {
  DAVLib::ErrorHandler& handler = *DAVLib::ErrorHandler::Instance();
  handler.Warning(PString("first warning"));
  handler.Message(PString("only for the handler"));
  handler.Error(PString("an error"));
  handler.Warning(PString("second warning"));

  ResultsLog log;
  // Of the four records three are posted: the plain message stays in the handler, and the others
  // keep their order without being grouped by type.
  EXPECT_EQ(DAVLib::PostValidationMessages(handler, &log, PropertyHandle()), 3u);
  // An ASSERT, because the entries are indexed below and a shorter log must end the test here.
  ASSERT_EQ(log.CountEntries(), 3u);
  EXPECT_EQ(log.GetEntry(0).type, static_cast<uint32_t>(kResultWarning));
  EXPECT_STREQ(log.GetEntry(0).text.c_str(), "first warning");
  EXPECT_EQ(log.GetEntry(1).type, static_cast<uint32_t>(kResultError));
  EXPECT_STREQ(log.GetEntry(1).text.c_str(), "an error");
  EXPECT_STREQ(log.GetEntry(2).text.c_str(), "second warning");
  EXPECT_EQ(log.GetErrorCount(), 1u);
  EXPECT_EQ(log.GetWarningCount(), 2u);
  // No log: nothing is posted anywhere, and nothing breaks.
  DAVLib::PostValidationMessages(handler, nullptr, PropertyHandle());
}

}  // namespace
