#pragma once

// Crash reports and the console guard of the command-host run.
//
// Armed, the process writes a crash report when a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) reaches it, and when it exits without
// having been disarmed. Interrupt and close signals stand in for console
// events: SIGINT (type 0), SIGQUIT (type 1), SIGHUP (type 2, the terminal
// went) and SIGTERM (type 6, the system shuts down) are logged and set the
// close-requested flag the host polls, so the host shuts down cleanly and
// ends as it always does. With console exit allowed (also once disarmed),
// each of them ends the process at once, as it would without the guard.

#include <cstdint>

// The build number that names the report "Korvex-45607.dmp".
constexpr int kCrashReportBuildNumber = 45607;

void InstallCrashAndConsoleHandlers(bool exitAllowed = false);
// Returns once the guard has told every console event received so far.
void DisarmCrashHandlers();
bool WasConsoleCloseRequested();
bool AreCrashHandlersArmed();
// The console window's Close item: a terminal has no such item, so nothing
// is done.
void DisableConsoleCloseButton();

// Writes the crash report for a fatal signal (0: an exit nobody announced)
// and its fault address, once per process; later calls write nothing. Safe
// inside a signal handler. Returns 1, the answer that lets the process end.
int WriteCrashDump(int signalNumber, const void* faultAddress);
