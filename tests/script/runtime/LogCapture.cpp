#include "LogCapture.h"

#include <cstdarg>
#include <cstdio>

#include "script/runtime/GSScriptLog.h"

namespace RuntimeTest {
namespace {

std::vector<std::string>& Lines() {
  static std::vector<std::string> lines;
  return lines;
}

void Collect(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Lines().emplace_back(text);
}

}  // namespace

LogCapture::LogCapture() {
  Lines().clear();
  GSRuntime::ScriptLogCallback = Collect;
}

LogCapture::~LogCapture() {
  GSRuntime::ScriptLogCallback = nullptr;
  Lines().clear();
}

std::vector<std::string> LogCapture::Take() {
  std::vector<std::string> out;
  out.swap(Lines());
  return out;
}

}  // namespace RuntimeTest
