#pragma once

#include "platform/zun/standard/FilePath.h"
#include "tool/StartupContext.h"

class ResultsLog;

// The whole run of the program: help, start-up, one command or a batch file,
// shut-down, and the end of the process with the command's result. Returns
// only on the paths that end without running a command (help, no command
// word, failed start-up, missing batch file).
int KorvexUtilMain(int argc, char** argv);

// Runs the command under the guard: an exception or a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) that escapes it ends the process at once
// with -100 (status 156), printing no log and running no shut-down.
int RunCommandGuarded(ResultsLog& log, StartupContext& context, int argc, char** argv);

// The batch file named (as typed after "@"): the name as it stands, taken
// from the program's folder when relative, else, for a relative name, the
// same name in the folder the user started the program from. False when
// neither exists.
bool FindBatchFile(const char* name, Zun::FilePath& path);

// Runs the batch file at path (name is how the user gave it), one command
// per line, each with its own results log, printed and followed by an empty
// line. -1 when any line failed or the file cannot be read, else 0. argv0
// goes before every line's arguments.
int RunBatchFile(const Zun::FilePath& path, const char* name, StartupContext& context, char* argv0);

// The script runtime's log sink: one "ScriptLog> " line through the program
// log, the text cut at 16,383 bytes.
void ScriptLogCallback(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What RunCommandGuarded runs (null: DispatchCommand); returns the one
// replaced. Test programs use it to run commands that fail on purpose.
using GuardedCommand = int (*)(ResultsLog& log, StartupContext& context, int argc, char** argv);
GuardedCommand SetGuardedCommandForTesting(GuardedCommand command);
