/*
 * Makes chosen file operations fail on purpose and checks how the OSSupport wrappers report it. A
 * rule reads operation:path part:number:error, with rules parted by semicolons; each wrapper call
 * that matches a rule is counted by it, and the call with the given number fails with that errno.
 * Tests set the rules first, then call the wrappers on files in a temporary folder. The last test
 * uses the durable observer instead, a callback that can itself make a call fail.
 */
#include "platform/os/SystemFaults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os/DurableFiles.h"

namespace {

class SystemFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/korvex-faults-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_folder = folder;
  }
  // Rules and observers are set through free functions and outlive the fixture object, so they are
  // reset here to keep them from reaching the next test. The durable observer is left to the test
  // that sets it.
  void TearDown() override {
    OSSupport::SetFaultRules("");
    OSSupport::SetFaultObserver(nullptr);
    std::system(("rm -rf '" + m_folder + "'").c_str());
  }
  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  // Calls the system's open directly instead of OSSupport::OpenFile, so preparing a file does not
  // use up a count of an open rule.
  void Make(const std::string& name) const {
    const int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  std::string m_folder;
};

TEST_F(SystemFaults, TheNthRenameOfANamedPathFailsWithTheGivenError) {
  // The part "moved" occurs only in the new names, so a rename is matched by its target too.
  // Renaming to a-moved counts 1 and passes, the first try at b-moved counts 2 and fails, and the
  // second try counts 3 and passes.
  ASSERT_TRUE(OSSupport::SetFaultRules("rename:moved:2:ENOSPC"));
  Make("a");
  Make("b");
  Make("other");
  // Another path is not counted.
  EXPECT_TRUE(OSSupport::RenamePath(Path("other"), Path("other2")));
  EXPECT_TRUE(OSSupport::RenamePath(Path("a"), Path("a-moved")));
  EXPECT_FALSE(OSSupport::RenamePath(Path("b"), Path("b-moved")));
  EXPECT_EQ(errno, ENOSPC);
  // Not made: the source is where it was.
  EXPECT_EQ(::access(Path("b").c_str(), F_OK), 0);
  // Only the second: the third goes through.
  EXPECT_TRUE(OSSupport::RenamePath(Path("b"), Path("b-moved")));
}

TEST_F(SystemFaults, FromTheNthOnEveryCallFails) {
  // With "2+" the rule stays in force from its second match on: deep1 is made, then deep2, deep3
  // and deep4 all fail.
  ASSERT_TRUE(OSSupport::SetFaultRules("mkdir:deep:2+:EDQUOT"));
  EXPECT_TRUE(OSSupport::MakeFolder(Path("deep1")));
  for (const char* name : {"deep2", "deep3", "deep4"}) {
    EXPECT_FALSE(OSSupport::MakeFolder(Path(name))) << name;
    EXPECT_EQ(errno, EDQUOT) << name;
  }
  // What does not match is made.
  EXPECT_TRUE(OSSupport::MakeFolders(Path("flat/one")));
}

