#pragma once
// The engine log (Zun::Log) and its named clients. Every line goes to one
// process-wide sink. Until Log::Init names one, lines are dropped, so a run
// never writes diagnostics into the user's standard output unasked; Init
// with "-LogStdOut" sends them to standard output, with "-LogFile=<path>"
// appends them to that file. Tests install their own sink (testkit's
// ScopedLogCapture). A line that does not end in a line feed gets one.

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace Zun {

class Options;

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Called under the log's lock, one line at a time.
  virtual void Write(const char* client, int kind, const char* text) = 0;
};

class LogClient {
 public:
  explicit LogClient(const char* name);
  LogClient(const LogClient&) = delete;
  LogClient& operator=(const LogClient&) = delete;

  const char* Name() const { return m_name; }
  // The kind the one-argument-list OutputString writes with.
  void SetKind(int kind);
  int Kind() const;

  // Formats printf-style ("C" locale) and writes with the current kind.
  void OutputString(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same with an explicit kind.
  void OutputString(int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void OutputStringV(int kind, const char* format, va_list args);

 private:
  char m_name[64];
  std::atomic<int> m_kind{0};
};

class Log {
 public:
  // The client of that name; the same name gives the same client. Clients
  // live until the process ends.
  static LogClient* GetClient(const char* name);
  // Chooses the sink from the options (see above); without either option
  // the sink stays as it is. False when the log file cannot be opened.
  static bool Init(const Options& options);
  // Installs a sink (null: drop every line); returns the previous one. The
  // log does not own sinks installed here.
  static LogSink* SetSink(LogSink* sink);
  // Hands one line to the sink.
  static void Write(const char* client, int kind, const char* text);
};

}  // namespace Zun
