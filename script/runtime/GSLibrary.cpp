#include "script/runtime/GSLibrary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "script/runtime/GSFusedCode.h"
#include "script/runtime/GSLibraryVerifier.h"
#include "script/runtime/GSMachine.h"
#include "script/runtime/GSScriptLog.h"
#include "script/runtime/GSStack.h"

namespace GSRuntime {

uint64_t g_libraryGeneration = 0;

namespace {
// The functions whose run copies hold a kCallMine, each with its offsets.
// A library's functions go only with the library, whose coming and going
// empties the list first.
struct MineCalls {
  const GSFunction* function;
  std::vector<uint32_t> at;
};
std::vector<MineCalls> g_mineCalls;
}  // namespace

void LibrariesChanged() {
  ++g_libraryGeneration;
  for (const MineCalls& m : g_mineCalls)
    for (const uint32_t at : m.at)
      if (at < m.function->runCode.size() && m.function->runCode[at] == Fused::kCallMine)
        m.function->runCode[at] = Fused::kCallBorrowed;
  g_mineCalls.clear();
}


namespace {

// Word 1 of the class's own block in a new instance: the part of the
// function table the layout points it at.
// Word 1 of the block at `offset` in a new instance of the class: the part
// of the function table the layout points it at.
uint32_t TablePart(const GSClass& cls, uint32_t offset = 0) {
  uint32_t part = 0;
  for (const ImageLayoutEntry& e : cls.record->layout)
    if (uint64_t(e.slot) == uint64_t(offset) + 1) part = static_cast<uint32_t>(e.value);
  return part;
}

// Whether every loaded class whose instances hold a block of `cls` reaches
// `callee` through entry `slot` of that block's part of its function table,
// with the block itself as the callee's `me`.
bool OnlyTarget(const GSClass& cls, uint16_t slot, const GSFunction& callee) {
  const std::vector<GSLibrary*>& loaded = cls.library->Machine().Libraries();
  // Classes are known only among the machine's loaded libraries.
  if (std::find(loaded.begin(), loaded.end(), cls.library) == loaded.end()) return false;
  for (GSLibrary* library : loaded)
    for (const auto& c : library->Classes()) {
      std::vector<uint32_t> offsets;
      if (c.get() == &cls) offsets.push_back(0);
      for (size_t i = 0; i < c->record->bases.size(); ++i)
        if (c->Base(i) == &cls) offsets.push_back(c->record->bases[i].memberOffset);
      for (const uint32_t offset : offsets) {
        const uint64_t index = uint64_t(TablePart(*c, offset)) + slot;
        if (index >= c->functionTable.size()) return false;
        const GSFunctionTableEntry& entry = c->functionTable[index];
        if (!entry.reference || entry.reference->function != &callee || entry.memberOffset != offset) return false;
      }
    }
  return true;
}

}  // namespace

GSFunction::Frame GSFunction::ShapeOf(const ImageFunction& f) {
  Frame shape;
  shape.frameOffset = f.frameOffset;
  shape.localsOffset = f.localsOffset;
  shape.stackAdvance = f.stackAdvance;
  // The bounds of GSStack::EnterFrame on the caller's top t: t + localsOffset
  // and t + frameOffset at least 0; t + slotsNeeded at most the capacity,
  // and t + the farthest slot the frame reaches below it.
  const int64_t low = std::min<int64_t>(f.localsOffset, f.frameOffset);
  const int64_t reach = std::max<int64_t>({int64_t(f.slotsNeeded) - 1, int64_t(f.frameOffset) + 3, f.stackAdvance});
  const int64_t high = std::min<int64_t>(int64_t(GSStack::kCapacity) - f.slotsNeeded,
                                         int64_t(GSStack::kCapacity) - 1 - reach);
  // t is an index of the stack, from -1 up.
  const int64_t fitLow = std::max<int64_t>(-low, -1);
  if (!(f.flags & kFunctionNative) && high >= fitLow) {
    shape.fitLow = static_cast<int32_t>(fitLow);
    shape.fitSpan = static_cast<uint32_t>(high - fitLow);
  }
  if (f.referenceSlots.empty()) shape.link = uint64_t(GSStack::kFrameNoReferenceLocals) << 32;
  return shape;
}

const uint8_t* GSFunction::MakeRunCode() const {
  if (record->codeLength == 0) return Code();
  if (runCode.empty()) {
    runCode = Fused::FuseCode(Code(), record->codeLength, record->referenceSlots);
    TranslateCalls();
  }
  frame = ShapeOf(*record);
  frame.run = runCode.data();
  return runCode.data();
}

void GSFunction::TranslateCalls() const {
  const uint8_t* code = Code();
  auto expected = [this](uint32_t at) { return at < expectedCallees.size() ? expectedCallees[at] : nullptr; };
  const std::vector<Fused::CallObject> calls =
      Fused::FindCallObjects(code, record->codeLength, [&](uint32_t at) {
        const GSFunction* callee = expected(at);
        return callee ? (callee->record->returnType != 0 ? 1 : 0) : -1;
      });
  for (const Fused::CallObject& c : calls) {
    // Only bytes the fusing left alone are taken.
    if (runCode[c.push] != code[c.push] || runCode[c.call] != GSInstructionSet::OP_Call) continue;
    const uint16_t operand = static_cast<uint16_t>(code[c.push + 1] | code[c.push + 2] << 8);
    if (code[c.push] == GSInstructionSet::OP_LoadLocalRef) {
      // `me` is never stored over, and a reference local holds its own
      // count until it is stored over or the frame ends: neither can happen
      // before the call returns.
      const std::vector<uint32_t>& slots = record->referenceSlots;
      if (operand != 0 && std::find(slots.begin(), slots.end(), operand) == slots.end()) continue;
      runCode[c.push] = Fused::kLoadLocalBorrowed;
      runCode[c.call] = Fused::kCallBorrowed;
      // `me` is a block of this function's class; a final function of that
      // class is what every class derived from it calls there.
      const GSFunction* callee = expected(c.call);
      if (operand != 0 || !callee || callee->cls != cls || callee->IsNative() || callee->record->codeLength == 0)
        continue;
      const uint16_t slot = static_cast<uint16_t>(code[c.call + 3] | code[c.call + 4] << 8);
      if (callee->record->flags & kFunctionFinal) runCode[c.call] = Fused::kCallFinal;
      else if (OnlyTarget(*cls, slot, *callee)) {
        runCode[c.call] = Fused::kCallMine;
        if (g_mineCalls.empty() || g_mineCalls.back().function != this) g_mineCalls.push_back({this, {}});
        g_mineCalls.back().at.push_back(c.call);
      }
      continue;
    }
    // The instance a PushStatic finds is one of exactly that class, reached
    // through its own block: its function table entry is known now. Taken
    // when it is the function the call was verified against, defined in the
    // class itself, and has code.
    const std::vector<GSClassReference>& classes = library->ClassReferences();
    const GSClass* cls = operand < classes.size() ? classes[operand].cls : nullptr;
    const GSFunction* callee = expected(c.call);
    if (!cls || !callee || callee->IsNative() || callee->record->codeLength == 0) continue;
    const uint16_t slot = static_cast<uint16_t>(code[c.call + 3] | code[c.call + 4] << 8);
    const uint64_t index = uint64_t(TablePart(*cls)) + slot;
    if (index >= cls->functionTable.size()) continue;
    const GSFunctionTableEntry& entry = cls->functionTable[index];
    if (!entry.reference || entry.reference->function != callee || entry.memberOffset != 0) continue;
    runCode[c.call] = Fused::kCallStatic;
  }
}

int32_t GSFunction::LineOf(uint32_t codeOffset) const {
  const std::vector<uint32_t>& lines = record->lines;
  const size_t pairs = lines.size() / 2;
  if (pairs == 0) return -1;
  size_t k = 0;
  while (k < pairs && lines[2 * k] <= codeOffset) ++k;
  return static_cast<int32_t>(lines[k == 0 ? 1 : 2 * (k - 1) + 1]);
}

bool GSClass::IsDerivedFrom(const char* className) const {
  if (std::strcmp(name, className) == 0) return true;
  const std::vector<ImageBase>& bases = record->bases;
  for (size_t i = bases.size(); i-- > 0;) {
    const GSClassReference& ref = library->ClassReferences()[bases[i].classReference];
    if (std::strcmp(ref.name, className) == 0) return true;
  }
  return false;
}

int GSClass::FindFunction(const char* functionName) const {
  for (size_t i = 0; i < functions.size(); ++i)
    if (std::strcmp(functions[i].name, functionName) == 0) return static_cast<int>(i);
  return -1;
}

const GSClass* GSClass::Base(size_t i) const {
  return library->ClassReferences()[record->bases[i].classReference].cls;
}

void GSClass::LayWords() {
  const uint64_t size = record->instanceWords;
  words.assign(size_t(size), kWordPlain);
  auto mark = [&](uint64_t at, uint8_t kind) {
    if (at < size) words[size_t(at)] = kind;
  };
  for (uint32_t r : record->referenceMembers) mark(r, kWordReference);
  for (size_t i = 0; i < record->bases.size(); ++i)
    if (const GSClass* base = Base(i))
      for (uint32_t r : base->record->referenceMembers) mark(uint64_t(record->bases[i].memberOffset) + r, kWordReference);
  mark(0, kWordHeader);
  mark(1, kWordHeader);
  for (const ImageBase& b : record->bases) {
    mark(b.memberOffset, kWordHeader);
    mark(uint64_t(b.memberOffset) + 1, kWordHeader);
  }
}

bool GSClass::FindFunctionInClassOrBases(const char* functionName, const GSClass*& foundIn, uint32_t& baseOffset,
                                         int& index) const {
  index = FindFunction(functionName);
  if (index >= 0) {
    foundIn = this;
    baseOffset = 0;
    return true;
  }
  for (size_t i = 0; i < record->bases.size(); ++i) {
    const GSClass* base = Base(i);
    if (!base) continue;
    index = base->FindFunction(functionName);
    if (index >= 0) {
      foundIn = base;
      baseOffset = record->bases[i].memberOffset;
      return true;
    }
  }
  return false;
}

int GSClass::BaseIndex(const GSClass* base) const {
  for (size_t i = record->bases.size(); i-- > 0;)
    if (Base(i) == base) return static_cast<int>(i);
  return -1;
}

GSClass* GSLibrary::FindClass(const char* className) {
  for (size_t i = m_classes.size(); i-- > 0;)
    if (std::strcmp(m_classes[i]->name, className) == 0) return m_classes[i].get();
  return nullptr;
}

void GSLibrary::BuildClasses() {
  m_interned.reserve(m_image.strings.size());
  for (const std::string& s : m_image.strings) m_interned.emplace_back(s.c_str());
  for (const ImageDependency& d : m_image.dependencies) m_dependencies.push_back({nullptr, d.idLow, d.idHigh});
  for (const ImageClassReference& r : m_image.classReferences)
    m_classReferences.push_back({nullptr, String(r.name), nullptr});
  for (const ImageFunctionReference& r : m_image.functionReferences)
    m_functionReferences.push_back({nullptr, String(r.name), r.tableSlot, nullptr});
  for (const ImageClass& record : m_image.classes) {
    auto c = std::make_unique<GSClass>();
    c->library = this;
    c->record = &record;
    c->name = String(record.name);
    c->functions.resize(record.functions.size());
    for (size_t i = 0; i < record.functions.size(); ++i) {
      GSFunction& f = c->functions[i];
      f.cls = c.get();
      f.library = this;
      f.record = &record.functions[i];
      f.name = String(record.functions[i].name);
    }
    for (const ImageTableEntry& e : record.functionTable)
      c->functionTable.push_back({nullptr, e.functionReference, e.memberOffset});
    m_classes.push_back(std::move(c));
  }
}

// The part of a function name from its first "::" on, which is what an
// override shares with the function it overrides.
static const char* AfterClassName(const char* name) {
  const char* at = std::strstr(name, "::");
  return at ? at : name;
}

bool GSLibrary::ResolveClassLinks(GSClass& c) {
  if (!c.library) return false;
  const Zun::PString className(c.name);
  for (GSFunction& f : c.functions) {
    if (f.IsNative()) {
      const Zun::PString signature(f.name);
      f.native = m_machine.FindNative(className, signature);
      if (!f.native) ScriptLog("Could not resolve native link %s", f.name);
      continue;
    }
    const char* tail = AfterClassName(f.name);
    for (size_t i = 0; i < c.record->bases.size() && !f.overridden; ++i) {
      const GSClass* base = c.Base(i);
      if (!base) continue;
      for (const GSFunction& candidate : base->functions) {
        if (std::strcmp(AfterClassName(candidate.name), tail) == 0) {
          f.overridden = &candidate;
          f.overriddenOffset = c.record->bases[i].memberOffset;
          break;
        }
      }
    }
  }
  for (GSFunctionTableEntry& e : c.functionTable) e.reference = &m_functionReferences[e.referenceIndex];
  return true;
}

int GSLibrary::Link(std::vector<uint8_t> bytes) {
  // Linking fills in references other code may have looked at half-made.
  struct Bump {
    ~Bump() { LibrariesChanged(); }
  } bump;
  if (LoadLibraryImage(std::move(bytes), m_image, m_problem) != 0) {
    if (!m_image.refusedClass.empty())
      ScriptLog("GS Link error: Unable to initialise class '%s'", m_image.refusedClass.c_str());
    return -1;
  }
  BuildClasses();

  for (GSDependency& d : m_dependencies) {
    d.library = m_machine.GetLibrary(LibraryId{d.idLow, d.idHigh});
    if (!d.library) return -2;
  }

  bool classesFound = true;
  for (size_t i = 0; i < m_classReferences.size(); ++i) {
    GSClassReference& r = m_classReferences[i];
    const GSDependency& d = m_dependencies[m_image.classReferences[i].dependency];
    r.library = d.library;
    r.cls = r.library ? r.library->FindClass(r.name) : nullptr;
    if (!r.library) {
      ScriptLog("GS Link error: Unable to find library for class '%s' (lib id: %x.%x)", r.name, d.idLow, d.idHigh);
      classesFound = false;
    } else if (!r.cls) {
      ScriptLog("GS Link error: Unable to find class '%s'", r.name);
      classesFound = false;
    }
  }
  if (!classesFound) return -3;

  for (size_t i = 0; i < m_functionReferences.size(); ++i) {
    GSFunctionReference& r = m_functionReferences[i];
    r.cls = m_classReferences[m_image.functionReferences[i].classReference].cls;
    const int index = r.cls->FindFunction(r.name);
    // The slot a call through this reference takes must be in the class's
    // table as it is now, not as it was when the caller was compiled.
    const bool slotFits = r.tableSlot < 0 || static_cast<size_t>(r.tableSlot) < r.cls->functionTable.size();
    if (index < 0 || !slotFits) {
      ScriptLog("GS Link error: Unable to link function '%s'", r.name);
      return -3;
    }
    r.function = &r.cls->functions[static_cast<size_t>(index)];
  }

  for (auto& c : m_classes) {
    if (!ResolveClassLinks(*c)) {
      ScriptLog("GS Link error: Unable to link '%s'", c->name);
      return -3;
    }
    c->LayWords();
  }
  // Code runs only once it is proven not to unbalance the stack, take a
  // plain value for a reference or release a reference it does not own.
  if (!VerifyLibraryCode(*this, m_problem)) {
    ScriptLog("GS Link error: Unable to verify '%s': %s", Name().c_str(), m_problem.c_str());
    return -1;
  }
  return 0;
}

}  // namespace GSRuntime
