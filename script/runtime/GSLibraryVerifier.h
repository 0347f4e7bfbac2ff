#pragma once
// Proves, before a linked library's code may run, what the interpreter
// takes for granted: every instruction finds the operands it pops, no
// operand reaches below its frame or past the room the frame asked for,
// every join point is reached with one stack depth, and no plain value is
// ever taken for a reference (or a reference for a plain value).
//
// It walks each function's code with an abstract state: the kind of every
// operand slot and local (int, float, a constant that may be either, null,
// a reference with its class and array element kind when known, or a
// conflict that nothing may use), and for a reference whether the slot
// holds its count, so that nothing is released, counted or followed that
// the code does not own. Call shapes, member words and parameter kinds come
// from the linked classes, so it runs at the end of linking; it also checks
// that a class agrees word for word with the blocks of its bases and that an
// override keeps the shape of what it replaces.

#include <cstdint>
#include <string>
#include <vector>

namespace GSRuntime {

class GSLibrary;

// True when every function of the library passes; else false with
// `problem` naming the function, the code offset and what was wrong.
bool VerifyLibraryCode(GSLibrary& library, std::string& problem);

struct GSFunction;
// Whether a call verified against `expected` may enter `callee`: the same
// parameter slots with references in the same ones, and the same kind of
// result.
bool SameCallShape(const GSFunction& expected, const GSFunction& callee);

// What a frame of `function` that stops before the instruction at `at` holds
// counts of beyond its reference locals and `me`: the operand slots (from
// the first above its frame record) and the other locals (temporaries the
// code parked a counted reference in) that do on every path there. False,
// with both empty, when that cannot be known (no code, or no instruction
// starts at `at`).
bool CountedSlotsAt(const GSFunction& function, uint32_t at, std::vector<uint32_t>& operands,
                    std::vector<uint32_t>& temporaries);

}  // namespace GSRuntime
