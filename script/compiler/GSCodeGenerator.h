#pragma once
// The code generator's output: per class of the main file its compiled
// functions and its member initialiser code, and the string table that code
// and library writer share. The library writer (GSLibraryWriter.h) turns it
// into the bytes of a compiled library.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/containers/FrameMemory.h"

namespace GSCompiler {

class GSCompileContext;
class GSClassSymbol;
class GSFunctionSymbol;

struct GSLineInfo {
  uint32_t offset;
  uint32_t line;
};

// Code bytes as the generator appends them: an instruction's bytes go in
// with one look at the room left, not one for every byte (a byte stored
// through a vector's own pointer makes it read its end again).
class GSCodeBytes {
 public:
  GSCodeBytes() = default;
  ~GSCodeBytes() { std::free(m_data); }
  GSCodeBytes(const GSCodeBytes&) = delete;
  GSCodeBytes& operator=(const GSCodeBytes&) = delete;

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  uint8_t& operator[](size_t i) { return m_data[i]; }
  const uint8_t& operator[](size_t i) const { return m_data[i]; }
  void clear() { m_size = 0; }
  // Where the next `count` bytes go, the size moved past them; they are to
  // be written at once. Throws std::bad_alloc when no room can be had.
  uint8_t* Extend(size_t count) {
    if (m_capacity - m_size < count) Grow(count);
    uint8_t* at = m_data + m_size;
    m_size += count;
    return at;
  }

 private:
  void Grow(size_t count);

  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// One code block with its stack-depth model.
struct GSCodeBuffer {
  GSCodeBytes bytes;
  int32_t depth = 0;
  int32_t maxDepth = 0;
};

// Records kept in the generated code's arena (GSGeneratedCode::arena),
// which they live as long as.
template <typename T>
class GSArenaRun {
 public:
  GSArenaRun() = default;
  GSArenaRun(const T* data, size_t size) : m_data(data), m_size(size) {}
  const T* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const T* begin() const { return m_data; }
  const T* end() const { return m_data + m_size; }
  const T& operator[](size_t i) const { return m_data[i]; }

 private:
  const T* m_data = nullptr;
  size_t m_size = 0;
};

// A function's code once made, with its stack-depth model.
struct GSFunctionCode {
  GSArenaRun<uint8_t> bytes;
  int32_t depth = 0;
  int32_t maxDepth = 0;
};

struct GSCFunction {
  GSFunctionSymbol* symbol = nullptr;
  GSFunctionCode code;
  GSArenaRun<GSLineInfo> lines;
  // Frame slots of the parameters and locals that hold references.
  std::vector<uint32_t> referenceSlots;
  int32_t parameterSlots = 1;  // me and the parameters
  int32_t locals = 0;
  // Frame slots taken by temporaries: the highest index handed out + 1.
  int32_t temporaries = 0;
};

struct GSCClass {
  GSClassSymbol* symbol = nullptr;
  // By value: a large class has thousands, each of which was a heap block
  // of its own.
  std::vector<GSCFunction> functions;
  GSCodeBuffer initialiser;
  int32_t initialiserTemporaries = 0;
  // Member slots that hold references, released with the instance.
  std::vector<uint32_t> referenceMembers;
};

// Strings get dense indices in first-request order.
class GSStringTable {
 public:
  uint32_t Index(std::string_view text);
  // The strings by index, each followed by a NUL in memory.
  const std::vector<std::string_view>& Strings() const { return m_strings; }
  void Clear();

 private:
  // Open addressing over the strings' indices, kept at most half full: a
  // string already known costs a hash and a compare, a new one its one copy.
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;  // the string's index + 1; 0 for an empty slot
  };
  void Grow();

  std::vector<std::string_view> m_strings;
  std::vector<Slot> m_slots;
  // The strings' texts: a library names every function it calls by its
  // signature, thousands of texts too long for a string of their own. The
  // frames start small, since most compiles name a few.
  static constexpr uint32_t kTextFrame = 65536;
  static constexpr uint32_t kFirstTextFrame = 1024;
  Utils::FrameMemory m_texts{kTextFrame, kFirstTextFrame};
};

struct GSGeneratedCode {
  std::vector<std::unique_ptr<GSCClass>> classes;
  GSStringTable strings;
  // The functions' code and line tables: copied here once each function is
  // made, instead of into two heap blocks of its own. The frames grow from
  // a small first one, as the string table's do.
  Utils::FrameMemory arena{65536, 1024};
};

class GSSymbolTable;
struct GSNode;
class GSParseContext;

// Generates the code of the compile's main file into compile.code a member
// at a time, right after each is checked, in the order and with the bytes
// GenerateCode gives the whole tree. A false step means this way cannot
// give those bytes or messages (a construct failed, a prototype was never
// defined, or the code named a class or function no check had named yet):
// the compile must then be done whole; what was generated is to be dropped.
class GSMemberGenerator {
 public:
  GSMemberGenerator(GSCompileContext& compile, GSParseContext& file);
  ~GSMemberGenerator();
  GSMemberGenerator(const GSMemberGenerator&) = delete;
  GSMemberGenerator& operator=(const GSMemberGenerator&) = delete;

  // A checked class declaration (its symbol in link[0]).
  bool ClassStart(GSNode* declaration);
  bool Member(GSNode* member);
  bool ClassEnd();

 private:
  struct Parts;
  GSSymbolTable& m_table;
  std::unique_ptr<Parts> m_parts;
};

// Generates the code of every class of the compile's main file into
// compile.code. Reports through the main file's context; false at the first
// construct that fails.
bool GenerateCode(GSCompileContext& compile);

}  // namespace GSCompiler
