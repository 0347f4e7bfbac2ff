#pragma once
// A linked library: its classes and functions built from a checked image,
// and its references to classes and functions of other libraries resolved.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "script/runtime/GSLibraryImage.h"

namespace GSRuntime {

class GSClass;
class GSLibrary;
class GSMachine;
class GSNativeFunction;

// Each function starts a cache line of its own, so that what a call reads
// of its callee (the frame shape, the run copy, the expected callees) does
// not depend on where the function's neighbours in its class end: a
// function 8 bytes shorter made calls through a base reference a tenth
// slower on the same instructions.
struct alignas(64) GSFunction {
  GSClass* cls = nullptr;
  GSLibrary* library = nullptr;
  const char* name = "";  // for a native its full signature
  const ImageFunction* record = nullptr;
  GSNativeFunction* native = nullptr;  // natives only; null when unbound
  const GSFunction* overridden = nullptr;
  uint32_t overriddenOffset = 0;  // member offset of the overridden function's block

  bool IsNative() const { return record->flags & kFunctionNative; }
  const uint8_t* Code() const;  // defined below GSLibrary
  // The copy of the code the interpreter runs (see GSFusedCode.h): the same
  // length and offsets as Code(), which stays the library's own bytes. Made
  // when the function first runs (a copy already there is taken as it is).
  mutable std::vector<uint8_t> runCode;
  const uint8_t* RunCode() const { return frame.run ? frame.run : MakeRunCode(); }
  const uint8_t* MakeRunCode() const;
  // What a script call reads of its callee, together: the run copy and the
  // frame's shape from the record, made with the run copy (`run` is null
  // until then). A frame fits above a caller's top slot index t when
  // t - fitLow, taken unsigned, is at most fitSpan: its record and locals
  // start at or above index 0, and its slots, record and new top stay
  // inside the stack, as GSStack::EnterFrame checks them. No index t (at
  // least -1) fits the defaults, nor a function without script code.
  struct Frame {
    const uint8_t* run = nullptr;
    int32_t frameOffset = 0;
    int32_t localsOffset = 0;
    int32_t stackAdvance = 0;
    int32_t fitLow = -2;
    uint32_t fitSpan = 0;
    // The flags of its frame record that the function itself gives:
    // GSStack::kFrameNoReferenceLocals when it has no reference local.
    uint64_t link = 0;
  };
  mutable Frame frame;
  // The shape of a frame of a function of that record, `run` left null.
  static Frame ShapeOf(const ImageFunction& record);
  // Rewrites the calls of the run copy whose object the code just pushed
  // (GSFusedCode.h: FindCallObjects).
  void TranslateCalls() const;
  // The source line of a code offset: the line of the last pair at or
  // below it, the first pair's line below every pair, -1 without a table.
  int32_t LineOf(uint32_t codeOffset) const;
  // For each call instruction of the code (by offset), the function whose
  // shape the verifier checked the call against: the callee a reference
  // reaches at run time must have that shape. Filled when the library links.
  mutable std::vector<const GSFunction*> expectedCallees;
};

struct GSFunctionReference {
  GSClass* cls = nullptr;
  const char* name = "";
  int32_t tableSlot = -1;
  GSFunction* function = nullptr;
};

struct GSFunctionTableEntry {
  GSFunctionReference* reference = nullptr;
  uint32_t referenceIndex = 0;
  uint32_t memberOffset = 0;  // words; 0 for the class's own functions
};

class GSClass {
 public:
  GSLibrary* library = nullptr;
  const ImageClass* record = nullptr;
  const char* name = "";
  std::vector<GSFunction> functions;  // the last one is the class initialiser
  std::vector<GSFunctionTableEntry> functionTable;
  // What each word of an instance holds (kWordPlain, kWordReference,
  // kWordHeader), made when the class links.
  enum : uint8_t { kWordPlain, kWordReference, kWordHeader };
  std::vector<uint8_t> words;

  // Own name or the name of any listed ancestor (the base list holds all).
  bool IsDerivedFrom(const char* className) const;
  // Index of the function of this name, or -1 (searched from the first).
  int FindFunction(const char* functionName) const;
  // Searches this class, then each base-list entry in order.
  bool FindFunctionInClassOrBases(const char* functionName, const GSClass*& foundIn, uint32_t& baseOffset,
                                  int& index) const;
  // Index in the base list (searched from the last), or -1.
  int BaseIndex(const GSClass* base) const;
  // Class of base-list entry i (null until linked).
  const GSClass* Base(size_t i) const;
  const GSFunction* Initialiser() const { return functions.empty() ? nullptr : &functions.back(); }
  // Fills `words` from the layout of the class and its linked bases.
  void LayWords();
};

struct GSDependency {
  GSLibrary* library = nullptr;
  uint32_t idLow = 0;
  uint32_t idHigh = 0;
};

struct GSClassReference {
  GSLibrary* library = nullptr;
  const char* name = "";
  GSClass* cls = nullptr;
};

// Bumped whenever a library is made or goes, so that anything remembered
// about linked classes and functions is known stale without a hunt for it.
extern uint64_t g_libraryGeneration;
// Bumps it, and turns every call on `me` that the run copies take directly
// (GSFusedCode.h: kCallMine) back into one that finds its callee at each
// call, since a class the change brings may replace that callee: the calls
// themselves then test nothing.
void LibrariesChanged();

class GSLibrary {
 public:
  explicit GSLibrary(GSMachine& machine) : m_machine(machine) { LibrariesChanged(); }
  ~GSLibrary() { LibrariesChanged(); }
  GSLibrary(const GSLibrary&) = delete;
  GSLibrary& operator=(const GSLibrary&) = delete;

  // Builds and links the library from a whole file. 0 on success; -1 for a
  // bad or truncated image, -2 when a dependency cannot be loaded, -3 for
  // an unresolved class or function. Messages go to the script log.
  int Link(std::vector<uint8_t> bytes);

  // Searches the classes from the last to the first.
  GSClass* FindClass(const char* className);

  const std::string& Name() const { return m_image.name; }
  uint32_t IdLow() const { return m_image.idLow; }
  uint32_t IdHigh() const { return m_image.idHigh; }
  uint32_t Version() const { return m_image.version; }
  const LibraryImage& Image() const { return m_image; }
  GSMachine& Machine() const { return m_machine; }
  const char* String(uint32_t index) const { return m_image.strings[index].c_str(); }
  const Zun::PString& InternedString(uint32_t index) const { return m_interned[index]; }
  std::vector<GSDependency>& Dependencies() { return m_dependencies; }
  std::vector<GSClassReference>& ClassReferences() { return m_classReferences; }
  std::vector<GSFunctionReference>& FunctionReferences() { return m_functionReferences; }
  std::vector<std::unique_ptr<GSClass>>& Classes() { return m_classes; }
  // Why the image was refused, when it was.
  const std::string& Problem() const { return m_problem; }

 private:
  void BuildClasses();
  bool ResolveClassLinks(GSClass& c);

  GSMachine& m_machine;
  LibraryImage m_image;
  std::string m_problem;
  std::vector<Zun::PString> m_interned;
  std::vector<GSDependency> m_dependencies;
  std::vector<GSClassReference> m_classReferences;
  std::vector<GSFunctionReference> m_functionReferences;
  std::vector<std::unique_ptr<GSClass>> m_classes;
};

inline const uint8_t* GSFunction::Code() const { return library->Image().Code(*record); }

}  // namespace GSRuntime
