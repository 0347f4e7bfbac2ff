#pragma once
// A compiled library image read into plain tables, every index, count and
// offset checked against the file and the tables before anything uses it,
// and every frame and class layout checked to keep its records and block
// headers where the runtime looks for them. The linker works only from
// these tables and then has the code proven (GSLibraryVerifier.h), so a
// corrupt or hostile library is refused and never reaches the interpreter.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GSRuntime {

// Little-endian reader over a byte image. A read or seek that does not fit
// sets kReadPastEnd and leaves the position and the destination unchanged.
class GSImageReader {
 public:
  static constexpr uint32_t kReadPastEnd = 2;

  GSImageReader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  bool U32(uint32_t& value);
  bool I32(int32_t& value);
  bool Skip(size_t bytes);
  bool Seek(size_t position);
  // Points at the next `bytes` bytes and moves past them.
  bool Block(size_t bytes, const uint8_t*& at);
  size_t Position() const { return m_position; }
  size_t Size() const { return m_size; }
  uint32_t Errors() const { return m_errors; }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_position = 0;
  uint32_t m_errors = 0;
};

// The 20-byte header that registration reads; false on a short read or a
// wrong magic. The version word is not checked.
bool ReadLibraryHeader(const uint8_t* bytes, size_t size, uint32_t& idLow, uint32_t& idHigh);

inline constexpr uint32_t kFunctionNative = 2;
inline constexpr uint32_t kFunctionFinal = 8;
inline constexpr uint32_t kFunctionThread = 16;
inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
// A stack holds 1,024 slots; no frame may ask for more.
inline constexpr uint32_t kStackSlots = 1024;

struct ImageFunction {
  uint32_t name = 0;  // string index; for a native its full signature
  uint32_t returnType = 0;
  int32_t returnClass = -1;  // class-reference index or -1
  uint32_t flags = 0;
  int32_t tableSlot = 0;
  int32_t stackAdvance = 0;
  int32_t localsOffset = 0;
  int32_t frameOffset = 0;
  int32_t slotsNeeded = 0;
  uint32_t paramSlots = 0;
  std::vector<uint32_t> referenceSlots;
  size_t codeStart = 0;  // offset of the code in the image
  uint32_t codeLength = 0;
  bool hasLineTable = false;
  std::vector<uint32_t> lines;  // pairs {code offset, line}
};

struct ImageBase {
  uint32_t classReference = 0;
  uint32_t memberOffset = 0;  // words from the start of the member data
  uint32_t direct = 0;
};

struct ImageLayoutEntry {
  uint32_t kind = 0;
  uint32_t slot = 0;
  int32_t value = 0;
};

struct ImageTableEntry {
  uint32_t functionReference = 0;
  uint32_t memberOffset = 0;
};

// A member entry; `type` is the compiler's type code (4 string, 5 object,
// 6 and up arrays), `classReference` the class of an object or -1.
struct ImageMember {
  uint32_t type = 0;
  int32_t classReference = -1;
  int32_t slot = 0;
};

struct ImageClass {
  uint32_t name = 0;
  uint32_t flags = 0;
  std::vector<ImageBase> bases;  // every ancestor, not only direct ones
  std::vector<ImageFunction> functions;  // the last one is the class initialiser
  uint32_t memberCount = 0;
  std::vector<ImageMember> members;
  std::vector<ImageTableEntry> functionTable;
  uint32_t instanceWords = 0;
  std::vector<ImageLayoutEntry> layout;
  std::vector<uint32_t> referenceMembers;
};

struct ImageDependency {
  uint32_t idLow = 0;
  uint32_t idHigh = 0;
};

struct ImageClassReference {
  uint32_t dependency = 0;
  uint32_t name = 0;
};

struct ImageFunctionReference {
  uint32_t classReference = 0;
  uint32_t name = 0;
  int32_t tableSlot = -1;
};

struct LibraryImage {
  std::vector<uint8_t> bytes;  // owned: code offsets point into it
  uint32_t version = 0;
  uint32_t idLow = 0;
  uint32_t idHigh = 0;
  std::string name;
  std::vector<ImageDependency> dependencies;
  std::vector<std::string> strings;
  std::vector<ImageClassReference> classReferences;
  std::vector<ImageFunctionReference> functionReferences;
  std::vector<ImageClass> classes;
  // The class whose record was refused, when the fault lies inside one.
  std::string refusedClass;

  const uint8_t* Code(const ImageFunction& f) const { return bytes.data() + f.codeStart; }
};

// Reads and checks a whole library image. 0 on success; -1 when the image is
// truncated, out of order or refers outside itself, with `problem` telling
// what was wrong (`image` is then unusable).
int LoadLibraryImage(std::vector<uint8_t> bytes, LibraryImage& image, std::string& problem);

}  // namespace GSRuntime
