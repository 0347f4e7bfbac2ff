// Reads fuzzed bytes through every stream reader, in an order the input
// chooses, with sized-block windows nested inside each other.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/containers/KUID.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TSubFile.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace {

// Limits the nesting, as a read in the innermost window may have to pass through each stream
// beneath it.
constexpr size_t kMaxWindows = 8;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const size_t opCount = input.ConsumeIntegralInRange<size_t>(0, 64);
  // Each op is five bytes, a selector and a four-byte argument, so 64 ops take at most 320. If the
  // input runs short, the loop below ignores an incomplete last op.
  std::vector<uint8_t> ops = input.ConsumeBytes<uint8_t>(opCount * 5);
  const std::vector<uint8_t> body = input.ConsumeRemainingBytes<uint8_t>();

  TBuffer buffer;
  if (!body.empty()) buffer.WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
  buffer.Rewind();

  // Innermost window last. Each window keeps a pointer to the stream beneath it; being held by
  // unique_ptr, the windows stay in place when the vector grows. windowEnds runs in step, holding
  // each window's end as a position in its parent.
  std::vector<std::unique_ptr<TSubFile>> windows;
  std::vector<uint32_t> windowEnds;
  std::vector<uint8_t> scratch(20000);

  for (size_t i = 0; i + 5 <= ops.size(); i += 5) {
    TStream& s = windows.empty() ? static_cast<TStream&>(buffer) : *windows.back();
    // Lowest byte first: argument bytes 01 02 00 00 give 1 + 2 * 256 = 513.
    const uint32_t arg = static_cast<uint32_t>(ops[i + 1]) | static_cast<uint32_t>(ops[i + 2]) << 8 |
                         static_cast<uint32_t>(ops[i + 3]) << 16 | static_cast<uint32_t>(ops[i + 4]) << 24;
    switch (ops[i] % 16) {
      case 0: {
        uint8_t v;
        s.ReadU8(v, 1);
        break;
      }
      case 1: {
        uint32_t v;
        s.ReadU32(v, 1);
        break;
      }
      case 2: {
        bool v;
        s.ReadBool(v, true);
        break;
      }
      case 3: {
        uint64_t v;
        s.ReadInt64(v, 1);
        break;
      }
      case 4: {
        float v;
        s.ReadF32(v, 1.0f);
        break;
      }
      case 5: {
        Zun::String text;
        s.ReadString(text);
        // The limit must hold whatever length the bytes state.
        Check(text.Length() <= TStream::kMaxStringBytes);
        break;
      }
      case 6: {
        Zun::PString text;
        s.ReadPString(text);
        Check(text.Length() <= TStream::kMaxStringBytes);
        break;
      }
      case 7: {
        KUID k;
        s.ReadKUID(k);
        Check(k.version >= 0 && k.version <= 127);
        break;
      }
      case 8: {
        uint32_t values[16];
        // The remainder is 0 to 16, so both an empty read and one that exactly fills the array
        // occur.
        s.ReadU32Array(values, static_cast<int32_t>(arg % 17));
        break;
      }
      case 9: {
        const uint32_t n = arg % static_cast<uint32_t>(scratch.size());
        Check(s.ReadBytes(scratch.data(), n) <= n);
        break;
      }
      case 10:
        // Reaches up to 63 bytes past the body: with 100 bytes, targets run from 0 to 163.
        s.MoveTo(arg % (static_cast<uint32_t>(body.size()) + 64));
        break;
      case 11:
        s.Skip(arg % 100000);
        break;
      case 12: {
        // Asking for the length must not move the position, even if a stream has to seek to find
        // it.
        const uint32_t before = s.Tell();
        s.Length();
        Check(s.Tell() == before);
        break;
      }
      case 13: {
        if (windows.size() >= kMaxWindows) break;
        uint32_t start = 0, end = 0;
        // Start and end are positions in s, the stream the block header was read from. An empty
        // block, with start equal to end, is allowed.
        if (ReadSizedBlockWindow(s, s.Length(), start, end)) {
          Check(start <= end);
          // The constructor takes the end before the start; both are plain integers, so a swap
          // would compile unnoticed.
          windows.push_back(std::make_unique<TSubFile>(&s, end, start));
          windowEnds.push_back(end);
        }
        break;
      }
      case 14:
        if (!windows.empty()) {
          // The window goes first, so that back() then names its parent, while windowEnds still
          // holds the closed window's end. The parent moves there however much of the block was
          // read, and only then is the end dropped.
          windows.pop_back();
          TStream& parent = windows.empty() ? static_cast<TStream&>(buffer) : *windows.back();
          parent.MoveTo(windowEnds.back());
          windowEnds.pop_back();
        }
        break;
      default:
        s.AtEnd();
        s.Rewind();
        break;
    }
    // The stream is picked afresh because the op may have opened or closed a window; after a
    // close, s refers to a destroyed one.
    const uint32_t error = (windows.empty() ? static_cast<TStream&>(buffer) : *windows.back()).Error();
    Check(error == TStream::kErrorNone || error == TStream::kErrorIO || error == TStream::kErrorString ||
          error == TStream::kErrorShortRead);
  }
  return 0;
}
