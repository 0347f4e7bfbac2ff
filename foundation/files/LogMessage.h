#pragma once
// The program's one-line messages through the engine log client "Korvex"
// (tests read them with ZunTest::ScopedLogCapture).

#include <cstdarg>

namespace Zun {
class LogClient;
}

// The "Korvex" log client.
Zun::LogClient& KorvexLogClient();

// Formats printf-style ("C" locale) and writes the line through the client.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogMessageV(const char* format, va_list args);

// Logs the text as an error (message kind 2), shows it on the error stream
// under the caption "Error", and ends the process with exit code 1.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
