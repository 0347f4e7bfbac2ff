#include "script/compiler/CompilerMessageList.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/String.h"

namespace GSCompiler {

CompilerMessageList::~CompilerMessageList() { DestroyCompileFileQueue(*this); }

bool GrowMessageQueue(CompilerMessageList& list) {
  if (list.growStep == 0 || list.capacity > UINT32_MAX - list.growStep) return false;
  const uint32_t capacity = list.capacity + list.growStep;
  char** data = new (std::nothrow) char*[capacity];
  if (!data) return false;
  // Oldest first: from the read index to the end, then the wrapped part.
  uint32_t n = 0;
  for (uint32_t i = 0; i < list.count; ++i) data[n++] = list.data[(list.readIndex + i) % list.capacity];
  delete[] list.data;
  list.data = data;
  list.capacity = capacity;
  list.readIndex = 0;
  list.writeIndex = list.count;
  return true;
}

bool AddCompilerMessage(CompilerMessageList& list, const char* text) {
  if (!text) return false;
  // A message is one line wherever it goes (the build log, the output, a
  // validation's findings): a name read from a source, whatever bytes it
  // holds, is shown escaped, never as a line feed or a terminal's command.
  std::string escaped;
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) {
      escaped = EscapeControlCharacters(text);
      text = escaped.c_str();
      break;
    }
  }
  char* copy = list.arena.CopyString(text);
  if (!copy) return false;
  if (list.count == list.capacity && !GrowMessageQueue(list)) return false;
  list.data[list.writeIndex] = copy;
  list.writeIndex = (list.writeIndex + 1) % list.capacity;
  ++list.count;
  return true;
}

bool AddCompilerMessageFormat(CompilerMessageList* list, const char* format, ...) {
  if (!list) return false;
  Zun::String text;
  va_list args;
  va_start(args, format);
  text.FormatV(format, args);
  va_end(args);
  return AddCompilerMessage(*list, text.c_str());
}

void DropCompilerMessagesAfter(CompilerMessageList& list, uint32_t count) {
  while (list.count > count) {
    list.writeIndex = (list.writeIndex + list.capacity - 1) % list.capacity;
    --list.count;
  }
}

const char* TakeCompilerMessage(CompilerMessageList& list) {
  if (list.count == 0) return nullptr;
  const char* text = list.data[list.readIndex];
  list.readIndex = (list.readIndex + 1) % list.capacity;
  --list.count;
  return text;
}

void DestroyCompileFileQueue(CompilerMessageList& list) {
  delete[] list.data;
  list.data = nullptr;
  list.capacity = list.count = list.readIndex = list.writeIndex = 0;
  list.arena.Clear();
}

}  // namespace GSCompiler
