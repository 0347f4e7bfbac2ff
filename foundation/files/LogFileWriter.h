#pragma once
// The optional log file: every console line is also written there when a
// writer is installed. Repeats of the same line are counted rather than
// written, and noted before the next different line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/files/OSMutexLock.h"

class QarnDataBufferFile;

// Program-wide settings of log-file naming and time stamps.
struct LogFileSettings {
  bool timeStamp = false;  // lines begin with the time stamp
  bool overwrite = false;  // MakeLogFileName replaces a file rather than numbering a new one
  std::u16string rootFolder;
  std::u16string defaultFolder;  // used when MakeLogFileName gets no folder
  uint32_t baseDate = 0;         // year * 10000 + month * 100 + day
  double midnightSeconds = 0;    // the engine clock's reading at the start of that day
};
LogFileSettings& GetLogFileSettings();

// root folder + folder (or the default one), made on disk, + name. Unless
// overwriting, an existing name is replaced by "stem_2.ext", "stem_3.ext", ...,
// the first that is free; overwriting deletes the existing file.
void MakeLogFileName(const char16_t* folder, const char16_t* name, std::u16string& out);
// "yy.mm.dd  hh:mm:ss.cc| " of the engine clock, counted from the base date.
std::string FormatLogTimeStamp();

class LogFileWriter {
 public:
  LogFileWriter(std::u16string folder, std::u16string baseName);
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  void SetEnabled(bool enabled);
  bool IsEnabled();
  // The file in use; empty until one was chosen.
  std::u16string Path();

  // text is one line with its line end. Opens the file when needed.
  void WriteLine(const char* text, size_t length);
  // Picks a new file name and creates the file empty but for a line end.
  bool ChooseFile();
  bool Open();
  // Writes a pending suppression note, then closes the file.
  void Close();
  // From now on every line is written and flushed as it comes.
  void FlushAndSync();

 private:
  bool OpenLocked();
  void CloseLocked();
  bool ChooseFileLocked();
  void WriteSuppressedLocked();
  void Put(const std::string& text);

  std::string m_lastLine;
  int32_t m_suppressed = 0;
  std::u16string m_folder;
  std::u16string m_baseName;
  std::u16string m_path;
  std::unique_ptr<QarnDataBufferFile> m_file;
  bool m_enabled = false;
  bool m_flushEachLine = false;
  OS::MutexLock m_lock;
};

// Installs the writer LogOutput feeds (null: none); returns the previous one.
// The caller keeps ownership.
LogFileWriter* SetLogFileWriter(LogFileWriter* writer);
LogFileWriter* GetLogFileWriter();
