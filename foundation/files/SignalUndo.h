#pragma once
// File changes that must not outlive a process ended by a signal. While a
// task keeps a file under a passing name (a texture description under its
// conversion name, a texture being written under a save name), a SIGINT,
// SIGTERM, SIGHUP or SIGQUIT that ends the process would strand it there.
// Such a change is made through SignalUndo, which records how to undo it;
// a signal that ends the process first undoes every change still recorded.
//
// The signal handler only wakes a watcher thread. The undo runs there, under
// the lock the changes are made and settled under, so it never meets one
// half made; it keeps the lock, so no change starts after it, and then ends
// the process as the signal would have. The handlers are installed on first
// use, and only for signals that would end the process unhandled: a signal
// that is ignored stays ignored, and one another part handles is left to it
// (the console guard of CrashHandlers undoes the changes before it ends the
// process).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace SignalUndo {

// How to undo one change: the file now at current goes back to original; an
// empty original removes current. OS paths.
struct Change {
  std::string current;
  std::string original;
};

// Runs change under the lock; when it returns true, records the undo it
// filled in. Returns the record's id, 0 when change failed (nothing is
// recorded then).
uint64_t Make(const std::function<bool(Change&)>& change);

// Runs settle under the lock (the step that makes the change whole or takes
// it back) and forgets record id (0: none). Returns what settle returned.
bool Settle(uint64_t id, const std::function<bool()>& settle);

// The line the process says should a signal end it now ("" for none): what
// the interruption leaves, written once every change is undone. Words that
// are not empty install the handlers as Make does.
void SetLastWords(const std::string& words);
// The last words set now, to put back after words of a step of one's own.
std::string GetLastWords();

// Last words for as long as it lives, none after it: for a command that
// says what its interruption leaves.
class ScopedLastWords {
 public:
  explicit ScopedLastWords(const std::string& words) { SetLastWords(words); }
  ~ScopedLastWords() { SetLastWords(std::string()); }
  ScopedLastWords(const ScopedLastWords&) = delete;
  ScopedLastWords& operator=(const ScopedLastWords&) = delete;
};

// Undoes every recorded change now, says the last words, and holds the lock
// for good: for the moment before the process ends by a signal.
void RunBeforeEnd();

// RunBeforeEnd, then ends the process the way the signal would have without
// a handler.
[[noreturn]] void UndoAndEndBySignal(int signalNumber);

// Changes recorded and not settled.
size_t Pending();

}  // namespace SignalUndo
