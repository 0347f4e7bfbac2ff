#pragma once
// Captures every engine log line while it lives, then puts the previous sink back.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zun/standard/Log.h"

namespace ZunTest {

class ScopedLogCapture : public Zun::LogSink {
 public:
  struct Line {
    std::string client;
    int kind;
    std::string text;
  };

  ScopedLogCapture();
  ~ScopedLogCapture() override;
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  void Write(const char* client, int kind, const char* text) override;

  std::vector<Line> Lines() const;
  size_t Count() const;
  // Whether any captured line contains the text.
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<Line> m_lines;
  Zun::LogSink* m_previous;
};

}  // namespace ZunTest
