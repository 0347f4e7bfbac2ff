#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "validation/ErrorHandler.h"

namespace {

using DAVLib::Container;
using DAVLib::ErrorHandler;
using DAVLib::Tag;
using Zun::PString;

// Owners are compared by identity only, so any distinct addresses will do.
char g_ownerBytes[4];
Container* const kContainerA = reinterpret_cast<Container*>(&g_ownerBytes[0]);
Container* const kContainerB = reinterpret_cast<Container*>(&g_ownerBytes[1]);
Tag* const kTagA = reinterpret_cast<Tag*>(&g_ownerBytes[2]);

class ErrorHandlerTest : public ::testing::Test {
 protected:
  ErrorHandlerTest() { ErrorHandler::Create(); }
  ~ErrorHandlerTest() override { ErrorHandler::Destroy(); }
  ErrorHandler& handler() { return *ErrorHandler::Instance(); }

  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const DAVLib::MessageRecord* record : handler().GetMessages()) out.emplace_back(record->text.c_str());
    return out;
  }
};

TEST_F(ErrorHandlerTest, LifecycleMakesOneHandlerAndDestroyClearsIt) {
  ErrorHandler* first = ErrorHandler::Instance();
  ASSERT_NE(first, nullptr);
  first->Error(PString("kept until destroyed"));
  // A second Create replaces the first instead of leaking it (ASan checks).
  EXPECT_TRUE(ErrorHandler::Create());
  EXPECT_TRUE(ErrorHandler::Instance()->GetMessages().empty());
  ErrorHandler::Destroy();
  EXPECT_EQ(ErrorHandler::Instance(), nullptr);
  ErrorHandler::Destroy();  // nothing to do
  ErrorHandler::Create();
}

TEST_F(ErrorHandlerTest, RecordsCarryTypeOwnerAndTextInOrder) {
  const PString e("broken"), w("doubtful"), m("note");
  EXPECT_TRUE(handler().Error(e, kContainerA));
  EXPECT_TRUE(handler().Warning(w, kTagA));
  EXPECT_TRUE(handler().Message(m));
  const auto& list = handler().GetMessages();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]->type, 3u);
  EXPECT_EQ(list[0]->container, kContainerA);
  EXPECT_EQ(list[0]->tag, nullptr);
  EXPECT_EQ(list[1]->type, 2u);
  EXPECT_EQ(list[1]->tag, kTagA);
  EXPECT_EQ(list[1]->container, nullptr);
  EXPECT_EQ(list[2]->type, 0u);
  EXPECT_EQ(list[2]->container, nullptr);
  EXPECT_EQ(list[2]->tag, nullptr);
  EXPECT_EQ(list[2]->text, m);
}

// Each step reports one text (the same text throughout) and states whether
// a record is added; the type of the earlier record never matters.
TEST_F(ErrorHandlerTest, DuplicatesAreFoundByOwnerAndInternedText) {
  const PString text("The tag 'x' is missing.");
  struct Step {
    const char* what;
    bool (*report)(ErrorHandler&, const PString&);
    bool added;
  };
  const Step steps[] = {
      {"error for A", [](ErrorHandler& h, const PString& t) { return h.Error(t, kContainerA); }, true},
      {"error for A again", [](ErrorHandler& h, const PString& t) { return h.Error(t, kContainerA); }, false},
      {"warning for A after the error", [](ErrorHandler& h, const PString& t) { return h.Warning(t, kContainerA); },
       false},
      {"message for A", [](ErrorHandler& h, const PString& t) { return h.Message(t, kContainerA); }, false},
      {"error for B", [](ErrorHandler& h, const PString& t) { return h.Error(t, kContainerB); }, true},
      {"text only after owned records", [](ErrorHandler& h, const PString& t) { return h.Error(t); }, false},
      {"tag after container records", [](ErrorHandler& h, const PString& t) { return h.Warning(t, kTagA); }, true},
      {"tag again", [](ErrorHandler& h, const PString& t) { return h.Error(t, kTagA); }, false},
  };
  size_t expected = 0;
  for (const Step& step : steps) {
    // A fresh handle of the same text is the same interned string.
    EXPECT_EQ(step.report(handler(), PString(text.c_str())), step.added) << step.what;
    expected += step.added ? 1 : 0;
    EXPECT_EQ(handler().GetMessages().size(), expected) << step.what;
  }
}

TEST_F(ErrorHandlerTest, OwnedReportAfterTextOnlyOneIsAdded) {
  const PString text("shared");
  EXPECT_TRUE(handler().Error(text));
  EXPECT_FALSE(handler().Warning(text));
  EXPECT_TRUE(handler().Error(text, kContainerA));
  EXPECT_EQ(handler().GetMessages().size(), 2u);
}

TEST_F(ErrorHandlerTest, TextsThatOnlyShareAPrefixAreDifferent) {
  EXPECT_TRUE(handler().Error(PString("The mesh 'a.im'"), kContainerA));
  EXPECT_TRUE(handler().Error(PString("The mesh 'a.im' cannot be loaded."), kContainerA));
  EXPECT_TRUE(handler().Error(PString("the mesh 'a.im'"), kContainerA));  // case counts
  EXPECT_EQ(handler().GetMessages().size(), 3u);
}

