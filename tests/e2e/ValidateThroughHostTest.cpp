// Validation as an installation runs it: the real tool is the command host
// of the real daemon, with the definition data the build ships and the
// shipped interface texts, and validates the sample asset folders one after
// the other in one run. Each answer's findings and result are checked as
// the daemon receives them.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "assetdb/KADConnection.h"
#include "commandline/ProcessLaunchers.h"
#include "tests/daemon/KadTestClient.h"
#include "tests/e2e/CommandRows.h"
#include "tests/e2e/HostClient.h"
#include "tests/e2e/InstallationRoot.h"
#include "tests/support/RunningPrograms.h"
#include "tests/mesh/AnimationFileBuilder.h"
#include "tests/validation/SampleAssets.h"
#include "tests/validation/ShippedDefinitions.h"

namespace {

using e2e::HostClient;
using e2e::LogEntry;
using e2e::Relay;
using KadTest::Reader;
using KadTest::Writer;

constexpr uint32_t kWarning = 2;
constexpr uint32_t kError = 3;
constexpr uint32_t kValidate = 0;

struct Answer {
  bool answered = false;
  std::vector<LogEntry> findings;
  bool result = false;
  bool wellFormed = false;
};

Answer Validate(HostClient& daemon, const std::string& contentSet, const std::string& folder) {
  const Relay relay = daemon.Send(Writer().U32(kValidate).PStr(contentSet).PStr(folder).Bytes());
  Answer answer;
  answer.answered = relay.answered;
  Reader reader(relay.answer);
  answer.findings = e2e::ReadLogEntries(reader);
  answer.result = reader.Bool();
  answer.wellFormed = reader.Ok() && reader.AtEnd();
  return answer;
}

// Whether the process has ended: reaped, or ended and not yet reaped by the
// parent it has by now (a zombie).
// Whether the process is stopped (by a signal).
bool Stopped(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(status, line);
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

bool Ended(pid_t pid) {
  int status;
  waitpid(pid, &status, WNOHANG);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

bool EndsWithin(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (Ended(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Bytes that have come for the process over its TCP connections and that it
// has not read yet (a stopped process reads nothing).
size_t BytesWaitingFor(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  size_t waiting = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (sockets.count(inode) && queues.find(':') != std::string::npos)
        waiting += std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
  }
  return waiting;
}

// The log counts a line that comes again right after itself in a line of
// its own after it.
size_t Registrations(const InstallationRoot& root) {
  return e2e::CountLogLines(root.ReadFile("UserData/KadDaemon.log"), "command host registered");
}

// Polls until done() holds or a minute has passed.
template <typename F>
bool Eventually(F done) {
  for (int waited = 0; waited < 60000; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// The process running the program at path whose parent is parent, 0 when
// none.
pid_t ChildOf(pid_t parent, const std::string& path) {
  for (const RunningProgram& running : RunningPrograms()) {
    if (running.program != path) continue;
    std::ifstream status("/proc/" + std::to_string(running.pid) + "/stat");
    std::string line;
    std::getline(status, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && line.size() >= close + 4 && std::atoi(line.c_str() + close + 4) == parent)
      return running.pid;
  }
  return 0;
}

// Starts the root's daemon and installs the clean sample in it (as
// <kuid:100:4001>); the daemon's process, 0 on failure.
unsigned CottageInstalled(InstallationRoot& root, const std::string& parameters = "") {
  validationsamples::LaySample("clean-scenery", root.Join("work/clean-scenery"));
  const unsigned daemon = root.StartDaemon(parameters);
  if (daemon == 0 || root.Run({"installfrompath", root.Join("work/clean-scenery")}).exitCode != 0) return 0;
  return daemon;
}

// A sample, the result its validation answers and its findings in order.
struct Case {
  const char* sample;
  bool result;
  std::vector<LogEntry> findings;
};

TEST(ValidateThroughHostTest, SampleAssetsValidateWithTheShippedData) {
  InstallationRoot root;
  validationsamples::LayShippedDefinitions(root.Join("bin/DAVData"));
  ASSERT_NE(root.StartDaemon("--test-ops"), 0u);

  // Asset scripts are compiled once the checks pass; these have none, so
  // a sample that passes its checks passes. The old traincar's progressive
  // meshes are each warned of.
  const LogEntry unsupported{kWarning, "This mesh format is no longer supported."};
  const Case cases[] = {
      {"clean-scenery", true, {}},
      {"old-traincar", true, {unsupported, unsupported}},
      {"future-asset", false, {{kError, "This asset needs a newer build than this program supports."}}},
      {"obsolete-kind", true, {{kWarning, "Assets of kind 'water' are obsolete."}}},
      {"unknown-kind", false, {{kError, "There is no definition for this asset's kind."}}},
      {"packed", true, {}},
  };
  // Each sample is laid where its request names it: a plain folder under
  // "work/", named by its full path with no content set; the packed sample
  // as the content set "packed" of the installation root, its asset named
  // inside it, with "packed.ja" beside the set's folder.
  for (const Case& c : cases) {
    const std::string sample = c.sample;
    if (sample == "packed") {
      validationsamples::LaySample(sample, root.Join("packed"));
      ASSERT_TRUE(root.WriteFile("packed.ja", "packed archive"));
    } else {
      validationsamples::LaySample(sample, root.Join("work/" + sample));
    }
  }

  e2e::HostedRun run(root);
  ASSERT_TRUE(run.registered);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string sample = c.sample;
    const Answer answer = sample == "packed" ? Validate(run.daemon, "packed", "packed-asset")
                                             : Validate(run.daemon, "", root.Join("work/" + sample));
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(answer.wellFormed);
    EXPECT_EQ(answer.findings, c.findings);
    EXPECT_EQ(answer.result, c.result);
  }
  const ProcessResult& hostRun = run.Finish();
  EXPECT_EQ(hostRun.exitCode, 0) << hostRun.out << hostRun.err;
  EXPECT_FALSE(hostRun.timedOut);
}

// The installation a user has: the daemon starts the tool as its own command
// host the first time it needs one, and each commit is validated by it
// unless "KadDaemon"/"validate-on-commit" is set to something else than 1.
// The committing command shows the validator's findings and the asset is
// marked faulty when it fails. The host ends with the daemon.
TEST(ValidateThroughHostTest, CommitIsValidatedByDefaultUnlessTheSettingIsOff) {
  InstallationRoot root;
  validationsamples::LaySample("clean-scenery", root.Join("work/clean-scenery"));
  ASSERT_NE(root.StartDaemon(), 0u);
  ProcessResult r = root.Run({"installfrompath", root.Join("work/clean-scenery")});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string kuid = "<kuid:100:4001>";

  // The sample's configuration without the mesh table a scenery asset must
  // have.
  std::string bad = root.ReadFile("work/clean-scenery/config.txt");
  const size_t table = bad.find("mesh-table");
  const size_t thumbnails = bad.find("thumbnails");
  ASSERT_TRUE(table != std::string::npos && thumbnails != std::string::npos);
  bad.erase(table, thumbnails - table);

  // Opens the asset for edit and gives it the bad configuration.
  const auto editBadly = [&] {
    const ProcessResult edit = root.Run({"edit", kuid});
    const std::string marker = kuid + " : ";
    const size_t at = edit.out.find(marker);
    if (edit.exitCode != 0 || at == std::string::npos) return false;
    std::string folder = edit.out.substr(at + marker.size());
    folder = folder.substr(0, folder.find('\n'));
    if (folder.compare(0, root.Path().size() + 1, root.Path() + "/") != 0) return false;
    return root.WriteFile(folder.substr(root.Path().size() + 1) + "/config.txt", bad);
  };

  // The commit itself succeeds; the findings come with it.
  ASSERT_TRUE(editBadly());
  r = root.Run({"commit", kuid});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "- <kuid:100:4001> : The container 'mesh-table' is missing.\nOK (1 Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ <kuid:100:4001> : eIadLmF : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n");
  const pid_t host = e2e::ProcessOf(std::filesystem::canonical(root.Join("bin/KorvexUtil")).string());
  EXPECT_NE(host, 0);

  HostClient daemon;
  ASSERT_TRUE(daemon.Open(root.DaemonPort(), root.DatabasePath()));
  ASSERT_TRUE(daemon.WriteSetting("KadDaemon", "validate-on-commit", "0"));
  ASSERT_TRUE(editBadly());
  r = root.Run({"commit", kuid});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  // Not validated, so not judged: the mark stays as the last validation left it.
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ <kuid:100:4001> : eIadLmF : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n");

  // The daemon ends its host as it ends.
  const unsigned daemonProcess = root.DaemonProcess();
  ASSERT_TRUE(daemon.CloseDaemon());
  for (int waited = 0; waited < 10000 && (root.DaemonProcess() != 0 || kill(host, 0) == 0); waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(root.DaemonProcess(), 0u) << daemonProcess;
  EXPECT_NE(kill(host, 0), 0);
}

// However its daemon ends (closed by the tool, killed, or idle once its
// last client has gone), the host the daemon started ends with it. The host
// is the daemon's own helper, not a client: it never keeps an idle daemon.
TEST(ValidateThroughHostTest, TheHostADaemonStartedEndsWithItHoweverItEnds) {
  struct Case {
    const char* name;
    const char* daemonParameters;
    std::function<void(InstallationRoot&, unsigned)> end;
  } const cases[] = {
      {"closekaddaemon", "", [](InstallationRoot& root, unsigned) { root.Run({"closekaddaemon"}); }},
      {"killed", "", [](InstallationRoot&, unsigned daemon) { kill(static_cast<pid_t>(daemon), SIGKILL); }},
      {"idle", "--exit-when-idle 1", [](InstallationRoot&, unsigned) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallationRoot root;
    validationsamples::LaySample("clean-scenery", root.Join("work/clean-scenery"));
    const unsigned daemon = root.StartDaemon(c.daemonParameters);
    ASSERT_NE(daemon, 0u);
    // A client keeps the daemon while the commands run, however slowly the
    // tool starts on a busy machine: an idle one would end between them and
    // the tool would start another.
    KadTest::Client keeper;
    ASSERT_TRUE(keeper.Open(root.DaemonPort(), root.DatabasePath()));
    ASSERT_EQ(root.Run({"installfrompath", root.Join("work/clean-scenery")}).exitCode, 0);
    const ProcessResult r = root.Run({"validate", "<kuid:100:4001>"});
    EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;
    ASSERT_EQ(root.DaemonProcess(), daemon);
    const pid_t host = e2e::ProcessOf(std::filesystem::canonical(root.Join("bin/KorvexUtil")).string());
    ASSERT_NE(host, 0);

    keeper.Close();
    c.end(root, daemon);
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(daemon), 10000));
    EXPECT_TRUE(EndsWithin(host, 10000));
    if (!Ended(host)) kill(host, SIGKILL);
  }
}

// A daemon killed while the host it started is still starting leaves a host
// that has no daemon to serve: it ends, and starts no daemon of its own.
TEST(ValidateThroughHostTest, AHostWhoseDaemonDiedBeforeItRegisteredStartsNoDaemonAndEnds) {
  InstallationRoot root;
  const unsigned daemon = CottageInstalled(root);
  ASSERT_NE(daemon, 0u);
  ASSERT_EQ(ChildOf(static_cast<pid_t>(daemon), std::filesystem::canonical(root.Join("bin/KorvexUtil")).string()), 0);
  // The host the daemon starts stops itself before it runs, so the daemon
  // goes before it can register however busy the machine is: the daemon's
  // host program becomes a script in the tool's place, the tool itself
  // beside it under another name (the root is still the folder above).
  const std::string real = root.Join("bin/KorvexUtil.real");
  std::filesystem::rename(root.Join("bin/KorvexUtil"), real);
  {
    std::ofstream script(root.Join("bin/KorvexUtil"));
    script << "#!/bin/sh\n"
              "if [ \"$1\" = kadcommandhost ]; then kill -STOP $$; fi\n"
              "exec \"" << real << "\" \"$@\"\n";
  }
  std::filesystem::permissions(root.Join("bin/KorvexUtil"), std::filesystem::perms::owner_all);

  auto validation = std::async(std::launch::async, [&root] { return root.Run({"validate", "<kuid:100:4001>"}); });
  const std::string shell = std::filesystem::canonical("/bin/sh").string();
  pid_t host = 0;
  for (int waited = 0; waited < 20000 && !(host && Stopped(host)); waited += 5) {
    if (!host) host = ChildOf(static_cast<pid_t>(daemon), shell);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(host, 0);
  ASSERT_TRUE(Stopped(host));
  kill(static_cast<pid_t>(daemon), SIGKILL);
  for (int waited = 0; waited < 5000 && e2e::ProcessOf(std::filesystem::canonical(root.Join("bin/KadDaemon")).string()) != 0;
       waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(host, SIGCONT);
  const ProcessResult r = validation.get();
  EXPECT_EQ(r.exitCode, 255) << r.out;

  // The tool that asked may start a daemon again; the host starts none and
  // serves none: it ends as soon as it finds its daemon gone.
  EXPECT_TRUE(EndsWithin(host, 5000));
  if (!Ended(host)) kill(host, SIGKILL);
}

// Only the command host reads the daemon's mark: any other command run with
// it in its environment starts the daemon it needs as usual.
TEST(ValidateThroughHostTest, TheDaemonsMarkMeansNothingToOtherCommands) {
  InstallationRoot root;
  ProcessOptions options;
  options.env = {std::string(kKADHostOfDaemonVariable) + "=" + std::to_string(getpid())};
  const ProcessResult r = root.Run({"status", "<kuid:1:1>"}, options);
  EXPECT_EQ(r.exitCode, 255) << r.out << r.err;
  EXPECT_NE(r.out.find("Unknown AssetID."), std::string::npos) << r.out << r.err;
  EXPECT_NE(root.DaemonProcess(), 0u);
}

// Small assets with one fault each, as a creator would make them, laid,
// installed, validated for upload, edited and committed through the daemon
// and the host it starts itself. Each shows the validator's findings in
// validate and in commit, and commit marks the faulty ones.
TEST(ValidateThroughHostTest, FaultyAssetsAreReportedByValidateAndCommit) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  struct Case {
    const char* name;
    const char* sample;
    // Replaces text in the sample's configuration: {old, new}, in order.
    std::vector<std::pair<std::string, std::string>> edits;
    // Files written into the folder (over the sample's).
    std::vector<std::pair<std::string, std::string>> files;
    std::string findings;  // the lines of both commands before the summary
    uint32_t errors;
    uint32_t warnings;
  } const cases[] = {
      {"clean", "clean-scenery", {}, {}, "", 0, 0},
      {"missing mesh",
       "clean-scenery",
       {{"\"cube.im\"", "\"gone.im\""}},
       {},
       "- KUID : The mesh 'gone.im' cannot be loaded.\n",
       1,
       0},
      // A LOD description without the LOD mesh made from it is named as the
      // configuration names it, with what its loader finds wrong.
      {"LOD description naming a missing level",
       "clean-scenery",
       {{"\"cube.im\"", "\"tree.lm.txt\""}},
       {{"tree.lm.txt", "version 1.0\nmesh 10 {\n  name cube.im\n}\nmesh 50 {\n  name leaf.im\n}\n"}},
       "- KUID : The mesh 'tree.lm.txt' cannot be loaded. (level mesh leaf.im cannot be read)\n",
       1,
       0},
      {"LOD description that is no description",
       "clean-scenery",
       {{"\"cube.im\"", "\"tree.lm.txt\""}},
       {{"tree.lm.txt", "mesh 10 { name cube.im\n"}},
       "- KUID : The mesh 'tree.lm.txt' cannot be loaded. (the LOD description cannot be read (a brace in the middle of an item))\n",
       1,
       0},
      {"LOD description without its LOD mesh",
       "clean-scenery",
       {{"\"cube.im\"", "\"tree.lm.txt\""}},
       {{"tree.lm.txt", "version 1.0\nmesh 10 {\n  name cube.im\n}\n"}},
       "- KUID : The mesh 'tree.lm.txt' cannot be loaded. (there is no LOD mesh 'tree.lm' beside it)\n",
       1,
       0},
      {"LOD description that is missing",
       "clean-scenery",
       {{"\"cube.im\"", "\"tree.lm.txt\""}},
       {},
       "- KUID : The mesh 'tree.lm.txt' cannot be loaded. (it does not exist)\n",
       1,
       0},
      // Paths are shown relative to the asset's folder, without a leading
      // separator, also from a folder inside it.
      {"missing mesh and image in subfolders",
       "clean-scenery",
       {{"\"cube.im\"", "\"body/body.im\""}},
       {{"skin/skin.texture.txt", "Primary=skin.tga\nTile=st\n"}, {"skin/skin.texture", "compiled"}},
       "- KUID : The mesh 'body/body.im' cannot be loaded.\n"
       "- KUID : The image 'skin/skin.tga' named in 'skin/skin.texture.txt' does not exist.\n",
       2,
       0},
      // Names print as they were written, in UTF-8, whatever the
      // configuration's encoding.
      {"non-Latin mesh name",
       "clean-scenery",
       {{"kuid ", "\xEF\xBB\xBFkuid "}, {"\"cube.im\"", "\"\xD0\xBC\xD0\xBE\xD1\x81\xD1\x82.im\""}},
       {},
       "- KUID : The mesh '\xD0\xBC\xD0\xBE\xD1\x81\xD1\x82.im' cannot be loaded.\n",
       1,
       0},
      {"accented mesh name",
       "clean-scenery",
       {{"kuid ", "\xEF\xBB\xBFkuid "}, {"\"cube.im\"", "\"caf\xC3\xA9.im\""}},
       {},
       "- KUID : The mesh 'caf\xC3\xA9.im' cannot be loaded.\n",
       1,
       0},
      {"accented mesh name in Windows-1252",
       "clean-scenery",
       {{"\"cube.im\"", "\"caf\xE9.im\""}},
       {},
       "- KUID : The mesh 'caf\xC3\xA9.im' cannot be loaded.\n",
       1,
       0},
      // The mesh is named as in every other message: from the asset's folder.
      {"attachment the mesh lacks",
       "clean-scenery",
       {{"    auto-create                         1\n  }\n",
         "    auto-create                         1\n  }\n  lamp2\n  {\n    mesh \"cube.im\"\n    att \"a.nothere\"\n"
         "    att-parent \"default\"\n  }\n"}},
       {},
       "- KUID : 'a.nothere' in container 'lamp2' is not an attachment point of the mesh 'cube.im'.\n",
       1,
       0},
      {"corona at an attachment the mesh lacks",
       "clean-scenery",
       {{"    auto-create                         1\n",
         "    auto-create                         1\n    effects\n    {\n      lamp\n      {\n        kind \"corona\"\n"
         "        att \"a.nothere\"\n      }\n    }\n"}},
       {},
       "- KUID : 'a.nothere' in container 'lamp' is not an attachment point of the mesh 'cube.im'.\n",
       1,
       0},
      {"missing compulsory tag", "clean-scenery", {{"username                                \"Clean cottage\"\n", ""}}, {},
       "- KUID : The tag 'username' is missing.\n- KUID : The tag 'username' in container 'scenery' must not be empty.\n", 2,
       0},
      {"bad range", "clean-scenery", {{"height                              64", "height                              -64"}}, {},
       "- KUID : The tag 'height' must not be negative.\n", 1, 0},
      {"bad KUID reference", "clean-scenery", {{"string-table", "kuid-table\n{\n  0 \"junk\"\n}\nstring-table"}}, {},
       "! KUID : The tag '0' holds no asset.\n", 0, 1},
      {"KUID whose user no KUID can hold",
       "clean-scenery",
       {{"string-table", "kuid-table\n{\n  0 <kuid:20000000:7>\n}\nstring-table"}},
       {},
       "! KUID : The tag '0' holds no asset.\n",
       0,
       1},
      {"bad texture", "clean-scenery", {}, {{"cube.tga", validationsamples::TgaImage(60, 60)}},
       "- KUID : The size of the image 'cube.tga' is not a power of two.\n", 1, 0},
      {"alias", "clean-scenery", {{"\"cube.im\"", "\"gone.im\""}, {"string-table", "alias <kuid:100:4999>\nstring-table"}}, {},
       "! KUID : The asset uses an alias; its meshes come from another asset.\n", 0, 1},
      {"missing mesh after an alias",
       "clean-scenery",
       {{"\"cube.im\"", "\"gone.im\""}},
       {},
       "- KUID : The mesh 'gone.im' cannot be loaded.\n",
       1,
       0},
      {"missing animation", "clean-scenery", {{"\"cube.im\"\n", "\"cube.im\"\n    anim \"gone.kin\"\n"}}, {},
       "- KUID : The animation 'FOLDER/gone.kin' cannot be loaded.\n", 1, 0},
      {"animation for another mesh", "clean-scenery", {{"\"cube.im\"\n", "\"cube.im\"\n    anim \"walk.kin\"\n"}},
       {{"cube.im", validationsamples::CubeMeshFile(true)}, {"walk.kin", meshtest::AnimationOf({"b.root", "b.arm"})}},
       "- KUID : The animation 'FOLDER/walk.kin' does not fit the mesh's skeleton.\n", 1, 0},
      {"animation of a mesh without bones", "clean-scenery", {{"\"cube.im\"\n", "\"cube.im\"\n    anim \"walk.kin\"\n"}},
       {{"walk.kin", meshtest::AnimationOf({"b.root"})}},
       "- KUID : The animation 'FOLDER/walk.kin' cannot be attached.\n", 1, 0},
      {"old build upgraded", "old-traincar", {}, {},
       "! KUID : This mesh format is no longer supported.\n! KUID : This mesh format is no longer supported.\n", 0, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "work/asset" + std::to_string(n);
    const std::string kuid = "<kuid:100:" + std::to_string(5000 + n) + ">";
    ++n;
    validationsamples::LaySample(c.sample, root.Join(folder));
    std::string config = root.ReadFile(folder + "/config.txt");
    const size_t kuidAt = config.find("<kuid:");
    ASSERT_NE(kuidAt, std::string::npos);
    config.replace(kuidAt, config.find('>', kuidAt) + 1 - kuidAt, kuid);
    for (const auto& [from, to] : c.edits) {
      const size_t at = config.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      config.replace(at, from.size(), to);
    }
    ASSERT_TRUE(root.WriteFile(folder + "/config.txt", config));
    for (const auto& [file, bytes] : c.files) ASSERT_TRUE(root.WriteFile(folder + "/" + file, bytes));
    ProcessResult r = root.Run({"installfrompath", root.Join(folder)});
    ASSERT_EQ(r.exitCode, 0) << r.out;

    std::string findings = c.findings;
    for (size_t at = findings.find("KUID"); at != std::string::npos; at = findings.find("KUID", at))
      findings.replace(at, 4, kuid);
    // Animations are named from the data folder of the asset's archive:
    // "local" for validate, "editing" for commit, whose folders are both
    // named after the KUID.
    const std::string assetFolder = "kuid 100 " + std::to_string(5000 + n - 1);
    for (size_t at = findings.find("FOLDER"); at != std::string::npos; at = findings.find("FOLDER", at))
      findings.replace(at, 6, assetFolder);
    const std::string summary =
        "OK (" + std::to_string(c.errors) + " Errors, " + std::to_string(c.warnings) + " Warnings)\n";
    r = root.Run({"validate", kuid});
    EXPECT_EQ(r.out, findings + summary);
    EXPECT_EQ(r.exitCode, c.errors ? 255 : 0);

    ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
    r = root.Run({"commit", kuid});
    EXPECT_EQ(r.out, findings + summary);
    EXPECT_EQ(r.exitCode, 0);
    r = root.Run({"status", kuid});
    EXPECT_NE(r.out.find(c.errors ? "F : " : "f : "), std::string::npos) << r.out;
  }
}

// A configuration that names a file of another asset is refused the same
// way by validate, by the commit's validation and by createcdp, which
// writes no package without the file; the other asset's mesh is never
// read as this one's.
TEST(ValidateThroughHostTest, AFileOfAnotherAssetIsRefusedByValidateCommitAndCreateCDP) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  std::filesystem::create_directories(root.Join("work"));
  std::filesystem::copy(std::filesystem::path(KORVEX_TEST_SOURCE_DIR) / "tests/fixtures/validation/outside-asset",
                        root.Join("work/outside-asset"), std::filesystem::copy_options::recursive);
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/outside-asset")}).exitCode, 0);
  const std::string refused =
      "- <kuid:1000:77> : The tag 'mesh' names '../kuid 1000 1/bridge.im', which is not a file of the asset's "
      "folder.\nOK (1 Errors, 0 Warnings)\n";
  e2e::RunRows(root, {
                         {{"validate", "<kuid:1000:77>"}, 255, refused},
                         {{"createcdp", "../outside.cdp", "<kuid:1000:77>"}, 255, refused},
                         {{"edit", "<kuid:1000:77>"}, 0,
                          "+ <kuid:1000:77> : " + root.Join("UserData/editing/kuid 1000 77") + "\n" + e2e::kOK},
                         {{"commit", "<kuid:1000:77>"}, 0, refused},
                         {{"status", "<kuid:1000:77>"}, 0, "+ <kuid:1000:77> : eIadLmF : BR : Borrowed bridge\n" + e2e::kOK},
                     });
  EXPECT_FALSE(std::filesystem::exists(root.Join("outside.cdp")));
}

// A texture description whose images climb out of its folder, to another
// asset's image or anywhere on the machine, is refused by validate, by the
// commit's validation and by createcdp alike, and compresstexture lifts no
// pixels from there; whether the named file exists changes no word of what
// any of them says.
TEST(ValidateThroughHostTest, ATextureImageOutsideItsDescriptionsFolderIsRefusedByEveryCommand) {
  namespace fs = std::filesystem;
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const fs::path bridge = fs::path(KORVEX_TEST_ROOT_DIR) / "samples/content/bridge";
  const struct {
    const char* what;
    std::string primary, alpha;
  } cases[] = {
      {"another asset's image", "../kuid 1000 1/stone.tga", ""},
      {"an image that is not there", "../kuid 1000 1/nosuch.tga", ""},
      {"an alpha image far outside", "stone.tga", "sub/../../../../../../../../etc/x.tga"},
      {"a climb spelt with backslashes and a leading separator", "\\..\\kuid 1000 1\\stone.tga", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string number = std::to_string(80 + n++);
    const std::string kuid = "<kuid:1000:" + number + ">";
    const std::string work = "work/lifted" + number;
    fs::create_directories(root.Join(work));
    for (const char* file : {"bridge.im", "stone.tga"}) fs::copy(bridge / file, root.Join(work) + "/" + file);
    ASSERT_TRUE(root.WriteFile(work + "/config.txt",
                               "kuid " + kuid + "\nusername \"Lifted\"\nkind scenery\nkorvex-build 3.1\n"
                               "category-class \"BS\"\ncategory-region \"GB\"\ncategory-era \"1900s\"\n"
                               "mesh-table\n{\n  default\n  {\n    mesh \"bridge.im\"\n    auto-create 1\n  }\n}\n"));
    std::string description = "Primary=" + c.primary + "\n";
    if (!c.alpha.empty()) description += "Alpha=" + c.alpha + "\n";
    ASSERT_TRUE(root.WriteFile(work + "/stone.texture.txt", description + "Tile=st\n"));
    const std::string local = root.Join("UserData/local/kuid 1000 " + number);
    const bool primaryOut = c.alpha.empty();
    const std::string value = primaryOut ? c.primary : c.alpha;
    const std::string finding = e2e::Error(
        "The texture description 'stone.texture.txt' names '" + value + "', which is not a file of its folder.", kuid);
    const std::string findingLine = finding.substr(0, finding.find('\n') + 1);
    const std::string loadRefused = "- <NULL> : The texture '" + local +
                                    "/stone.texture.txt' cannot be loaded. ('" + local + "/stone.texture.txt': the " +
                                    (primaryOut ? "Primary" : "Alpha") + " image '" + value +
                                    "' is not a file of the description's folder)\n" + e2e::kOneError;
    e2e::RunRows(root, {
                           {{"installfrompath", root.Join(work)}, 0, "+ " + kuid + " : Installed.\n" + e2e::kOK},
                           {{"compresstexture", local}, 255, loadRefused},
                           {{"validate", kuid}, 255,
                            findingLine + "- " + kuid + " : The texture 'stone.texture.txt' was not converted.\n" +
                                "OK (2 Errors, 0 Warnings)\n"},
                           {{"createcdp", "../lifted.cdp", kuid}, 255, finding},
                           {{"edit", kuid}, 0,
                            "+ " + kuid + " : " + root.Join("UserData/editing/kuid 1000 " + number) + "\n" + e2e::kOK},
                           {{"commit", kuid}, 0, finding},
                       });
    EXPECT_FALSE(fs::exists(local + "/stone.texture"));
    EXPECT_FALSE(fs::exists(root.Join("lifted.cdp")));
  }
}

// An installed asset is validated as the archive it lies in asks: there the
// game loads the compiled texture, so a description without one beside it
// is an error; in an edit copy the description is all the work needs.
TEST(ValidateThroughHostTest, AnInstalledTextureMustBeCompiledAnEditedOneNeedNot) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  const std::filesystem::path bridge = std::filesystem::path(KORVEX_TEST_ROOT_DIR) / "samples/content/bridge";
  std::filesystem::create_directories(root.Join("work/shed"));
  for (const char* file : {"bridge.im", "stone.tga", "stone.texture.txt"})
    std::filesystem::copy(bridge / file, root.Join("work/shed") + "/" + file);
  ASSERT_TRUE(root.WriteFile("work/shed/config.txt",
                             "kuid <kuid:523:40>\nusername \"Shed\"\nkind scenery\nkorvex-build 3.1\n"
                             "category-class \"BS\"\ncategory-region \"GB\"\ncategory-era \"1900s\"\n"
                             "mesh-table\n{\n  default\n  {\n    mesh \"bridge.im\"\n    auto-create 1\n  }\n}\n"));
  const std::string local = root.Join("UserData/local/kuid 523 40");
  const std::string notConverted = e2e::Error("The texture 'stone.texture.txt' was not converted.", "<kuid:523:40>");
  e2e::RunRows(root, {
                         {{"installfrompath", root.Join("work/shed")}, 0, "+ <kuid:523:40> : Installed.\n" + e2e::kOK},
                         {{"validate", "<kuid:523:40>"}, 255, notConverted},
                         {{"edit", "<kuid:523:40>"}, 0,
                          "+ <kuid:523:40> : " + root.Join("UserData/editing/kuid 523 40") + "\n" + e2e::kOK},
                         {{"commit", "<kuid:523:40>"}, 0, e2e::kOK},
                         {{"validate", "<kuid:523:40>"}, 255, notConverted},
                         {{"compresstexture", local}, 0, e2e::kOK},
                         {{"validate", "<kuid:523:40>"}, 0, e2e::kOK},
                     });
  EXPECT_TRUE(std::filesystem::exists(local + "/stone.texture"));
}

// The sample bridge's mesh with its bytes at offset replaced by four
// little-endian bytes of value.
std::string PatchedBridgeMesh(size_t offset, uint32_t value) {
  std::ifstream in(std::string(KORVEX_TEST_SOURCE_DIR) + "/data/samples/content/bridge/bridge.im", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i < 4 && offset + i < bytes.size(); ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Where the first vertex's x stands in the bridge's mesh: after the first
// GEOM's eleven 32-bit fields (version 201) and its material name.
size_t FirstBridgeVertex() {
  const std::string bytes = PatchedBridgeMesh(0, 0x4D52555A);  // "ZURF" as it is
  const size_t geom = bytes.find("GEOM");
  if (geom == std::string::npos || geom + 48 > bytes.size()) return bytes.size();
  uint32_t nameSize = 0;
  for (int i = 3; i >= 0; --i) nameSize = nameSize << 8 | static_cast<unsigned char>(bytes[geom + 44 + i]);
  return geom + 48 + nameSize;
}

// A mesh whose INFO states maxima its influence lists do not bear out, or
// whose vertex positions are no numbers, is an error of validate and of the
// commit's validation, naming the mesh and the field.
TEST(ValidateThroughHostTest, AMeshWhoseHeaderOrPositionsLieIsReported) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  e2e::InstallSamples(root);
  const size_t vertex = FirstBridgeVertex();
  const struct {
    size_t offset;
    uint32_t value;
    std::string finding;
  } cases[] = {
      {56, 0, "gives maxInfluencesPerVertex as 0, but its bone influences make it 2."},
      {56, 0x10000000, "gives maxInfluencesPerVertex as 268435456, but its bone influences make it 2."},
      {56, 0xFFFFFFFF, "gives maxInfluencesPerVertex as 4294967295, but its bone influences make it 2."},
      {60, 0, "gives maxBonesPerChunk as 0, but its bone influences make it 2."},
      {60, 0x10000000, "gives maxBonesPerChunk as 268435456, but its bone influences make it 2."},
      {60, 0xFFFFFFFF, "gives maxBonesPerChunk as 4294967295, but its bone influences make it 2."},
      {vertex, 0x7FC00000, "has a vertex position that is not a finite number."},  // NaN
      {vertex + 4, 0xFF800000, "has a vertex position that is not a finite number."},  // -infinity
  };
  const std::string mesh = "UserData/editing/kuid 1000 1/bridge.im";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finding);
    const std::string reported = "- <kuid:1000:1> : The mesh 'bridge.im' " + c.finding + "\nOK (1 Errors, 0 Warnings)\n";
    ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
    ASSERT_TRUE(root.WriteFile(mesh, PatchedBridgeMesh(c.offset, c.value)));
    e2e::RunRows(root, {{{"commit", "<kuid:1000:1>"}, 0, reported}, {{"validate", "<kuid:1000:1>"}, 255, reported}});
  }
  // The mesh as it ships states what it holds.
  ASSERT_EQ(root.Run({"edit", "<kuid:1000:1>"}).exitCode, 0);
  ASSERT_TRUE(root.WriteFile(mesh, PatchedBridgeMesh(56, 2)));
  e2e::RunRows(root, {{{"commit", "<kuid:1000:1>"}, 0, e2e::kOK}, {{"validate", "<kuid:1000:1>"}, 0, e2e::kOK}});
}

// A build past every whole number of hundredths is a build to come: the
// commit's validation reports it and marks the asset faulty instead of
// taking it for an ancient asset and upgrading it. (The asset database
// keeps such a build as unknown, so validate refuses it as obsolete.)
TEST(ValidateThroughHostTest, ABuildPastAnyNumberIsAFutureAssetOnCommit) {
  InstallationRoot root;
  validationsamples::LaySample("clean-scenery", root.Join("work/far"));
  std::string config = root.ReadFile("work/far/config.txt");
  const std::string from = "korvex-build                            3.4";
  const size_t at = config.find(from);
  ASSERT_NE(at, std::string::npos);
  config.replace(at, from.size(), "korvex-build                            30000000.0");
  ASSERT_TRUE(root.WriteFile("work/far/config.txt", config));
  ProcessResult r = root.Run({"installfrompath", root.Join("work/far")});
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const size_t kuidAt = config.find("<kuid:");
  const std::string kuid = config.substr(kuidAt, config.find('>', kuidAt) + 1 - kuidAt);

  ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
  r = root.Run({"commit", kuid});
  EXPECT_EQ(r.out, "- " + kuid + " : This asset needs a newer build than this program supports.\nOK (1 Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_NE(r.out.find("F : "), std::string::npos) << r.out;
}

// The texture walk does not follow links to folders: two links back to the
// asset's own folder would keep the host busy until the daemon gave up on it.
TEST(ValidateThroughHostTest, LinkedFoldersInAnAssetAreNotWalked) {
  InstallationRoot root;
  validationsamples::LaySample("clean-scenery", root.Join("work/linked"));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/linked")}).exitCode, 0);
  const std::string config = root.ReadFile("work/linked/config.txt");
  const size_t kuidAt = config.find("<kuid:");
  const std::string kuid = config.substr(kuidAt, config.find('>', kuidAt) + 1 - kuidAt);
  ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
  const std::string folder = root.Join("UserData/editing/kuid 100 4001");
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  std::filesystem::create_directory_symlink(".", folder + "/again");
  std::filesystem::create_directory_symlink(".", folder + "/more");

  ProcessOptions options;
  options.timeoutMs = 20000;
  ProcessResult r = root.Run({"commit", kuid}, options);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_NE(r.out.find("f : "), std::string::npos) << r.out;
}

// The lines of out that start with start.
size_t LinesStartingWith(const std::string& out, const std::string& start) {
  size_t n = 0;
  for (size_t at = 0; at < out.size();) {
    if (out.compare(at, start.size(), start) == 0) ++n;
    const size_t end = out.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

// An asset of 130,000 unknown tags with long names has findings that take
// more than 32 MiB to tell: the host's answer carries every one of them,
// validate fails with them all, and commit commits with them all and marks
// the asset faulty. Nothing blames the host.
TEST(ValidateThroughHostTest, AnAnswerOfVeryManyFindingsCarriesEveryOne) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon(), 0u);
  constexpr size_t kTags = 130000;
  std::string config = "kuid <kuid:523:778>\nkind scenery\nusername \"Many\"\nkorvex-build 3.1\n";
  config.reserve(kTags * 204);
  for (size_t i = 0; i < kTags; ++i) {
    const std::string number = std::to_string(1000000 + i);
    config += "t" + number + std::string(193, 'x') + " 1\n";
  }
  ASSERT_TRUE(root.WriteFile("work/many/config.txt", config));
  // So much work may take long on a busy machine: neither the daemon nor
  // the test gives up on it early.
  {
    HostClient settings;
    ASSERT_TRUE(settings.Open(root.DaemonPort(), root.DatabasePath()));
    ASSERT_TRUE(settings.WriteSetting("KadDaemon", "host-answer-seconds", "900"));
  }
  ProcessOptions patient;
  patient.timeoutMs = 1000 * 1000;
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/many")}, patient).exitCode, 0);
  const std::string kuid = "<kuid:523:778>";
  const std::string unknown = "- " + kuid + " : The tag 't1";

  ProcessResult r = root.Run({"validate", kuid}, patient);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.find("could not be validated"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(LinesStartingWith(r.out, unknown), kTags);
  EXPECT_NE(r.out.find("' is not known in container 'scenery'.\n"), std::string::npos);
  const size_t summary = r.out.rfind("OK (");
  ASSERT_NE(summary, std::string::npos);
  const uint32_t errors = static_cast<uint32_t>(std::atoi(r.out.c_str() + summary + 4));
  EXPECT_GE(errors, kTags);
  EXPECT_EQ(r.out.substr(summary), "OK (" + std::to_string(errors) + " Errors, 0 Warnings)\n");

  ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
  r = root.Run({"commit", kuid}, patient);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("could not be validated"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(LinesStartingWith(r.out, unknown), kTags);
  EXPECT_EQ(r.out.substr(r.out.rfind("OK (")), "OK (" + std::to_string(errors) + " Errors, 0 Warnings)\n");
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ " + kuid + " : eIadLmF : SY;SCEN : Many\nOK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(root.ReadFile("UserData/KadDaemon.log").find("too large"), std::string::npos);
}

// Two connections of the user that each begin a 16 MiB request and send
// little more hold all the room large requests share (their frames are
// given the longest time tests allow, so they hold it throughout). The
// command host's answer, larger than a small request, waits behind none
// of them: validate shows every finding, and the log names the frames
// that wait.
TEST(ValidateThroughHostTest, TheHostsAnswerNeverWaitsBehindOtherClientsLargeRequests) {
  InstallationRoot root;
  ASSERT_NE(root.StartDaemon("--test-ops --test-stall-seconds 3600"), 0u);
  constexpr size_t kTags = 1000;
  std::string config = "kuid <kuid:523:779>\nkind scenery\nusername \"Some\"\nkorvex-build 3.1\n";
  for (size_t i = 0; i < kTags; ++i) config += "unknown-tag-" + std::to_string(10000 + i) + " 1\n";
  ASSERT_TRUE(root.WriteFile("work/some/config.txt", config));
  ASSERT_EQ(root.Run({"installfrompath", root.Join("work/some")}).exitCode, 0);

  std::vector<std::unique_ptr<KadTest::Client>> holders;
  for (int n = 0; n < 2; ++n) {
    holders.push_back(std::make_unique<KadTest::Client>());
    ASSERT_TRUE(holders.back()->Open(root.DaemonPort(), root.DatabasePath()));
    std::vector<uint8_t> head = Writer().U32(21).U32(5).U32(16u << 20).Bytes();
    head.resize(head.size() + 100, 0);
    ASSERT_TRUE(holders.back()->Send(head));
  }
  // A third finds the room taken: the two hold all of it.
  KadTest::Client third;
  ASSERT_TRUE(third.Open(root.DaemonPort(), root.DatabasePath()));
  ASSERT_TRUE(third.Send(Writer().U32(21).U32(5).U32(64u << 10).Bytes()));
  const std::string waits = "waits for room: large requests being read hold 33554456 of 33554456 bytes";
  ASSERT_TRUE(Eventually([&] { return root.ReadFile("UserData/KadDaemon.log").find(waits) != std::string::npos; }))
      << root.ReadFile("UserData/KadDaemon.log");

  const ProcessResult r = root.Run({"validate", "<kuid:523:779>"});
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.find("could not be validated"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_EQ(LinesStartingWith(r.out, "- <kuid:523:779> : The tag 'unknown-tag-"), kTags);
  for (auto& holder : holders) EXPECT_FALSE(holder->ClosedByPeer(0)) << "the room was held throughout";
}

// A command host that stops answering is not taken for a clean validation:
// within the daemon's bound ("KadDaemon"/"host-answer-seconds", shortened
// here) validate fails with the error that the asset could not be validated
// and why, and commit commits with that as its one warning, leaving the
// asset's mark as it was; the daemon ends that host, so the next need starts
// a fresh one that validates again.
TEST(ValidateThroughHostTest, AHostThatStopsAnsweringIsReportedEndedAndReplaced) {
  InstallationRoot root;
  const unsigned daemon = CottageInstalled(root);
  ASSERT_NE(daemon, 0u);
  {
    HostClient settings;
    ASSERT_TRUE(settings.Open(root.DaemonPort(), root.DatabasePath()));
    ASSERT_TRUE(settings.WriteSetting("KadDaemon", "host-answer-seconds", "2"));
  }
  const std::string kuid = "<kuid:100:4001>";
  const std::string tool = std::filesystem::canonical(root.Join("bin/KorvexUtil")).string();
  const std::string unvalidated =
      kuid + " : The asset could not be validated: the command host did not answer within 2 seconds.\n";
  std::vector<pid_t> hosts;
  // Runs command with the daemon's host held still: the message names the
  // bound that applied, and the daemon ends that host. The host, 0 if none.
  const auto runWithHostStopped = [&](const char* command, const std::string& out, int exitCode) {
    const pid_t host = ChildOf(static_cast<pid_t>(daemon), tool);
    if (host == 0) return host;
    hosts.push_back(host);
    kill(host, SIGSTOP);
    const ProcessResult stopped = root.Run({command, kuid});
    EXPECT_EQ(stopped.out, out) << stopped.err;
    EXPECT_EQ(stopped.exitCode, exitCode);
    EXPECT_TRUE(EndsWithin(host, 5000));
    return host;
  };

  ProcessResult r = root.Run({"validate", kuid});
  ASSERT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;
  const pid_t first = runWithHostStopped("validate", "- " + unvalidated + "OK (1 Errors, 0 Warnings)\n", 255);
  ASSERT_NE(first, 0);

  // A fresh host validates the next time.
  r = root.Run({"validate", kuid});
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;
  EXPECT_EQ(r.exitCode, 0);

  // The commit commits, and does not mark the asset faulty.
  ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
  const pid_t second = runWithHostStopped("commit", "! " + unvalidated + "OK (0 Errors, 1 Warnings)\n", 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(second, first);
  r = root.Run({"status", kuid});
  EXPECT_EQ(r.out, "+ " + kuid + " : eIadLmf : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n");

  for (const pid_t host : hosts)
    if (!Ended(host)) kill(host, SIGKILL);
}

// Only the host the daemon started is its command host: a host a user runs
// himself, or any client posting the registration, takes nothing over, and
// validation goes on through the daemon's own.
TEST(ValidateThroughHostTest, NoOtherClientTakesTheCommandHostsPlace) {
  InstallationRoot root;
  const unsigned daemon = CottageInstalled(root);
  ASSERT_NE(daemon, 0u);
  const std::string kuid = "<kuid:100:4001>";
  ProcessResult r = root.Run({"validate", kuid});
  ASSERT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;
  const std::string tool = std::filesystem::canonical(root.Join("bin/KorvexUtil")).string();
  const pid_t own = ChildOf(static_cast<pid_t>(daemon), tool);
  ASSERT_NE(own, 0);
  ASSERT_EQ(Registrations(root), 1u);

  const std::string refused = "KadDaemon> command host registration refused";
  KadTest::Client poster;
  ASSERT_TRUE(poster.Open(root.DaemonPort(), root.DatabasePath()));
  ASSERT_TRUE(poster.SendRequest(140, 0, {}));
  const pid_t user =
      static_cast<pid_t>(LaunchProcess(root.Join("bin/KorvexUtil"), "kadcommandhost", root.Join("bin"), kLaunchHidden));
  ASSERT_NE(user, 0);
  EXPECT_TRUE(Eventually([&] { return e2e::CountLogLines(root.ReadFile("UserData/KadDaemon.log"), refused) >= 2; }));

  r = root.Run({"validate", kuid});
  EXPECT_EQ(r.out, "OK (0 Errors, 0 Warnings)\n") << r.err;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Registrations(root), 1u);
  EXPECT_EQ(ChildOf(static_cast<pid_t>(daemon), tool), own) << "the daemon's own host still serves";
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  EXPECT_EQ(e2e::CountLogLines(log, refused + ": the client is not the command host this daemon started"), 2u) << log;
  kill(user, SIGINT);
  EXPECT_TRUE(EndsWithin(user, 10000));
  if (!Ended(user)) kill(user, SIGKILL);
}

// A host that ends while it validates, or answers with bytes that cannot be
// read, gets the same: validate fails with one error that says why, and the
// host is dropped.
TEST(ValidateThroughHostTest, AHostThatEndsMidRequestOrAnswersDamagedBytesIsReported) {
  struct Case {
    const char* name;
    std::string why;
  } const cases[] = {
      {"ends", "the command host ended before it answered."},
      {"damaged", "the command host's answer cannot be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallationRoot root;
    const std::string name = c.name;
    // A host of the test's own may register only with the test operations.
    const unsigned daemon = CottageInstalled(root, name == "damaged" ? "--test-ops" : "");
    ASSERT_NE(daemon, 0u);
    const std::string kuid = "<kuid:100:4001>";
    std::future<void> hostSide;
    pid_t host = 0;
    KadTest::Client fake;
    bool hungUp = false;
    if (name == "ends") {
      // The daemon's own host, held still, then killed once the command
      // has come to it.
      ASSERT_EQ(root.Run({"validate", kuid}).out, "OK (0 Errors, 0 Warnings)\n");
      host = ChildOf(static_cast<pid_t>(daemon), std::filesystem::canonical(root.Join("bin/KorvexUtil")).string());
      ASSERT_NE(host, 0);
      kill(host, SIGSTOP);
      const size_t before = BytesWaitingFor(host);
      hostSide = std::async(std::launch::async, [host, before] {
        EXPECT_TRUE(Eventually([&] { return BytesWaitingFor(host) > before; }));
        kill(host, SIGKILL);
      });
    } else {
      // A host of the test's own that registers and answers junk.
      const size_t registered = Registrations(root);
      ASSERT_TRUE(fake.Open(root.DaemonPort(), root.DatabasePath()));
      ASSERT_TRUE(fake.SendRequest(140, 0, {}));
      hostSide = std::async(std::launch::async, [&fake, &hungUp] {
        if (!fake.ReadFrame(20000)) return;
        fake.SendRequest(141, 0, {1, 2, 3});
        hungUp = fake.ClosedByPeer(10000);
      });
      // The registration is read before the tool's request comes.
      ASSERT_TRUE(Eventually([&] { return Registrations(root) > registered; }));
    }
    const ProcessResult r = root.Run({"validate", kuid});
    hostSide.get();
    EXPECT_EQ(r.out, "- " + kuid + " : The asset could not be validated: " + c.why + "\nOK (1 Errors, 0 Warnings)\n")
        << r.err;
    EXPECT_EQ(r.exitCode, 255);
    if (name == "damaged") {
      EXPECT_TRUE(hungUp);
    }
    // The next validation has a host of the daemon's own again.
    EXPECT_EQ(root.Run({"validate", kuid}).out, "OK (0 Errors, 0 Warnings)\n");
    if (host != 0 && !Ended(host)) kill(host, SIGKILL);
  }
}

// A commit whose validation cannot run (the tool beside the daemon was
// renamed, so the daemon can start no command host) leaves the faulty mark
// as the last validation left it and says once that the asset was not
// validated; validate, which can do nothing else, fails.
TEST(ValidateThroughHostTest, WithoutAHostTheFaultyMarkStaysAndValidateFails) {
  InstallationRoot root;
  ASSERT_NE(CottageInstalled(root), 0u);
  const std::string kuid = "<kuid:100:4001>";
  ASSERT_EQ(root.Run({"edit", kuid}).exitCode, 0);
  const std::string config = "UserData/editing/kuid 100 4001/config.txt";
  std::string text = root.ReadFile(config);
  const size_t mesh = text.find("\"cube.im\"");
  ASSERT_NE(mesh, std::string::npos);
  ASSERT_TRUE(root.WriteFile(config, text.replace(mesh, 9, "\"gone.im\"")));
  ProcessResult r = root.Run({"commit", kuid});
  ASSERT_EQ(r.out, "- " + kuid + " : The mesh 'gone.im' cannot be loaded.\nOK (1 Errors, 0 Warnings)\n");
  const std::string faulty = "+ " + kuid + " : eIadLmF : BH : Clean cottage\nOK (0 Errors, 0 Warnings)\n";
  ASSERT_EQ(root.Run({"status", kuid}).out, faulty);

  ASSERT_EQ(root.Run({"closekaddaemon"}).exitCode, 0);
  std::filesystem::rename(root.Join("bin/KorvexUtil"), root.Join("bin/KorvexTool"));
  const std::string unvalidated = kuid + " : The asset could not be validated: no command host can be started.\n";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  } rows[] = {
      {{"edit", kuid}, 0, "+ " + kuid + " : " + root.Join("UserData/editing/kuid 100 4001") + "\nOK (0 Errors, 0 Warnings)\n"},
      {{"commit", kuid}, 0, "! " + unvalidated + "OK (0 Errors, 1 Warnings)\n"},
      {{"status", kuid}, 0, faulty},
      {{"validate", kuid}, 255, "- " + unvalidated + "OK (1 Errors, 0 Warnings)\n"},
  };
  for (const auto& row : rows) {
    r = root.Run(row.args, {}, "KorvexTool");
    EXPECT_EQ(r.out, row.out) << row.args[0] << r.err;
    EXPECT_EQ(r.exitCode, row.exitCode) << row.args[0];
  }
}

// A command host that never registers is waited for once, as long as the
// daemon's "KadDaemon"/"host-start-seconds" says (shortened here): then the
// daemon ends it, and the next need starts a fresh one.
TEST(ValidateThroughHostTest, AHostThatNeverRegistersIsEndedAndTheNextNeedStartsAnother) {
  InstallationRoot root;
  ASSERT_NE(CottageInstalled(root), 0u);
  {
    HostClient settings;
    ASSERT_TRUE(settings.Open(root.DaemonPort(), root.DatabasePath()));
    ASSERT_TRUE(settings.WriteSetting("KadDaemon", "host-start-seconds", "1"));
  }
  // The tool as a host hangs before it registers; any other command runs.
  std::filesystem::rename(root.Join("bin/KorvexUtil"), root.Join("bin/KorvexTool"));
  ASSERT_TRUE(root.WriteFile("bin/KorvexUtil",
                             "#!/bin/sh\n"
                             "if [ \"$1\" = kadcommandhost ]; then exec sleep 100000; fi\n"
                             "exec \"$(dirname \"$0\")/KorvexTool\" \"$@\"\n"));
  std::filesystem::permissions(root.Join("bin/KorvexUtil"), std::filesystem::perms::owner_all);
  const std::string kuid = "<kuid:100:4001>";
  for (int need = 0; need < 2; ++need) {
    const ProcessResult r = root.Run({"validate", kuid});
    EXPECT_EQ(r.out, "- " + kuid + " : The asset could not be validated: the command host did not start.\n"
                     "OK (1 Errors, 0 Warnings)\n") << r.err;
    EXPECT_EQ(r.exitCode, 255);
  }
  std::vector<pid_t> hosts;
  const std::string log = root.ReadFile("UserData/KadDaemon.log");
  const std::string started = "started the command host (process ";
  for (size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1))
    hosts.push_back(std::atoi(log.c_str() + at + started.size()));
  ASSERT_EQ(hosts.size(), 2u) << log;
  EXPECT_NE(hosts[0], hosts[1]);
  for (const pid_t host : hosts) {
    EXPECT_TRUE(EndsWithin(host, 5000)) << host;
    if (!Ended(host)) kill(host, SIGKILL);
  }
}

}  // namespace
