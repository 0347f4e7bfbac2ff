#pragma once
// The code generator's output: per class of the main file its compiled
// functions and its member initialiser code, and the string table that code
// and library writer share. The library writer (GSLibraryWriter.h) turns it
// into the bytes of a compiled library.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace GSCompiler {

class GSCompileContext;
class GSClassSymbol;
class GSFunctionSymbol;

struct GSLineInfo {
  uint32_t offset;
  uint32_t line;
};

// One code block with its stack-depth model.
struct GSCodeBuffer {
  std::vector<uint8_t> bytes;
  int32_t depth = 0;
  int32_t maxDepth = 0;
};

struct GSCFunction {
  GSFunctionSymbol* symbol = nullptr;
  GSCodeBuffer code;
  std::vector<GSLineInfo> lines;
  // Frame slots of the parameters and locals that hold references.
  std::vector<uint32_t> referenceSlots;
  int32_t parameterSlots = 1;  // me and the parameters
  int32_t locals = 0;
  // Frame slots taken by temporaries: the highest index handed out + 1.
  int32_t temporaries = 0;
};

struct GSCClass {
  GSClassSymbol* symbol = nullptr;
  std::vector<std::unique_ptr<GSCFunction>> functions;
  GSCodeBuffer initialiser;
  int32_t initialiserTemporaries = 0;
  // Member slots that hold references, released with the instance.
  std::vector<uint32_t> referenceMembers;
};

// Strings get dense indices in first-request order.
class GSStringTable {
 public:
  uint32_t Index(std::string_view text);
  const std::vector<std::string>& Strings() const { return m_strings; }
  void Clear();

 private:
  // Open addressing over the strings' indices, kept at most half full: a
  // string already known costs a hash and a compare, a new one its one copy.
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;  // the string's index + 1; 0 for an empty slot
  };
  void Grow();

  std::vector<std::string> m_strings;
  std::vector<Slot> m_slots;
};

struct GSGeneratedCode {
  std::vector<std::unique_ptr<GSCClass>> classes;
  GSStringTable strings;
};

// Generates the code of every class of the compile's main file into
// compile.code. Reports through the main file's context; false at the first
// construct that fails.
bool GenerateCode(GSCompileContext& compile);

}  // namespace GSCompiler
