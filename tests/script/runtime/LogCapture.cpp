/*
 * Formats the runtime's log calls into a single list shared by all captures. A second capture
 * alive at the same time would therefore clear the first one's lines and unhook it when destroyed.
 */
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
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(text.size() - 1);
  Lines().push_back(std::move(text));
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