TEST_F(SystemFaults, CallsOnADescriptorAreJudgedByTheFileItWasOpenedOn) {
  // Each rule keeps its own count for its own operation and file. The write to source therefore
  // leaves the first write to target.bin still to fail, and the retry after that goes through.
  ASSERT_TRUE(OSSupport::SetFaultRules("write:target.bin:1:ENOSPC;fsync:target.bin:1+:EIO;read:source:1:EIO"));
  Make("source");
  const int target = OSSupport::OpenFile(Path("target.bin"), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int source = OSSupport::OpenFile(Path("source"), O_RDWR | O_CLOEXEC);
  ASSERT_GE(target, 0);
  ASSERT_GE(source, 0);
  EXPECT_TRUE(OSSupport::WriteWhole(source, "abc", 3));
  char bytes[4];
  EXPECT_EQ(OSSupport::ReadFileAt(source, bytes, sizeof bytes, 0), -1);
  EXPECT_EQ(errno, EIO);
  // The second read is past the rule's count of 1 and returns the 3 bytes written, short of the 4
  // asked for because the file ends there.
  EXPECT_EQ(OSSupport::ReadFileAt(source, bytes, sizeof bytes, 0), 3);
  EXPECT_FALSE(OSSupport::WriteWhole(target, "abc", 3));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(OSSupport::WriteWhole(target, "abc", 3));
  EXPECT_FALSE(OSSupport::MakeFileDurable(target));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(OSSupport::MakeFileDurable(source));
  ::close(target);
  ::close(source);
}

TEST_F(SystemFaults, AnOpenFailsAsTheSystemsWouldAndNothingIsMade) {
  ASSERT_TRUE(OSSupport::SetFaultRules("open:config.txt:1:EIO"));
  EXPECT_EQ(OSSupport::OpenFile(Path("config.txt"), O_WRONLY | O_CREAT, 0600), -1);
  EXPECT_EQ(errno, EIO);
  // The open asked for O_CREAT, so a failure reported after the real call would have left the file
  // behind.
  EXPECT_NE(::access(Path("config.txt").c_str(), F_OK), 0);
}

// An interruption is no failure: the call is made again, and counted once.
TEST_F(SystemFaults, AnInterruptedCallIsMadeAgain) {
  // The EINTR rule matches every open of config.txt, yet the first OpenFile succeeds, so the
  // repeated attempt is not judged again. Were it counted, it would be match 2 and fail with EIO;
  // that error has to wait for the second OpenFile.
  ASSERT_TRUE(OSSupport::SetFaultRules("open:config.txt:2:EIO;open:config.txt:1+:EINTR;rename:moved:1:EINTR"));
  Make("config.txt");
  const int fd = OSSupport::OpenFile(Path("config.txt"), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  EXPECT_EQ(OSSupport::OpenFile(Path("config.txt"), O_RDONLY | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(OSSupport::RenamePath(Path("config.txt"), Path("moved")));
}

TEST_F(SystemFaults, RulesThatCannotBeReadAreRefusedAndTheOthersKept) {
  // The first three rules are refused for a count of 0, an unknown operation and an unknown error
  // name. The fourth gives its error as a number, 28, which is ENOSPC on Linux, and takes effect
  // although the call returns false. Here the part matches the old name, y.
  EXPECT_FALSE(OSSupport::SetFaultRules("rename:x:0:EIO;explode:x:1:EIO;rename:x:1:ENOTANERROR;rename:y:1:28"));
  Make("y");
  EXPECT_FALSE(OSSupport::RenamePath(Path("y"), Path("z")));
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(SystemFaults, EveryRuleCountsTheCallsItMatches) {
  // The call for m1 fails by the first rule but is counted by the second as well, which makes m2
  // that rule's second match. If a failed call went uncounted there, m2 would be made.
  ASSERT_TRUE(OSSupport::SetFaultRules("mkdir:m:1:EIO;mkdir:m:2:ENOSPC"));
  EXPECT_FALSE(OSSupport::MakeFolder(Path("m1")));
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(OSSupport::MakeFolder(Path("m2")));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(OSSupport::MakeFolder(Path("m3")));
}

TEST_F(SystemFaults, APathPartMayHoldAColon) {
  // Only the middle field may contain colons: the operation is what stands before the first one,
  // the number and error are the last two fields, and "a:b" is left as the path part.
  ASSERT_TRUE(OSSupport::SetFaultRules("mkdir:a:b:1:EROFS"));
  EXPECT_FALSE(OSSupport::MakeFolder(Path("a:b")));
  EXPECT_EQ(errno, EROFS);
}

TEST_F(SystemFaults, TheDurableObserverSeesOnlyTheCallsThatMakeDurable) {
  Make("file");
  int files = 0, folders = 0;
  // What the observer returns decides the call: 0 lets it succeed, and EIO makes it fail with that
  // errno. The rename further down adds to neither counter.
  OSSupport::SetDurableObserver([&](OSSupport::DurableKind kind, int) {
    (kind == OSSupport::DurableKind::kFolder ? folders : files)++;
    return kind == OSSupport::DurableKind::kFolder ? EIO : 0;
  });
  const int fd = OSSupport::OpenFile(Path("file"), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(OSSupport::MakeFileDurable(fd));
  EXPECT_FALSE(OSSupport::MakeFolderDurable(m_folder));
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(OSSupport::RenamePath(Path("file"), Path("file2")));
  ::close(fd);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(folders, 1);
  // The observer refers to this test's local counters, so it has to be gone before they are.
  OSSupport::SetDurableObserver(nullptr);
}

}  // namespace
