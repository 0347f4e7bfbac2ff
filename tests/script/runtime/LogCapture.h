#pragma once
// Collects the runtime's script log lines for a test.

#include <string>
#include <vector>

namespace RuntimeTest {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines logged so far, and forgets them.
  std::vector<std::string> Take();
};

}  // namespace RuntimeTest
