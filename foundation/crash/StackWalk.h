#pragma once

// Stack walks of the calling thread, with symbol names: a library's from
// its dynamic symbol table, the program's own from its file's symbol table.
// Source files and lines are not known: they stay "<unknown>" and -1.

#include <cstdint>

#include "platform/zun/standard/String.h"

struct StackFrameList {
  static constexpr uint16_t kMaxFrames = 64;
  uint16_t count = 0;
  uint64_t addresses[kMaxFrames];
};

struct StackFrameRecord {
  Zun::String module;
  Zun::String function;
  Zun::String file = "<unknown>";
  int32_t line = -1;
};

// The return addresses of the calling thread, starting at the caller of
// WalkStack, at most max (and at most 64).
void WalkStack(StackFrameList& frames, uint32_t max = StackFrameList::kMaxFrames);
// Module and function of one address (the function demangled); false when
// no module holds it, leaving the record's defaults.
bool ResolveFrame(uint64_t address, StackFrameRecord& record);
// records has room for frames.count entries.
void ResolveFrames(const StackFrameList& frames, StackFrameRecord* records);
// Prints through the log output, as one block under the log lock:
// "callstack: " with the addresses, then "  module function [file:line]" per
// frame.
void LogCallStack();
