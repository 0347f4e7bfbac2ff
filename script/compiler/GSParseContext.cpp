/*
 * Formats printf-style reports into a compile's message list and remembers which context is
 * current. CompilerReport and CompilerReportAt differ only in whose file name they pass on to
 * Report, which counts and adds the position; CompilerMessage bypasses it. The current context is
 * a plain pointer shared by the whole program, neither owned nor locked here.
 */
#include "script/compiler/GSParseContext.h"

#include <cstdarg>

#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/TextFormat.h"
#include "script/compiler/CompilerMessageList.h"

namespace GSCompiler {
namespace {

constexpr size_t kMessageChars = 256;

GSParseContext* g_current = nullptr;

void Report(GSParseContext& context, bool isError, bool isWarning, const char* fileName, int line,
            const char* format, va_list args) {
  // Counted before the list is checked, so the order matters: a context without a list must still
  // total its errors.
  if (isError) ++context.errorCount;
  if (isWarning) ++context.warningCount;
  if (!context.messages) return;
  char text[kMessageChars];
  Zun::FormatCLocaleV(text, sizeof text, format, args);
  Zun::String message;
  message.Format("%s(%d) : %s", EscapeControlCharacters(fileName ? fileName : "").c_str(), line, text);
  AddCompilerMessage(*context.messages, message.c_str());
}

}  // namespace

GSParseContext::GSParseContext(CompilerMessageList* list) : messages(list) {}

GSParseContext::~GSParseContext() {
  // Another context may be current by now; only this one's own pointer would dangle.
  if (g_current == this) g_current = nullptr;
}

GSParseContext* GetCurrentParseContext() { return g_current; }
void SetCurrentParseContext(GSParseContext* context) { g_current = context; }

void CompilerMessage(GSParseContext& context, const char* format, ...) {
  if (!context.messages) return;
  char text[kMessageChars];
  va_list args;
  va_start(args, format);
  Zun::FormatCLocaleV(text, sizeof text, format, args);
  va_end(args);
  AddCompilerMessage(*context.messages, text);
}

void CompilerReport(GSParseContext& context, bool isError, bool isWarning, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(context, isError, isWarning, context.fileName, line, format, args);
  va_end(args);
}

void CompilerReportAt(GSParseContext& context, bool isError, bool isWarning, const char* fileName, int line,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(context, isError, isWarning, fileName, line, format, args);
  va_end(args);
}

}  // namespace GSCompiler
