// Reads fuzzed bytes as soup text, then writes and reads the result back
// three times. The first passes may change a value's form (a float printed
// without a "." comes back as an integer, a number too long for a token as
// text), but after that the text must stay the same byte for byte.

#include <cstdint>
#include <string>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"

namespace {

std::string Write(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteConfigText(buffer, soup);
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(b->Data()), b->DataLength());
}

std::string ReadAndWrite(const std::string& text) {
  TDBTagHandle soup;
  ReadConfigText(soup, text.data(), text.size(), false);
  return Write(soup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Through a stream as callers use it, also for the stream's own positions.
  TBuffer input;
  input.WriteBytes(data, static_cast<uint32_t>(size));
  input.Rewind();
  TDBTagHandle soup;
  ReadConfigText(soup, input, false);
  if (input.Tell() > size) __builtin_trap();

  const std::string first = Write(soup);
  const std::string second = ReadAndWrite(first);
  const std::string third = ReadAndWrite(second);
  if (third != second) __builtin_trap();
  return 0;
}
