/*
 * Formats messages and passes them to one engine log client, fetched on first use. FatalError also
 * prints to standard error and then ends the process.
 */
#include "foundation/files/LogMessage.h"

#include <cstdio>

#include "platform/os/Process.h"
#include "platform/zun/standard/Log.h"
#include "platform/zun/standard/String.h"

namespace {

constexpr int kErrorKind = 2;

}  // namespace

Zun::LogClient& KorvexLogClient() {
  static Zun::LogClient* client = Zun::Log::GetClient("Korvex");
  return *client;
}

void LogMessageV(const char* format, va_list args) {
  if (!format) return;
  Zun::String text;
  text.FormatV(format, args);
  // Passed as an argument, not as the format, so a percent sign in the finished text is not
  // interpreted again.
  KorvexLogClient().OutputString("%s", text.c_str());
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(format, args);
  va_end(args);
}

void FatalError(const char* format, ...) {
  Zun::String text;
  // A null format still ends the process, with an empty message.
  if (format) {
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
  }
  Zun::LogClient& client = KorvexLogClient();
  client.SetKind(kErrorKind);
  client.OutputString("%s", text.c_str());
  // There is no message box here: the error stream carries its caption and text.
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  OSSupport::EndProcess(1);
}
