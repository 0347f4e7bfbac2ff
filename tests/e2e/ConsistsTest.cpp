// importconsists run as a user runs it against the real daemon: each train
// of a consist list becomes a consist asset once, whatever runs at the same
// time, and what the list holds that cannot become one is named.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "tests/e2e/CommandRows.h"
#include "tests/e2e/ConsistList.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/e2e/PrivateMounts.h"
#include "tests/support/Noise.h"

namespace {

namespace fs = std::filesystem;

using e2e::Error;
using e2e::InWorkWithTrains;
using e2e::kOK;
using e2e::ReadOnlyFolder;
using e2e::Row;
using e2e::RunRows;
using e2e::TrainsImported;

// A daemon left to its own user number: what it issues survives the tool's
// config.txt, and a second import finds the first one's consists.
TEST(ConsistsTest, ConsistsImportOnceOnADefaultDaemon) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  const std::string both = "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n+ #1 : <kuid:-1:2>\n" + kOK;
  const std::vector<Row> rows = {
      {{"importconsists", "trains.txt"}, 0, TrainsImported("-1")},
      {{"searchbycategory"}, 0, both},
      {{"searchbycategory", "CN"}, 0, both},
      {{"importconsists", "trains.txt"},
       0,
       "! <NULL> : The train 'train-1' has no list of cars; no consist was made of it.\nOK (0 Errors, 1 Warnings)\n"},
      {{"searchbycategory"}, 0, both},
  };
  RunRows(root, rows, inWork);
  const std::string config = root.ReadFile("UserData/local/kuid -1 1/config.txt");
  EXPECT_NE(config.find("<kuid:-1:1>"), std::string::npos) << config;
}

// A list that is no consist list, or a train that cannot become a consist,
// is named and fails the command; a car that is no asset ID is left out of
// its consist and one that is not installed stays in it, each with a
// warning naming it.
TEST(ConsistsTest, ConsistListsSayWhatTheyCouldNotTake) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const std::filesystem::path fixtures = std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/consists";
  std::filesystem::create_directories(root.Join("work"));
  for (const char* name : {"cars.txt", "utf16.txt"})
    std::filesystem::copy_file(fixtures / name, std::filesystem::path(root.Join("work")) / name);
  ASSERT_TRUE(root.WriteFile("work/noise.txt", TestNoise::Bytes(512, 91)));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const std::vector<Row> rows = {
      {{"importconsists", "noise.txt"}, 255, Error("The file 'noise.txt' is not a consist list: it holds no 'train-0'.")},
      {{"importconsists", "utf16.txt"},
       255,
       Error("The file 'utf16.txt' is UTF-16 text; a consist list is read as UTF-8 or Windows-1252 text only.")},
      {{"importconsists", "cars.txt"},
       255,
       "! <kuid:-1:1> : The car 'car-1' is not an asset ID; it was left out.\n"
       "! <kuid:-1:1> : The car <kuid:1000:99> is not installed.\n"
       "+ <kuid:-1:1> : Express\n"
       "- <NULL> : The train 'train-1' has no name; no consist was made of it.\n"
       "OK (1 Errors, 2 Warnings)\n"},
      {{"searchbycategory", "CN"}, 0, "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n" + kOK},
  };
  RunRows(root, rows, inWork);
  // The cars in order, the one left out closing no gap behind it.
  const ProcessResult r = root.Run({"printconfig", "<kuid:-1:1>"});
  std::string cars;
  for (const char* tag : {"car-kuid", "car-num", "car-dir"}) {
    for (size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1)) {
      const size_t end = r.out.find_first_of("\r\n", at);
      std::string line = r.out.substr(at, end - at);
      line.erase(std::unique(line.begin(), line.end(), [](char a, char b) { return a == ' ' && b == ' '; }), line.end());
      cars += line + "\n";
    }
  }
  EXPECT_EQ(cars,
            "car-kuid <kuid:1000:1>\ncar-kuid <kuid:1000:99>\ncar-kuid <kuid:1000:1>\n"
            "car-num 4\ncar-num 0\ncar-num 0\ncar-dir 0\ncar-dir 1\ncar-dir 0\n")
      << r.out;
  EXPECT_EQ(r.out.find("car-3"), std::string::npos) << r.out;
}