TEST_F(ErrorHandlerTest, TraceNeverRecordsAndAnswersWhetherTheTextIsKnown) {
  const PString known("known"), unknown("unknown");
  handler().Warning(known, kContainerA);
  EXPECT_FALSE(handler().Trace(known));
  EXPECT_TRUE(handler().Trace(unknown));
  EXPECT_TRUE(handler().Trace(known, kContainerA));
  EXPECT_TRUE(handler().Trace(known, kTagA));
  EXPECT_EQ(Texts(), std::vector<std::string>{"known"});
}

TEST_F(ErrorHandlerTest, ForgetRemovesOnlyTheEarliestRecordOfTheOwner) {
  handler().Error(PString("first"), kContainerA);
  handler().Error(PString("loose"));
  handler().Error(PString("second"), kContainerA);
  handler().Error(PString("of tag"), kTagA);
  handler().Error(PString("tag again"), kTagA);

  handler().ForgetContainer(kContainerA);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"loose", "second", "of tag", "tag again"}));
  handler().ForgetTag(kTagA);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"loose", "second", "tag again"}));
  handler().ForgetContainer(kContainerB);  // no record: nothing changes
  handler().ForgetContainer(nullptr);      // records without owner never match
  handler().ForgetTag(nullptr);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"loose", "second", "tag again"}));
  // The forgotten text may be reported again for the owner.
  EXPECT_TRUE(handler().Error(PString("first"), kContainerA));
}

TEST_F(ErrorHandlerTest, AnObjectMadeWhereAForgottenOneWasStartsWithoutRecords) {
  handler().Error(PString("bad mesh"), kContainerA);
  handler().Warning(PString("odd name"), kContainerA);
  handler().ForgetContainer(kContainerA);  // the container is destroyed
  // Its later record stays for the results log, but belongs to no one.
  ASSERT_EQ(handler().GetMessages().size(), 1u);
  EXPECT_EQ(handler().GetMessages()[0]->container, nullptr);
  EXPECT_EQ(handler().GetMessages()[0]->type, 2u);
  // A new container at the same address reports the same finding afresh...
  EXPECT_TRUE(handler().Warning(PString("odd name"), kContainerA));
  // ...and its own destruction removes its own record, not the old one.
  handler().ForgetContainer(kContainerA);
  ASSERT_EQ(handler().GetMessages().size(), 1u);
  EXPECT_EQ(handler().GetMessages()[0]->container, nullptr);
  // A text-only report still sees every record.
  EXPECT_FALSE(handler().Warning(PString("odd name")));

  handler().Error(PString("t1"), kTagA);
  handler().Error(PString("t2"), kTagA);
  handler().ForgetTag(kTagA);
  EXPECT_TRUE(handler().Error(PString("t2"), kTagA));
}

// An asset with many findings: each new one is tested for a duplicate, and
// each owner forgotten as it is destroyed, without a walk of the records
// before it, so four times the findings cost about four times the work.
TEST_F(ErrorHandlerTest, WorkGrowsWithTheFindingsNotTheirSquare) {
  static char owners[2][8000];
  auto work = [&](int findings) {
    handler().ClearMessages();
    const uint64_t before = ErrorHandler::RecordsVisited();
    for (int i = 0; i < findings; ++i) {
      const PString text(("The tag 'x" + std::to_string(i) + "' is not known.").c_str());
      EXPECT_TRUE(handler().Error(text, reinterpret_cast<Container*>(&owners[0][0])));
      EXPECT_TRUE(handler().Warning(PString("odd"), reinterpret_cast<Tag*>(&owners[1][i])));
      EXPECT_FALSE(handler().Error(text, reinterpret_cast<Container*>(&owners[0][0])));
      EXPECT_FALSE(handler().Trace(text));
    }
    // Destroyed in the order an asset's tags go, then the container.
    for (int i = 0; i < findings; ++i) handler().ForgetTag(reinterpret_cast<Tag*>(&owners[1][i]));
    handler().ForgetContainer(reinterpret_cast<Container*>(&owners[0][0]));
    EXPECT_EQ(handler().GetMessages().size(), size_t(findings) * 2 - 1 - findings);
    return ErrorHandler::RecordsVisited() - before;
  };
  const uint64_t small = work(2000), large = work(8000);
  EXPECT_LT(large, small * 5) << small << " then " << large;
  // What the forgetting left is still in order and still tested.
  EXPECT_EQ(std::string(handler().GetMessages()[0]->text.c_str()), "The tag 'x1' is not known.");
  EXPECT_EQ(handler().GetMessages()[0]->container, nullptr);
  EXPECT_FALSE(handler().Warning(PString("The tag 'x7999' is not known.")));
  EXPECT_TRUE(handler().Warning(PString("The tag 'x7999' is not known."), reinterpret_cast<Container*>(&owners[0][0])));
}

TEST_F(ErrorHandlerTest, ClearEmptiesAndSetMessagesTakesTheGivenRecords) {
  handler().Error(PString("old"));
  auto* taken = new DAVLib::MessageRecord;
  taken->text = PString("taken");
  taken->type = DAVLib::kMessageWarning;
  handler().SetMessages(DAVLib::MessageList{taken});
  EXPECT_EQ(Texts(), std::vector<std::string>{"taken"});
  handler().ClearMessages();
  EXPECT_TRUE(handler().GetMessages().empty());
  EXPECT_TRUE(handler().Error(PString("old")));
}

TEST_F(ErrorHandlerTest, EchoIsOffByDefault) {
  testing::internal::CaptureStdout();
  handler().Error(PString("quiet"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
