#pragma once

#include <cstdint>

#include "tool/StartupContext.h"

class ResultsLog;
struct CommandArgs;

// The invalid-argument message (it ends with a line feed).
extern const char* const kInvalidArgumentMessage;

// What the dispatcher checks before a back end runs.
enum CommandFlags : uint32_t {
  kCommandNeedsA1 = 1u << 0,      // a missing first argument posts the entry's message
  kCommandKUID = 1u << 1,         // the first argument is a KUID (strict)
  kCommandFourArguments = 1u << 2,  // the word matches only with argc of 4 or more
  kCommandOneArgument = 1u << 3,  // arguments past the first are warned of as ignored
};

struct CommandEntry {
  const char* name;
  int (*run)(CommandArgs& args);
  uint32_t flags;
  const char* missing;  // the missing-argument message, or null
  // What is left undone, or not known to be done, when a request of the
  // command got no answer from the daemon: the end of the command's one
  // line saying so. Null for the words that have no such line: those that
  // never ask the daemon, and those whose business the daemon going away is.
  const char* unanswered;
};

// The line a command word says when a signal ends it before its work has
// begun (in start-up, or while its arguments are checked), null for a word
// that says none: the back end sets its own words once it starts working.
const char* InterruptedBeforeWork(const char* word);

// Every command word in the order it is matched.
const CommandEntry* CommandTable(int& count);

// Runs one command: argv[1] is the command word (any case), argv[0] the
// program. Messages go to log; returns the command's result (0 success).
int DispatchCommand(ResultsLog& log, StartupContext& context, int argc, char** argv);
