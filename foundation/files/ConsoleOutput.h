#pragma once
// The program's own diagnostic output, below the engine log: every line goes
// to the log-file writer when one is installed, and then to the console
// pipe when a parent process offers one, else to standard output.
//
// The console pipe: a parent that wants a child's output creates a FIFO
// named "<pid>cout" (the child's process id) in ConsolePipeFolder() and opens
// it for reading before the child starts. The child finds it when the
// program starts and writes every line there as UTF-16LE without a byte
// order mark. Without a reader, lines go to standard output in the system's
// code page, UTF-8. Every line ends with a line feed. Only a FIFO owned by this
// user, writable by nobody else and not reached through a link is used.

#include <string>

namespace Zun {
class CriticalSection;
}

// Serialises every line; the crash reports hold it while they print.
Zun::CriticalSection& GetLogLock();

// line is text of the system's code page: UTF-8 (a line that is not valid
// UTF-8 reaches the pipe read as Windows-1252).
void LogOutput(const char* line);
// Format printf-style and write one line; a null format writes nothing.
// Texts longer than 65,535 characters are cut there.
void LogPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintW(const wchar_t* format, ...);

// $XDG_RUNTIME_DIR when set, else /tmp.
std::string ConsolePipeFolder();
std::string ConsolePipePath();
// Looks for the console pipe again (the program does it once as it starts);
// true when lines now go to the pipe.
bool OpenConsolePipe();
bool IsConsolePipeOpen();
// Stops writing to the pipe; lines go to standard output again.
void CloseConsolePipe();
