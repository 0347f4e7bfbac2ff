#pragma once
// The compiler's message list: every message text is copied into an arena of
// 2,048-byte frames, and the pointers wait in a ring, taken out in the order
// they were raised. A compile may run without a list (null): its messages are
// dropped but its errors are still counted.

#include <cstdint>

#include "foundation/containers/FrameMemory.h"

namespace GSCompiler {

struct CompilerMessageList {
  static constexpr uint32_t kGrowStep = 128;

  CompilerMessageList() = default;
  ~CompilerMessageList();
  CompilerMessageList(const CompilerMessageList&) = delete;
  CompilerMessageList& operator=(const CompilerMessageList&) = delete;

  Utils::FrameMemory arena;
  // The ring of message pointers.
  char** data = nullptr;
  uint32_t capacity = 0;
  uint32_t growStep = kGrowStep;
  uint32_t count = 0;
  uint32_t readIndex = 0;
  uint32_t writeIndex = 0;
};

// Copies text (with its NUL) into the arena and queues it. False, message
// lost, when the arena or the ring cannot get memory (or text is null).
bool AddCompilerMessage(CompilerMessageList& list, const char* text);
// The formatted text ("C" locale) queued in a list that may be null.
bool AddCompilerMessageFormat(CompilerMessageList* list, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Takes back the newest messages until count are left queued.
void DropCompilerMessagesAfter(CompilerMessageList& list, uint32_t count);
// Makes room for grow step more pointers; the ring is unrolled so that the
// oldest message sits at index 0.
bool GrowMessageQueue(CompilerMessageList& list);
// The oldest message, taken out of the ring; null when none is left. The text
// stays valid until the list is destroyed.
const char* TakeCompilerMessage(CompilerMessageList& list);
// Frees the ring, then the arena. The list takes no further messages.
void DestroyCompileFileQueue(CompilerMessageList& list);

}  // namespace GSCompiler
