/*
 * Checks three ways of mapping a file into memory: a view from a page-aligned offset, a window
 * larger than the file, and the file placed right behind an extra page. Each mapping is given back
 * through UnmapFileView with its full length, and a bad descriptor yields null.
 */
#include "platform/os/MappedFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

class MappedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/korvex-mapped-XXXXXX";
    m_fd = mkstemp(path);
    ASSERT_GE(m_fd, 0);
    // The name goes at once; the file lives on until its descriptor closes.
    unlink(path);
    // A little over one page, so the file has a second page that is only partly filled.
    m_bytes.resize(OSSupport::PageSize() + 100);
    for (size_t i = 0; i < m_bytes.size(); ++i) m_bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(m_fd, m_bytes.data(), m_bytes.size()), static_cast<ssize_t>(m_bytes.size()));
  }
  void TearDown() override { close(m_fd); }
  int m_fd = -1;
  std::string m_bytes;
};

TEST_F(MappedFile, AViewShowsTheFileFromItsOffset) {
  const size_t page = OSSupport::PageSize();
  const void* view = OSSupport::MapFileView(m_fd, page, 100);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::memcmp(view, m_bytes.data() + page, 100), 0);
  OSSupport::UnmapFileView(view, 100);
  EXPECT_EQ(OSSupport::MapFileView(m_fd, 1, 100), nullptr);  // not a page's start
  EXPECT_EQ(OSSupport::MapFileView(-1, 0, 100), nullptr);
  OSSupport::UnmapFileView(nullptr, 100);
}

TEST_F(MappedFile, AWindowShowsWhatIsWrittenLaterPastTheEnd) {
  const size_t page = OSSupport::PageSize();
  const auto* window = static_cast<const char*>(OSSupport::MapFileWindow(m_fd, 4 * page));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(std::memcmp(window, m_bytes.data(), m_bytes.size()), 0);
  // The file grows only here. Until then the window's fourth page lies wholly past its end, and
  // touching it would raise SIGBUS.
  ASSERT_EQ(pwrite(m_fd, "later", 5, static_cast<off_t>(3 * page)), 5);
  EXPECT_EQ(std::string(window + 3 * page, 5), "later");
  OSSupport::UnmapFileView(window, 4 * page);
  EXPECT_EQ(OSSupport::MapFileWindow(-1, page), nullptr);
}

TEST_F(MappedFile, ThePageBeforeTheFileRunsOnIntoIt) {
  size_t length = 0;
  auto* base = static_cast<char*>(OSSupport::MapFileBehindPage(m_fd, m_bytes.size(), length));
  ASSERT_NE(base, nullptr);
  const size_t page = OSSupport::PageSize();
  EXPECT_EQ(length, page + m_bytes.size());
  // The extra page is writable, and the file's first byte sits at base + page. Four bytes written
  // just before it read on into the file as "headabcd".
  std::memcpy(base + page - 4, "head", 4);
  EXPECT_EQ(std::string(base + page - 4, 8), "head" + m_bytes.substr(0, 4));
  EXPECT_EQ(std::memcmp(base + page, m_bytes.data(), m_bytes.size()), 0);
  OSSupport::UnmapFileView(base, length);
  EXPECT_EQ(OSSupport::MapFileBehindPage(-1, 100, length), nullptr);
}

}  // namespace
