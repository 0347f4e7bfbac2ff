// KUIDs for new assets: the KUID generatekuid prints is one the commands
// take back, and a KUID the daemon issues (to generatekuid or to a consist
// it makes) is one it holds in no version, however the held one arrived, so
// a new asset never takes the place of one the user has.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/InstallationRoot.h"

namespace {

using e2e::kOK;
using e2e::RunRows;

// A package of scenery assets named "Shed <kuid>", one folder each, made in
// the root's work folder.
std::string PackageOf(const InstallationRoot& root, const std::vector<std::string>& kuids) {
  TDBTagHandle package;
  for (size_t i = 0; i < kuids.size(); ++i) {
    const std::string folder = "work/asset" + std::to_string(i);
    EXPECT_TRUE(root.WriteFile(folder + "/config.txt",
                               "kuid " + kuids[i] + "\nusername \"Shed " + kuids[i] + "\"\nkind scenery\n"));
    EXPECT_TRUE(AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(root.Join(folder).c_str()), true).IsNull());
  }
  const std::string path = root.Join("work/Held.cdp");
  EXPECT_TRUE(SaveCDPFile(package, Zun::FilePath(path.c_str())).IsNull());
  return path;
}

// The KUID generatekuid prints is one config.txt and the commands take back,
// with the same numbers: by a daemon without a user number of its own, and
// by one with.
TEST(GenerateKuidTest, GeneratedKuidReadsBackEverywhere) {
  for (const std::string& parameters : {std::string(), std::string("--kuid-user 500")}) {
    SCOPED_TRACE(parameters);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(parameters), 0u);
    const ProcessResult generated = root.Run({"generatekuid"});
    ASSERT_EQ(generated.exitCode, 0);
    const std::string kuid = generated.out.substr(0, generated.out.find('\n'));
    ASSERT_TRUE(root.WriteFile("work/asset/config.txt", "kuid " + kuid + "\nusername \"Shed\"\nkind scenery\n"));
    const ProcessResult installed = root.Run({"installfrompath", root.Join("work/asset")});
    EXPECT_EQ(installed.exitCode, 0) << kuid << "\n" << installed.out;
    const ProcessResult status = root.Run({"status", kuid});
    EXPECT_EQ(status.exitCode, 0) << kuid << "\n" << status.out;
    EXPECT_NE(status.out.find(" : eIadlmf : SY;SCEN : Shed\n"), std::string::npos) << kuid << "\n" << status.out;
  }
}

// A root whose first KUIDs arrived in a package: the daemon issues past
// every content number of its user, in any version, and an imported
// consist becomes a new asset, leaving the installed ones as they were.
TEST(GenerateKuidTest, IssuedKuidsPassEveryHeldOne) {
  const struct {
    const char* parameters;
    std::vector<std::string> held;
    const char* consist;
    const char* issued;
  } cases[] = {
      {"", {"<kuid:-1:1>", "<kuid:-1:3>"}, "<kuid:-1:4>", "<KUID:-1:5>"},
      {"--kuid-user 500", {"<kuid:500:1>", "<kuid2:500:3:2>"}, "<kuid:500:4>", "<KUID2:500:5:0>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    InstallationRoot root;
    ASSERT_NE(root.StartDaemon(c.parameters), 0u);
    ASSERT_EQ(root.Run({"installcdp", PackageOf(root, c.held)}).exitCode, 0);
    // Its car is one the package brought, so the import has nothing to warn of.
    ASSERT_TRUE(root.WriteFile("work/consists.txt",
                               "train-0 { name \"Express\" list { car-0 " + c.held[0] + " num-0 1 dir-0 0 } }\n"));
    ProcessOptions inWork;
    inWork.workingDir = root.Join("work");
    RunRows(root, {{{"importconsists", "consists.txt"}, 0, std::string("+ ") + c.consist + " : Express\n" + kOK}},
            inWork);
    RunRows(root, {{{"generatekuid"}, 0, std::string(c.issued) + "\n" + kOK}});
    for (const std::string& kuid : c.held) {
      const ProcessResult status = root.Run({"status", kuid});
      EXPECT_EQ(status.exitCode, 0) << status.out;
      EXPECT_NE(status.out.find(" : eIadlmf : SY;SCEN : Shed " + kuid + "\n"), std::string::npos) << status.out;
    }
    RunRows(root, {{{"searchbycategory", "CN"}, 0,
                    "+ 1 : assets matching the specified criteria\n+ #0 : " + std::string(c.consist) + "\n" + kOK}});
    const ProcessResult consist = root.Run({"status", c.consist});
    EXPECT_NE(consist.out.find(" : Express\n"), std::string::npos) << consist.out;
  }
}

}  // namespace
