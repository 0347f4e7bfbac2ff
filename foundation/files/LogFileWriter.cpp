/*
 * Writes log lines to a file whose name is picked when first needed, and counts immediate repeats
 * instead of writing them. WriteLine opens the file through OpenLocked, which calls
 * ChooseFileLocked while no path is known; text then reaches the file through Put. The public
 * methods take m_lock, while Put and the methods ending in Locked expect it to be held already.
 * The installed writer is a plain atomic pointer, owned by whoever made it.
 */
#include "foundation/files/LogFileWriter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "foundation/files/QarnDataBuffer.h"
#include "foundation/files/WidePaths.h"
#include "platform/zun/standard/Time.h"

namespace {

constexpr size_t kMaxPath = 259;
constexpr int kChooseTries = 5;
constexpr double kSecondsPerDay = 86400.0;

std::atomic<LogFileWriter*> g_writer{nullptr};

// The limit applies to the whole path so far, not to the part: a long folder leaves less room for
// the name, whose end is cut off.
void AppendCut(std::u16string& path, std::u16string_view part) {
  path.append(part);
  if (path.size() > kMaxPath) path.resize(kMaxPath);
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

LogFileSettings& GetLogFileSettings() {
  // Never destroyed, so a writer that closes during process exit can still read the settings.
  static LogFileSettings* settings = new LogFileSettings;
  return *settings;
}

void MakeLogFileName(const char16_t* folder, const char16_t* name, std::u16string& out) {
  const LogFileSettings& settings = GetLogFileSettings();
  std::u16string path;
  AppendCut(path, settings.rootFolder);
  // Only a null folder selects the default; an empty string adds nothing to the root.
  AppendCut(path, folder ? std::u16string_view(folder) : std::u16string_view(settings.defaultFolder));
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  if (!path.empty() && path.back() != u'/') path.push_back(u'/');
  MakeDirectory(path);
  AppendCut(path, name ? std::u16string_view(name) : std::u16string_view());
  out = path;
  if (settings.overwrite) {
    if (WidePathExists(out)) DeleteFileByWidePath(out);
    return;
  }
  if (!WidePathExists(out)) return;
  // A dot counts as an extension only within the last component: "/logs.d/run" becomes
  // "/logs.d/run_2", while "/logs/run.txt" becomes "/logs/run_2.txt".
  const size_t nameStart = path.find_last_of(u"/\\") == std::u16string::npos ? 0 : path.find_last_of(u"/\\") + 1;
  const size_t dot = path.rfind(u'.');
  const bool hasExtension = dot != std::u16string::npos && dot >= nameStart;
  const std::u16string stem = hasExtension ? path.substr(0, dot) : path;
  const std::u16string extension = hasExtension ? path.substr(dot) : std::u16string();
  // If every number is taken, out keeps the last name tried, which exists; ChooseFileLocked
  // therefore checks the name again.
  for (int i = 2; i < 1000000; ++i) {
    out = stem + u"_" + Widen(std::to_string(i)) + extension;
    if (!WidePathExists(out)) return;
  }
}

std::string FormatLogTimeStamp() {
  const LogFileSettings& settings = GetLogFileSettings();
  double t = Zun::Time::GetSeconds() - settings.midnightSeconds;
  // Written as a negation so that a NaN also becomes 0, as does a clock reading before the base
  // midnight.
  if (!(t >= 0)) t = 0;
  const double days = std::floor(t / kSecondsPerDay);
  // For t = 90061.5 this leaves 3661.5 seconds after 1 whole day, so the stamp shows the day after
  // the base date and 01:01:01.50.
  double rest = t - days * kSecondsPerDay;
  using namespace std::chrono;
  // 20240315 splits into year 2024, month 3 and day 15. An unset date of 0 is not a valid day, so
  // no days are added and it prints as zeros.
  const year_month_day base{year(static_cast<int>(settings.baseDate / 10000)),
                            month(settings.baseDate / 100 % 100), day(settings.baseDate % 100)};
  year_month_day date = base;
  if (base.ok()) date = year_month_day{sys_days(base) + std::chrono::days(static_cast<long>(days))};
  const int hours = static_cast<int>(rest / 3600);
  rest -= hours * 3600.0;
  const int minutes = static_cast<int>(rest / 60);
  rest -= minutes * 60.0;
  const int seconds = static_cast<int>(rest);
  const int hundredths = static_cast<int>((rest - seconds) * 100);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02u.%02u  %02d:%02d:%02d.%02d| ", static_cast<int>(date.year()) % 100,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hours, minutes, seconds,
                hundredths);
  return text;
}

LogFileWriter::LogFileWriter(std::u16string folder, std::u16string baseName)
    : m_folder(std::move(folder)), m_baseName(std::move(baseName)) {}

LogFileWriter::~LogFileWriter() {
  // Uninstalled before closing, so GetLogFileWriter stops handing out this object; another writer
  // installed meanwhile stays in place.
  if (GetLogFileWriter() == this) SetLogFileWriter(nullptr);
  OS::MutexLockGuard guard(m_lock);
  CloseLocked();
}

void LogFileWriter::SetEnabled(bool enabled) {
  OS::MutexLockGuard guard(m_lock);
  // Disabling leaves an open file open; it only stops lines and refuses to open or choose a file.
  m_enabled = enabled;
}

bool LogFileWriter::IsEnabled() {
  OS::MutexLockGuard guard(m_lock);
  return m_enabled;
}

std::u16string LogFileWriter::Path() {
  OS::MutexLockGuard guard(m_lock);
  return m_path;
}

void LogFileWriter::Put(const std::string& text) {
  if (!m_file) return;
  // The suppression note passes through here too, so it gets a stamp of its own.
  if (GetLogFileSettings().timeStamp) {
    const std::string stamp = FormatLogTimeStamp();
    m_file->Write(stamp.data(), stamp.size());
  }
  m_file->Write(text.data(), text.size());
}

void LogFileWriter::WriteSuppressedLocked() {
  if (m_suppressed <= 0) return;
  char note[64];
  std::snprintf(note, sizeof note, "[%d lines suppressed]\r\n", static_cast<int>(m_suppressed));
  Put(note);
  m_suppressed = 0;
}

void LogFileWriter::WriteLine(const char* text, size_t length) {
  OS::MutexLockGuard guard(m_lock);
  if (!m_enabled || !text) return;
  // When the file cannot be opened the line is dropped, and the next line tries again.
  if (!m_file && !OpenLocked()) return;
  const std::string line(text, length);
  // Compared without the stamp, so repeats at different times still match. "A", "A", "A", "B"
  // leaves A, a note of 2 suppressed lines, then B.
  if (line == m_lastLine && !m_flushEachLine) {
    ++m_suppressed;
    return;
  }
  WriteSuppressedLocked();
  Put(line);
  m_lastLine = line;
  if (m_flushEachLine) m_file->Flush();
}

bool LogFileWriter::ChooseFile() {
  OS::MutexLockGuard guard(m_lock);
  return ChooseFileLocked();
}

bool LogFileWriter::ChooseFileLocked() {
  if (!m_enabled) return false;
  // Closed first, so a pending note lands in the old file rather than in the new one.
  CloseLocked();
  for (int attempt = 0; attempt < kChooseTries; ++attempt) {
    std::u16string path;
    MakeLogFileName(m_folder.c_str(), m_baseName.c_str(), path);
    if (WidePathExists(path)) continue;
    QarnDataBufferFile file(path, QarnDataBufferFile::kUpdateOrCreate);
    // A file with content is not ours: something else may have created it since the check above.
    if (!file.IsOpen() || file.Length() != 0) continue;
    if (file.Write("\r\n", 2) != QarnDataBuffer::kOk) continue;
    // Stored only on success, and kept after a Close, so opening again continues the same file.
    m_path = path;
    return true;
  }
  return false;
}

bool LogFileWriter::Open() {
  OS::MutexLockGuard guard(m_lock);
  return OpenLocked();
}

bool LogFileWriter::OpenLocked() {
  if (!m_enabled) return false;
  if (m_file) return true;
  if (m_path.empty() && !ChooseFileLocked()) return false;
  auto file = std::make_unique<QarnDataBufferFile>(m_path, QarnDataBufferFile::kUpdateOrCreate);
  if (!file->IsOpen()) return false;
  // Appends after the line end written by ChooseFileLocked and after lines from before an earlier
  // Close.
  file->Seek(file->Length());
  m_file = std::move(file);
  return true;
}

void LogFileWriter::Close() {
  OS::MutexLockGuard guard(m_lock);
  CloseLocked();
}

void LogFileWriter::CloseLocked() {
  if (!m_file) return;
  // The note needs the open file, since Put drops text without one.
  WriteSuppressedLocked();
  m_file->Flush();
  m_file.reset();
}

void LogFileWriter::FlushAndSync() {
  OS::MutexLockGuard guard(m_lock);
  // Also ends the suppression of repeats. A count still pending is noted before the next line or
  // at closing.
  m_flushEachLine = true;
  if (m_file) m_file->Flush();
}

LogFileWriter* SetLogFileWriter(LogFileWriter* writer) { return g_writer.exchange(writer); }

LogFileWriter* GetLogFileWriter() { return g_writer.load(); }