// A list entry the import does not read (a name other than 'car-N' and
// its 'num-N' and 'dir-N', or a car after a number missing) is named; a
// train none of whose cars can be read makes no consist, with a warning.
TEST(ConsistsTest, ConsistListEntriesNotReadAreNamed) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  ASSERT_TRUE(root.WriteFile("work/wagons.txt",
                             "train-0\n{\n  name \"Wagons\"\n  list\n  {\n    wagon-0 <kuid:10:20>\n"
                             "    wagon-1 <kuid:10:21>\n  }\n}\n"
                             "train-1\n{\n  name \"Gap\"\n  list\n  {\n    car-0 <kuid:10:20>\n    num-0 2\n"
                             "    car-2 <kuid:10:21>\n    dir-2 1\n    extra 5\n  }\n}\n"
                             "train-2\n{\n  name \"Oops\"\n  list\n  {\n    car-0 <kuid:10:oops>\n  }\n}\n"
                             "train-3\n{\n  name \"Flat\"\n  list \"<kuid:10:20>\"\n}\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  const auto unread = [](const std::string& subject, const std::string& entry, const std::string& train,
                         const std::string& why) {
    return "! " + subject + " : The entry '" + entry + "' in the list of the train '" + train +
           "' was not read: " + why + "\n";
  };
  const std::string notACar = "a list names its cars 'car-0', 'car-1' and so on.";
  const std::string noCar = "; no consist was made of it.\n";
  const std::vector<Row> rows = {
      {{"importconsists", "wagons.txt"},
       0,
       unread("<NULL>", "wagon-0", "train-0", notACar) + unread("<NULL>", "wagon-1", "train-0", notACar) +
           "! <NULL> : The train 'train-0' has no car in its list" + noCar +
           unread("<kuid:-1:1>", "car-2", "train-1", "the list has no 'car-1', where its cars end.") +
           unread("<kuid:-1:1>", "dir-2", "train-1", "the list has no 'car-1', where its cars end.") +
           unread("<kuid:-1:1>", "extra", "train-1", notACar) +
           "! <kuid:-1:1> : The car <kuid:10:20> is not installed.\n"
           "+ <kuid:-1:1> : Gap\n"
           "! <NULL> : The car 'car-0' is not an asset ID; it was left out.\n"
           "! <NULL> : The train 'train-2' has no car in its list" + noCar +
           "! <NULL> : The train 'train-3' has no car in its list" + noCar + "OK (0 Errors, 10 Warnings)\n"},
      {{"searchbycategory", "CN"}, 0, "+ 1 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n" + kOK},
  };
  RunRows(root, rows, inWork);
}

