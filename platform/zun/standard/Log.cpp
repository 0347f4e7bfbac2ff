/*
 * Formats client messages and hands them to the one current sink, which writes to standard output,
 * to a file or wherever a caller's own sink sends them. A client formats its text first;
 * Log::Write then takes the state's lock and calls the sink, so writes from different threads do
 * not overlap. Init and SetSink replace the sink under that same lock. The client list has a
 * separate lock, so looking up a client does not wait for a slow write.
 */
#include "platform/zun/standard/Log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/zun/standard/Options.h"
#include "platform/zun/standard/String.h"
#include "platform/zun/standard/TextFormat.h"

namespace Zun {
namespace {

// Flushes each time, so the text has left the stdio buffer even if the process dies soon after.
// Empty text becomes a bare line feed; n is tested first because text[n - 1] would otherwise index
// before the string.
void PutLine(FILE* f, const char* text) {
  std::fputs(text, f);
  const size_t n = std::strlen(text);
  if (n == 0 || text[n - 1] != '\n') std::fputc('\n', f);
  std::fflush(f);
}

class StdoutSink : public LogSink {
 public:
  void Write(const char*, int, const char* text) override { PutLine(stdout, text); }
};

class FileSink : public LogSink {
 public:
  explicit FileSink(FILE* f) : m_file(f) {}
  void Write(const char*, int, const char* text) override { PutLine(m_file, text); }

 private:
  FILE* m_file;
};

struct LogState {
  std::recursive_mutex lock;  // a sink may log while writing
  LogSink* sink = nullptr;
  // Sinks Init made. Never freed: a caller of SetSink may still hold one
  // as the sink to restore.
  std::vector<LogSink*> owned;
  std::mutex clientLock;
  std::vector<LogClient*> clients;
};

LogState& State() {
  static LogState* state = new LogState;  // lines may be written during exit
  return *state;
}

}  // namespace

LogClient::LogClient(const char* name) {
  std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
}

void LogClient::SetKind(int kind) { m_kind.store(kind); }

int LogClient::Kind() const { return m_kind.load(); }

void LogClient::OutputString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputStringV(Kind(), format, args);
  va_end(args);
}

void LogClient::OutputString(int kind, const char* format, ...) {
  va_list args;
  va_start(args, format);
  OutputStringV(kind, format, args);
  va_end(args);
}

void LogClient::OutputStringV(int kind, const char* format, va_list args) {
  if (!format) return;
  String text;
  text.AppendFormatV(format, args);
  Log::Write(m_name, kind, text.c_str());
}

LogClient* Log::GetClient(const char* name) {
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.clientLock);
  for (LogClient* c : s.clients)
    if (std::strcmp(c->Name(), name ? name : "") == 0) return c;
  s.clients.push_back(new LogClient(name));
  return s.clients.back();
}

bool Log::Init(const Options& options) {
  LogState& s = State();
  // Get with an output string moves the option's cursor and so is not const; the copy leaves the
  // caller's options untouched.
  Options copy(options);
  LogSink* chosen = nullptr;
  String path;
  // LogStdOut wins when both options are present; LogFile is then not looked at.
  if (copy.Get("LogStdOut")) {
    chosen = new StdoutSink;
  } else if (copy.Get("LogFile", path)) {
    // A log to the null device is no log: nothing to open or to write.
    if (path == "/dev/null") return true;
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) return false;
    chosen = new FileSink(f);
  } else {
    return true;
  }
  // Taken after the file has been opened, so a failed open leaves the current sink in place.
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.owned.push_back(chosen);
  s.sink = chosen;
  return true;
}

LogSink* Log::SetSink(LogSink* sink) {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  LogSink* previous = s.sink;
  s.sink = sink;
  return previous;
}

void Log::Write(const char* client, int kind, const char* text) {
  LogState& s = State();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (s.sink) s.sink->Write(client ? client : "", kind, text ? text : "");
}

}  // namespace Zun
