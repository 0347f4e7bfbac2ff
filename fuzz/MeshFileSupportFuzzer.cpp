// Reads fuzzed bytes as a run of mesh-file fields: padded strings, face
// neighbour records and float runs, in an order the input chooses.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "platform/zun/render3d/MeshFileSupport.h"
#include "platform/zun/standard/Alloc.h"
#include "platform/zun/standard/MemoryFile.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

namespace {

// Unlike assert, the trap stays in when NDEBUG is defined, so a broken rule ends the process in
// every build.
void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The op count is taken from the end of the input and the op bytes from its front; an input that
  // runs short just gives fewer ops.
  const std::vector<uint8_t> ops = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32));
  const std::vector<uint8_t> body = input.ConsumeRemainingBytes<uint8_t>();
  Zun::MemoryFile file;
  file.Assign(body.data(), body.size());
  // Sized for the largest counts the ops can ask for: op % 64 is at most 63 records, and an op
  // byte is below 256 floats.
  std::vector<Zun::GeometryChunk::FaceNeighbors> faces(64);
  std::vector<float> floats(256);
  for (uint8_t op : ops) {
    const size_t before = file.Position();
    bool ok = false;
    switch (op % 5) {
      case 0: {
        Zun::String text;
        ok = Zun::MeshFileSupport::ReadPaddedString(file, text);
        Check(text.Length() <= Zun::MeshFileSupport::kMaxPaddedBytes);
        break;
      }
      case 1: {
        Zun::PString text;
        ok = Zun::MeshFileSupport::ReadPaddedString(file, text);
        break;
      }
      case 2: {
        char* text = Zun::MeshFileSupport::ReadPaddedString(file);
        ok = text != nullptr;
        // This overload hands its text to the caller, who gives it back through Zun::Alloc; after
        // a failed read the pointer passed here is null.
        Zun::Alloc::Delete(text);
        break;
      }
      case 3:
        // The same byte picks the case and the count: 63 reads 63 records, while 128 also lands
        // here (128 % 5 is 3) and asks for none.
        ok = Zun::MeshFileSupport::ReadFaceNeighbors(file, faces.data(), op % 64);
        break;
      default:
        ok = Zun::MeshFileSupport::ReadFloats(file, floats.data(), op);
        break;
    }
    Check(file.Position() <= file.Size());
    // A failed read is all or nothing: the position must be back where this op began, even if part
    // of the field was there.
    if (!ok) Check(file.Position() == before);
  }
  return 0;
}