TEST(ConsistsTest, PrintConfigDumpsTheImportedConsist) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--kuid-user 7"), 0u);
  const ProcessOptions inWork = InWorkWithTrains(root);
  ASSERT_EQ(root.Run({"importconsists", "trains.txt"}, inWork).exitCode, 0);
  const ProcessResult r = root.Run({"printconfig", "<kuid:7:1>"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("+ Start of <kuid:7:1> dump\n", 0), 0u) << r.out;
  for (const char* part : {"\"consist\"", "\"Red Express\"", "car-2", "<kuid:10:21>", "kuid-table", "+ End of <kuid:7:1> dump\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

  // Made older by hand: refused for upload with the lowest build named.
  ASSERT_EQ(root.Run({"edit", "<kuid:7:1>"}).exitCode, 0);
  const std::string configPath = "UserData/editing/kuid 7 1/config.txt";
  std::string config = root.ReadFile(configPath);
  const size_t build = config.find("3.1");
  ASSERT_NE(build, std::string::npos) << config;
  config.replace(build, 3, "2.69");
  ASSERT_TRUE(root.WriteFile(configPath, config));
  ASSERT_EQ(root.Run({"commit", "<kuid:7:1>"}).exitCode, 0);
  const ProcessResult refused = root.Run({"validate", "<kuid:7:1>"});
  EXPECT_EQ(refused.exitCode, 255);
  EXPECT_EQ(refused.out, Error("<kuid:7:1> was made for a build older than 2.7 and is obsolete.", "<kuid:7:1>"));
}

// Runs of one consist list at once make each train's consist once between
// them, and each run names the KUID it made for each train it made.
TEST(ConsistsTest, ConsistsImportedAtOnceAreMadeOnce) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  // The cars are installed, so no run has a car to warn of.
  e2e::InstallSamples(root);
  ASSERT_TRUE(root.WriteFile("work/trains.txt",
                             "train-0 { name \"Express\" list { car-0 <kuid:1000:1> num-0 1 dir-0 0 } }\n"
                             "train-1 { name \"Local\" list { car-0 <kuid:1000:2> num-0 2 dir-0 1 } }\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  std::vector<std::future<ProcessResult>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return root.Run({"importconsists", "trains.txt"}, inWork); }));
  std::string made;
  for (std::future<ProcessResult>& run : runs) {
    const ProcessResult r = run.get();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - kOK.size()), kOK) << r.out;
    made += r.out.substr(0, r.out.size() - kOK.size());
  }
  // Each train once, whichever run made it.
  EXPECT_EQ(e2e::Count(made, "\n"), 2u) << made;
  EXPECT_EQ(e2e::Count(made, " : Express\n"), 1u) << made;
  EXPECT_EQ(e2e::Count(made, " : Local\n"), 1u) << made;
  EXPECT_EQ(e2e::Count(made, "+ <kuid:-1:1> : "), 1u) << made;
  EXPECT_EQ(e2e::Count(made, "+ <kuid:-1:2> : "), 1u) << made;
  RunRows(root, {{{"searchbycategory", "CN"}, 0,
                  "+ 2 : assets matching the specified criteria\n+ #0 : <kuid:-1:1>\n+ #1 : <kuid:-1:2>\n" + kOK}});

  // A train added to the list later is the only one made by the next run.
  ASSERT_TRUE(root.WriteFile("work/trains.txt", root.ReadFile("work/trains.txt") +
                                                    "train-2 { name \"Goods\" list { car-0 <kuid:1000:1> } }\n"));
  RunRows(root, {{{"importconsists", "trains.txt"}, 0, "+ <kuid:-1:3> : Goods\n" + kOK}}, inWork);
}

// A consist that cannot be committed (a read-only `local`) is not left open
// for edit for good: the failed command hands it back, and with the folder
// writable again the train is imported.
TEST(ConsistsTest, AConsistThatCannotBeSavedIsNotLeftOpen) {
  InstallationRoot root;
  ASSERT_TRUE(root.WriteFile("work/trains.txt", "train-0\n{\n  name \"Train 0\"\n  list\n  {\n    car-0 <kuid:10:20>\n  }\n}\n"));
  ProcessOptions inWork;
  inWork.workingDir = root.Join("work");
  fs::create_directories(root.Join("UserData/local"));
  {
    const ReadOnlyFolder local(root.Join("UserData/local"));
    if (!local.Mounted()) GTEST_SKIP() << "no read-only folder can be mounted here";
    const ProcessResult r = root.Run({"importconsists", "trains.txt"}, inWork);
    EXPECT_EQ(r.exitCode, 255) << r.out;
    EXPECT_NE(r.out.find("- <NULL> : Unable to save the consist asset.\n"), std::string::npos) << r.out;
    RunRows(root, {{{"status", "<kuid:-1:1>"}, 255, Error("Unknown AssetID.", "<kuid:-1:1>")}});
  }
  const ProcessResult again = root.Run({"importconsists", "trains.txt"}, inWork);
  EXPECT_EQ(again.exitCode, 0) << again.out;
  EXPECT_NE(again.out.find(" : Train 0\n"), std::string::npos) << again.out;
}

}  // namespace
