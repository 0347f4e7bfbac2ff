#pragma once

#include "tool/StartupContext.h"

class ResultsLog;

// The invalid-argument message (it ends with a line feed).
extern const char* const kInvalidArgumentMessage;

// Runs one command: argv[1] is the command word (any case), argv[0] the
// program. Messages go to log; returns the command's result (0 success).
// Only "version" and "echo" are carried out in this build; every other word
// is an invalid argument.
int DispatchCommand(ResultsLog& log, StartupContext& context, int argc, char** argv);
