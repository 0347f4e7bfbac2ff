/*
 * Swaps itself in as the log sink and copies each line into a list under a mutex, so a test can
 * read the list while other threads log.
 */
#include "platform/zun/testkit/LogCapture.h"

namespace ZunTest {

// m_previous is declared last, so the lock and the list already exist when the sink goes live.
ScopedLogCapture::ScopedLogCapture() : m_previous(Zun::Log::SetSink(this)) {}

ScopedLogCapture::~ScopedLogCapture() { Zun::Log::SetSink(m_previous); }

void ScopedLogCapture::Write(const char* client, int kind, const char* text) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lines.push_back({client, kind, text});
}

std::vector<ScopedLogCapture::Line> ScopedLogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines;
}

size_t ScopedLogCapture::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_lines.size();
}

// Searches the message text alone, not the client name; an empty text matches as soon as one line
// exists.
bool ScopedLogCapture::Contains(const std::string& text) const {
  std::lock_guard<std::mutex> guard(m_lock);
  for (const Line& line : m_lines)
    if (line.text.find(text) != std::string::npos) return true;
  return false;
}

void ScopedLogCapture::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_lines.clear();
}

}  // namespace ZunTest
