// The command host's hand-off of a validation: the record runs the installed
// validation over copies of its folder and location word, keeps the answer,
// and answers false while no validation is installed.

#include "assetdb/ValidateAssetTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commandline/ResultsLog.h"
#include "foundation/threads/TCXCallback.h"

namespace {

struct Seen {
  std::string location;
  std::string folder;
  ResultsLog* log = nullptr;
  int calls = 0;
};
Seen g_seen;

// Passes an asset whose folder is "good", and reports the others.
bool FakeValidation(ResultsLog* log, const Zun::PString& location, Zun::FilePath folder) {
  ++g_seen.calls;
  g_seen.location = location.c_str();
  g_seen.folder = folder.c_str();
  g_seen.log = log;
  if (g_seen.folder == "good") return true;
  PostResultMessage(log, kResultError, PropertyHandle(), Zun::String("bad asset"));
  return false;
}

class ValidateAssetTaskTest : public ::testing::Test {
 protected:
  ValidateAssetTaskTest() { g_seen = Seen(); }
  ~ValidateAssetTaskTest() override { SetAssetValidation(nullptr); }

  // Runs the record as the main thread's task queue does.
  static void RunAsCallback(ValidateAssetTask& task) {
    std::unique_ptr<TCXCallbackBase> callback(
        new TCXCallbackCPPVoidPtr<ValidateAssetTask>(&task, &ValidateAssetTask::Run));
    EXPECT_EQ(callback->Invoke(0), 0);
  }
};

TEST_F(ValidateAssetTaskTest, RunsTheInstalledValidationAndKeepsItsAnswer) {
  EXPECT_EQ(SetAssetValidation(FakeValidation), nullptr);
  ResultsLog log;
  struct Case {
    const char* folder;
    bool result;
    uint32_t errors;
  } cases[] = {{"good", true, 0}, {"bad", false, 1}};
  for (const Case& c : cases) {
    ValidateAssetTask task(Zun::PString("editing"), Zun::FilePath(c.folder), log);
    EXPECT_FALSE(task.Result());  // nothing is answered before it runs
    RunAsCallback(task);
    EXPECT_EQ(task.Result(), c.result) << c.folder;
    EXPECT_EQ(g_seen.location, "editing");
    EXPECT_EQ(g_seen.folder, c.folder);
    EXPECT_EQ(g_seen.log, &log);
    EXPECT_EQ(log.GetErrorCount(), c.errors) << c.folder;
  }
  EXPECT_EQ(g_seen.calls, 2);
}

TEST_F(ValidateAssetTaskTest, KeepsItsOwnReferenceToTheLocationWord) {
  SetAssetValidation(FakeValidation);
  ResultsLog log;
  std::unique_ptr<ValidateAssetTask> task;
  {
    // A word nothing else in the process holds: the caller's copy goes
    // before the record runs.
    Zun::PString word("validate-asset-task-word");
    task = std::make_unique<ValidateAssetTask>(word, Zun::FilePath("good"), log);
  }
  RunAsCallback(*task);
  EXPECT_EQ(g_seen.location, "validate-asset-task-word");
  EXPECT_TRUE(task->Result());
}

TEST_F(ValidateAssetTaskTest, WithoutAValidationTheAnswerIsFalse) {
  ResultsLog log;
  ValidateAssetTask task(Zun::PString("local"), Zun::FilePath("good"), log);
  RunAsCallback(task);
  EXPECT_FALSE(task.Result());
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_EQ(log.CountEntries(), 0u);
}

TEST(AssignPStringFromTextTest, StoresTheInternedTextOrTheNullString) {
  Zun::PString field("before");
  AssignPStringFromText(field, "config.chump");
  EXPECT_TRUE(field == Zun::PString("config.chump"));  // the same interned entry
  AssignPStringFromText(field, "");
  EXPECT_TRUE(field.IsEmpty());
  AssignPStringFromText(field, nullptr);
  EXPECT_TRUE(field.IsEmpty());
}

}  // namespace
