#include "script/runtime/GSLibraryVerifier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/isa/GSInstructionSet.h"
#include "script/runtime/GSFusedCode.h"
#include "script/runtime/GSLibrary.h"

namespace GSRuntime {
namespace {

using namespace GSInstructionSet;

// The kind of one slot. kNumber is a constant whose bits may be an int or a
// float; kZero is 0, false or null alike; kConflict is what two paths that
// disagree leave behind, and only a pop may take it.
enum Tag : uint8_t { kZero, kInt, kFloat, kNumber, kRef, kConflict };
// What a reference to an array holds, when known.
enum Elements : uint8_t { kElementsUnknown, kElementsPlain, kElementsRef };

struct Kind {
  Tag tag = kZero;
  Elements elements = kElementsUnknown;
  // The class of an object reference, or of an array's elements, when known.
  const GSClass* cls = nullptr;
  bool array = false;
  // For an array made in this function: where (offset + 1). What its
  // elements are is then learnt from every store into arrays made there.
  uint32_t site = 0;
  // A reference whose count the slot holds: only such a one may be
  // released, counted again or followed. A plain copy of one is borrowed:
  // code may move it about and drop it, nothing more.
  bool owned = true;
  // An array of objects whose class the image does not record (our
  // compiler writes none for a member), or an element of one. Such a value
  // is taken to fit where one of any class is asked for, and its members
  // are reached by what some class the code can hold has at that word.
  bool unrecorded = false;

  bool operator==(const Kind&) const = default;
  bool Int() const { return tag == kZero || tag == kInt || tag == kNumber; }
  bool Float() const { return tag == kZero || tag == kFloat || tag == kNumber; }
  bool Plain() const { return tag != kRef && tag != kConflict; }
  bool Ref() const { return tag == kZero || tag == kRef; }
};

Kind Borrowed(Kind k) {
  if (k.tag == kRef) k.owned = false;
  return k;
}

constexpr Kind kIntKind{kInt};
constexpr Kind kFloatKind{kFloat};
constexpr Kind kNumberKind{kNumber};
constexpr Kind kRefKind{kRef};

Kind RefTo(const GSClass* cls) { return Kind{kRef, kElementsUnknown, cls}; }
Kind ArrayOf(Elements e, const GSClass* cls = nullptr, uint32_t site = 0) {
  Kind k{kRef, e, cls};
  k.array = true;
  k.site = site;
  return k;
}

Kind Merge(const Kind& a, const Kind& b) {
  if (a == b) return a;
  if (a.tag == kZero && b.tag != kConflict) return b;
  if (b.tag == kZero && a.tag != kConflict) return a;
  if (a.tag == kRef && b.tag == kRef) {
    Kind k{kRef, a.elements == b.elements ? a.elements : kElementsUnknown, a.cls == b.cls ? a.cls : nullptr,
           a.owned && b.owned};
    k.array = a.array && b.array;
    k.site = a.site == b.site ? a.site : 0;
    auto objects = [](const Kind& x) { return x.unrecorded || x.cls; };
    k.unrecorded =
        !k.cls && a.array == b.array && (a.unrecorded || b.unrecorded) && objects(a) && objects(b);
    return k;
  }
  if ((a.tag == kNumber && (b.tag == kInt || b.tag == kFloat)) || (b.tag == kNumber && (a.tag == kInt || a.tag == kFloat)))
    return a.tag == kNumber ? b : a;
  return Kind{kConflict};
}

// The kind a value of a compiler type code has: 1 bool, 2 int, 3 float,
// 4 string, 5 object, 7 to 11 arrays (element type + 6), 13 null. The
// others are what the interpreter hands back to a host as plain values.
Kind KindOfType(uint32_t type, const GSClass* cls) {
  switch (type) {
    case 1: case 2: return kIntKind;
    case 3: return kFloatKind;
    case 4: case 13: return kRefKind;
    case 5: return RefTo(cls);
    case 7: case 8: case 9: return ArrayOf(kElementsPlain);
    case 10: return ArrayOf(kElementsRef);
    case 11: {
      Kind k = ArrayOf(kElementsRef, cls);
      k.unrecorded = !cls;
      return k;
    }
    default: return kNumberKind;
  }
}

struct State {
  std::vector<Kind> stack;
  std::vector<Kind> locals;
};

// What a call site needs to know of its target.
struct Shape {
  uint32_t paramSlots = 0;
  bool returns = false;
  Kind result;
  const GSFunction* function = nullptr;
};

Shape ShapeOf(const GSFunction& f) {
  Shape s;
  s.paramSlots = f.record->paramSlots;
  s.returns = f.record->returnType != 0;
  const GSClass* cls = nullptr;
  if (f.record->returnClass >= 0) cls = f.library->ClassReferences()[size_t(f.record->returnClass)].cls;
  s.result = KindOfType(f.record->returnType, cls);
  s.function = &f;
  return s;
}

bool SameShape(const Shape& a, const Shape& b) {
  return a.paramSlots == b.paramSlots && a.returns == b.returns && (a.result.tag == kRef) == (b.result.tag == kRef);
}

// The words of an instance of a class, seen from the class's own block,
// that are block headers (minus the block's offset, then its part of the
// function table) or hold references: the class's own and, at each base's
// offset, the base's own. Sorted.
struct Words {
  std::vector<uint32_t> headers;
  std::vector<uint32_t> references;
  // Words the class's members and its bases' blocks take; the instance
  // size may be larger, and what lies past this belongs to derived classes.
  uint32_t extent = 2;

  bool Header(uint32_t m) const { return std::binary_search(headers.begin(), headers.end(), m); }
  bool Reference(uint32_t m) const { return std::binary_search(references.begin(), references.end(), m); }
};

uint32_t OwnExtent(const GSClass& c) {
  uint64_t extent = 2;
  for (const ImageMember& m : c.record->members)
    if (m.slot >= 0) extent = std::max<uint64_t>(extent, uint64_t(m.slot) + 1);
  for (uint32_t r : c.record->referenceMembers) extent = std::max<uint64_t>(extent, uint64_t(r) + 1);
  return uint32_t(std::min<uint64_t>(extent, c.record->instanceWords));
}

Words WordsOf(const GSClass& c) {
  Words w;
  w.headers = {0, 1};
  w.references = c.record->referenceMembers;
  uint64_t extent = OwnExtent(c);
  for (size_t i = 0; i < c.record->bases.size(); ++i) {
    const uint32_t offset = c.record->bases[i].memberOffset;
    w.headers.push_back(offset);
    w.headers.push_back(offset + 1);
    extent = std::max<uint64_t>(extent, uint64_t(offset) + 2);
    if (const GSClass* base = c.Base(i)) {
      for (uint32_t r : base->record->referenceMembers) w.references.push_back(offset + r);
      extent = std::max<uint64_t>(extent, uint64_t(offset) + OwnExtent(*base));
    }
  }
  w.extent = uint32_t(extent);
  for (std::vector<uint32_t>* v : {&w.headers, &w.references}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  return w;
}

// The words of [from, from + count) of `v`, moved down by `from`.
std::vector<uint32_t> Window(const std::vector<uint32_t>& v, uint32_t from, uint32_t count) {
  std::vector<uint32_t> out;
  for (auto it = std::lower_bound(v.begin(), v.end(), from); it != v.end() && *it - from < count; ++it)
    out.push_back(*it - from);
  return out;
}

// Every class a library's code can come to hold: its own and those of
// every library it depends on, directly or through others.
std::vector<const GSClass*> Closure(GSLibrary& library) {
  std::vector<GSLibrary*> libraries = {&library};
  for (size_t i = 0; i < libraries.size(); ++i)
    for (const GSDependency& d : libraries[i]->Dependencies())
      if (d.library && std::find(libraries.begin(), libraries.end(), d.library) == libraries.end())
        libraries.push_back(d.library);
  std::vector<const GSClass*> classes;
  for (GSLibrary* l : libraries)
    for (const auto& c : l->Classes()) classes.push_back(c.get());
  return classes;
}

// The kinds locals 1 to P - 1 of a function get from its caller: what its
// signature names (classes found by `classNamed`), and a reference exactly
// where its frame releases one.
template <typename Lookup>
std::vector<Kind> ParamKinds(const GSFunction& f, Lookup classNamed) {
  std::vector<Kind> named;
  const std::string_view signature(f.name);
  const size_t open = signature.find('('), close = signature.rfind(')');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open + 1) {
    std::string_view list = signature.substr(open + 1, close - open - 1);
    while (true) {
      const size_t comma = list.find(',');
      const std::string_view type = list.substr(0, comma);
      Kind k;
      if (type == "int" || type == "bool") k = kIntKind;
      else if (type == "float") k = kFloatKind;
      else if (type == "string") k = kRefKind;
      else if (type == "int[]" || type == "bool[]" || type == "float[]") k = ArrayOf(kElementsPlain);
      else if (type == "string[]") k = ArrayOf(kElementsRef);
      else if (type.size() > 2 && type.substr(type.size() - 2) == "[]")
        k = ArrayOf(kElementsRef, classNamed(*f.library, type.substr(0, type.size() - 2)));
      else k = RefTo(classNamed(*f.library, type));
      named.push_back(k);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  const uint32_t p = f.record->paramSlots;
  const std::vector<uint32_t>& references = f.record->referenceSlots;
  std::vector<Kind> kinds;
  for (uint32_t i = 1; i < p; ++i) {
    const Kind k = named.size() + 1 == p ? named[i - 1] : kNumberKind;
    const bool reference = std::find(references.begin(), references.end(), i) != references.end();
    kinds.push_back(reference ? (k.Ref() ? k : kRefKind) : (k.Plain() ? k : kNumberKind));
  }
  return kinds;
}

// Whether a value may go where code that was verified against `declared`
// will read it: a reference of the declared class and element kind, or a
// plain value of the declared sort.
bool Assignable(const Kind& value, const Kind& declared) {
  switch (declared.tag) {
    case kRef:
      if (value.tag == kZero) return true;
      if (declared.cls && value.unrecorded && value.array == declared.array) return true;
      if (value.tag != kRef || (declared.array && !value.array) || (declared.cls && value.array != declared.array))
        return false;
      return (!declared.cls || value.cls == declared.cls) &&
             (declared.elements == kElementsUnknown || value.elements == declared.elements);
    case kInt: return value.Int();
    case kFloat: return value.Float();
    default: return value.Plain();
  }
}

// What the verifier works out once per link and hands out by reference:
// the words of each class, the classes each library can hold and the
// parameter kinds of each function.
class Knowledge {
 public:
  const Words& WordsOf(const GSClass& c) {
    auto it = m_words.find(&c);
    if (it == m_words.end()) it = m_words.emplace(&c, GSRuntime::WordsOf(c)).first;
    return it->second;
  }
  const std::vector<const GSClass*>& ClosureOf(GSLibrary& library) {
    auto it = m_closures.find(&library);
    if (it == m_closures.end()) it = m_closures.emplace(&library, Closure(library)).first;
    return it->second;
  }
  // The class a signature names, looked up the way the compiler saw it:
  // in the library and in the libraries it depends on.
  const GSClass* ClassNamed(GSLibrary& library, std::string_view name) {
    for (const GSClass* c : ClosureOf(library))
      if (name == c->name) return c;
    return nullptr;
  }
  const std::vector<Kind>& ParamsOf(const GSFunction& f) {
    auto it = m_params.find(&f);
    if (it == m_params.end())
      it = m_params.emplace(&f, ParamKinds(f, [this](GSLibrary& l, std::string_view n) { return ClassNamed(l, n); }))
               .first;
    return it->second;
  }

 private:
  std::map<const GSClass*, Words> m_words;
  std::map<const GSLibrary*, std::vector<const GSClass*>> m_closures;
  std::unordered_map<const GSFunction*, std::vector<Kind>> m_params;
};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class FunctionVerifier {
 public:
  FunctionVerifier(GSLibrary& library, const GSClass& cls, const GSFunction& function,
                   const GSClass* messageClass, Knowledge& knowledge)
      : m_library(library), m_class(cls), m_function(function), m_f(*function.record),
        m_closure(knowledge.ClosureOf(library)), m_messageClass(messageClass), m_know(knowledge) {}
  bool Run(std::string& problem);
  // Walks the code again as it runs (the interpreter's copy, whose borrowed
  // call objects take no count) and keeps the state every path brings to
  // the instruction at `at`; false when none reaches it.
  bool StateAt(const uint8_t* runCode, uint32_t at, State& state);

 private:
  bool Pass(std::string& problem);
  // Takes the state before the instruction at m_wanted into m_wantedState.
  void Keep();
  bool Decodes() const;
  bool Fail(const char* what) {
    char text[64];
    std::snprintf(text, sizeof text, " at offset %u of ", m_at);
    m_problem = what + std::string(text) + m_function.name;
    return false;
  }
  bool Pop(Kind& k) {
    if (m_state.stack.empty()) return Fail("operand stack underflow");
    k = m_state.stack.back();
    m_state.stack.pop_back();
    return true;
  }
  bool PopInt() {
    Kind k;
    return Pop(k) && (k.Int() || Fail("int expected"));
  }
  bool PopFloat() {
    Kind k;
    return Pop(k) && (k.Float() || Fail("float expected"));
  }
  bool PopPlain(Kind& k) { return Pop(k) && (k.Plain() || Fail("plain value expected, reference found")); }
  // Any value two paths agree on; plain stores and copies may carry a
  // reference the code moves without counting it.
  bool PopKnown(Kind& k) { return Pop(k) && (k.tag != kConflict || Fail("value of conflicting kinds used")); }
  // A reference the instruction releases, counts or follows.
  bool PopRef(Kind& k) {
    if (!Pop(k)) return false;
    if (!k.Ref()) return Fail("reference expected");
    return k.tag == kZero || k.owned || Fail("reference used that the code does not own");
  }
  bool PopRef() {
    Kind k;
    return PopRef(k);
  }
  // The array of an element access: one the interpreter's copy lent it
  // (a member's, see FindMemberArrays) needs no count of its own.
  bool PopArray(Kind& k) {
    const bool lent = m_runCode && (m_runCode[m_at] == Fused::kArrayLoadBorrowed ||
                                    m_runCode[m_at] == Fused::kArrayStoreBorrowed);
    if (!lent) return PopRef(k);
    return Pop(k) && (k.Ref() || Fail("reference expected"));
  }
  bool Push(const Kind& k) {
    if (m_state.stack.size() >= m_room) return Fail("operand stack overflow");
    m_state.stack.push_back(k);
    return true;
  }
  // The state flows into the instruction at `target`.
  bool Flow(uint32_t target, const State& state);
  bool Step(const uint8_t* at, uint32_t& next, bool& falls);
  bool Call(uint8_t op, int16_t o, uint16_t slot, bool& falls);
  bool FindShape(const Kind& object, uint8_t op, uint16_t slot, Shape& shape);
  // Element classes of arrays made in this function.
  struct Site {
    const GSClass* cls = nullptr;
    bool seen = false;
    bool mixed = false;
  };
  // A value of class `cls` (null: not known) goes into arrays made at `site`.
  void Note(uint32_t site, const GSClass* cls) {
    Site& info = m_sites[site];
    if (info.mixed) return;
    if (cls && !info.seen) info.seen = true, info.cls = cls;
    else if (!cls || cls != info.cls) info.mixed = true;
    else return;
    m_sitesChanged = true;
  }
  const GSClass* ElementClass(const Kind& array) {
    if (!array.site) return array.cls;
    const Site& info = m_sites[array.site];
    return info.seen && !info.mixed ? info.cls : nullptr;
  }
  // A reference (or, for a slice store, an array's elements of class
  // `cls`) goes into an array: one of declared element class takes only
  // that class, one made here learns it.
  bool StoreElement(const Kind& array, const GSClass* cls) {
    if (array.tag == kZero) return true;
    if (array.site) return Note(array.site, cls), true;
    return !array.cls || cls == array.cls || Fail("array element of the wrong class");
  }
  // An array made here that goes where other code may store into it
  // knows its elements no more.
  void Escape(const Kind& value) {
    if (value.tag == kRef && value.site) Note(value.site, nullptr);
  }
  // Assignable, where an array made here takes on the element class of the
  // place it goes to, or escapes when that has none.
  bool Fits(const Kind& value, const Kind& declared) {
    if (value.tag != kRef || !value.site) return Assignable(value, declared);
    if (!declared.array || !declared.cls) {
      Escape(value);
      return Assignable(value, declared);
    }
    Note(value.site, declared.cls);
    Kind known = value;
    known.site = 0;
    known.cls = ElementClass(value);
    return Assignable(known, declared);
  }
  // A member access on an object of class `cls` (null when unknown).
  bool LoadMember(const GSClass* cls, uint16_t m, bool reference, bool unrecorded = false);
  bool StoreMember(const GSClass* cls, uint16_t m, bool reference, const Kind& value, bool unrecorded = false);
  Kind MemberKind(const GSClass* cls, uint16_t m, bool reference) const;
  bool IsReferenceLocal(uint32_t i) const {
    return std::find(m_f.referenceSlots.begin(), m_f.referenceSlots.end(), i) != m_f.referenceSlots.end();
  }
  bool Local(uint16_t i) { return i < m_state.locals.size() || Fail("local outside its frame"); }

  GSLibrary& m_library;
  const GSClass& m_class;
  const GSFunction& m_function;
  const ImageFunction& m_f;
  const std::vector<const GSClass*>& m_closure;
  const GSClass* m_messageClass;
  Knowledge& m_know;
  std::vector<State> m_in;
  std::map<uint32_t, Site> m_sites;
  bool m_sitesChanged = false;
  std::vector<uint8_t> m_seen;
  std::vector<uint8_t> m_queued;
  std::vector<uint8_t> m_join;
  std::vector<uint32_t> m_work;
  State m_state;
  uint32_t m_at = 0;
  size_t m_room = 0;
  std::string m_problem;
  // Set only for StateAt.
  const uint8_t* m_runCode = nullptr;
  uint32_t m_wanted = 0;
  bool m_reached = false;
  bool m_mixedDepths = false;
  State m_wantedState;
};

bool FunctionVerifier::Flow(uint32_t target, const State& state) {
  if (!m_seen[target]) {
    m_seen[target] = m_queued[target] = 1;
    m_in[target] = state;
    m_work.push_back(target);
    return true;
  }
  State& in = m_in[target];
  if (in.stack.size() != state.stack.size()) return Fail("operand stack depths differ where paths join");
  bool changed = false;
  // Arrays of two sites meeting in one slot: a store through it could go
  // to either, so neither knows its elements any more.
  auto meet = [this](const Kind& a, const Kind& b) {
    if (a.tag == kRef && b.tag == kRef && a.site != b.site) Escape(a), Escape(b);
    return Merge(a, b);
  };
  for (size_t i = 0; i < in.stack.size(); ++i) {
    const Kind k = meet(in.stack[i], state.stack[i]);
    changed |= !(k == in.stack[i]);
    in.stack[i] = k;
  }
  for (size_t i = 0; i < in.locals.size(); ++i) {
    const Kind k = meet(in.locals[i], state.locals[i]);
    changed |= !(k == in.locals[i]);
    in.locals[i] = k;
  }
  if (changed && !m_queued[target]) {
    m_queued[target] = 1;
    m_work.push_back(target);
  }
  return true;
}

Kind FunctionVerifier::MemberKind(const GSClass* cls, uint16_t m, bool reference) const {
  // The member's entry is in the class that declares it: the class itself
  // or the base whose block holds the word.
  auto find = [&](const GSClass& c, uint32_t slot, Kind& k) {
    for (const ImageMember& member : c.record->members) {
      if (member.slot < 0 || uint32_t(member.slot) != slot) continue;
      const GSClass* memberClass =
          member.classReference >= 0 ? c.library->ClassReferences()[size_t(member.classReference)].cls : nullptr;
      k = KindOfType(member.type, memberClass);
      if (k.Ref() == reference) return true;
    }
    return false;
  };
  Kind k;
  if (cls) {
    if (find(*cls, m, k)) return k;
    for (size_t i = 0; i < cls->record->bases.size(); ++i) {
      const uint32_t offset = cls->record->bases[i].memberOffset;
      const GSClass* base = cls->Base(i);
      if (base && m >= offset && m - offset < base->record->instanceWords && find(*base, m - offset, k)) return k;
    }
  }
  return reference ? kRefKind : kNumberKind;
}

bool FunctionVerifier::LoadMember(const GSClass* cls, uint16_t m, bool reference, bool unrecorded) {
  if (cls && m >= m_know.WordsOf(*cls).extent) return Fail("member outside its class's block");
  if (!reference) return Push(MemberKind(cls, m, false));
  // A member's kind is known only from its class: a counted load of a
  // plain member would count, and later release, an int.
  if (!cls) {
    // An element of an array of unrecorded class: word m must hold a
    // reference in some class the code can hold, and the value is what
    // those classes agree it is. The library's own classes are asked
    // first, as the elements are most likely of one of them.
    bool found = false;
    Kind k;
    auto consider = [&](const GSClass& c) {
      if (!m_know.WordsOf(c).Reference(m)) return;
      const Kind member = MemberKind(&c, m, true);
      k = found ? Merge(k, member) : member;
      found = true;
    };
    if (unrecorded)
      for (const auto& c : m_library.Classes()) consider(*c);
    if (unrecorded && !found)
      for (const GSClass* c : m_closure) consider(*c);
    if (!found) return Fail("reference load from an object of unknown class");
    return Push(k);
  }
  if (!m_know.WordsOf(*cls).Reference(m)) return Fail("reference load of a plain member");
  return Push(MemberKind(cls, m, true));
}

bool FunctionVerifier::StoreMember(const GSClass* cls, uint16_t m, bool reference, const Kind& value,
                                   bool unrecorded) {
  if (!cls && unrecorded) {
    // An element of an array of unrecorded class: some class the code can
    // hold must take the store at word m.
    Escape(value);
    // A plain store into a word that holds a reference must bring one the
    // code owns.
    const bool fitsReference = value.Ref() && !(value.tag == kRef && !value.owned);
    const bool taken = std::any_of(m_closure.begin(), m_closure.end(), [&](const GSClass* c) {
      const Words& words = m_know.WordsOf(*c);
      return m < words.extent && !words.Header(m) &&
             (reference ? words.Reference(m) : !words.Reference(m) || fitsReference);
    });
    return taken || Fail("member store into an object of unknown class");
  }
  if (!cls) return Fail("member store into an object of unknown class");
  const Words& words = m_know.WordsOf(*cls);
  if (m >= words.extent) return Fail("member outside its class's block");
  // The header words lead from a reference to its instance and its calls.
  if (words.Header(m)) return Fail("member store into a block header");
  if (!reference && !value.Ref() && words.Reference(m)) return Fail("plain value stored into a reference member");
  if (!reference && value.tag == kRef && !value.owned && words.Reference(m))
    return Fail("reference stored that the code does not own");
  if (!reference) Escape(value);
  // A reference store releases what the member held before.
  if (reference && !words.Reference(m)) return Fail("reference stored into a plain member");
  // What loads of the member will take it for.
  if (reference && !Fits(value, MemberKind(cls, m, true))) return Fail("member store of the wrong kind");
  return true;
}

bool FunctionVerifier::FindShape(const Kind& object, uint8_t op, uint16_t slot, Shape& shape) {
  // The runtime takes entry `slot` of the table part of the block the
  // reference designates, a block of the object's class, where an override
  // keeps the shape of what it replaces (checked when its class links).
  // When the class is not known here (an element of an array made in the
  // function), the entry must have one shape in every class the code can
  // hold; the result's class is then known only when they agree on it.
  bool found = false;
  auto consider = [&](const GSClass& cls) {
    const GSFunction* f = slot < cls.functionTable.size() && cls.functionTable[slot].reference
                              ? cls.functionTable[slot].reference->function
                              : nullptr;
    if (!f || f->IsNative() != (op == OP_CallNative)) return true;
    const Shape s = ShapeOf(*f);
    if (!found) {
      shape = s;
      found = true;
      return true;
    }
    if (!SameShape(s, shape)) return Fail("call on an object of unknown class whose target has no one shape");
    if (!(s.result == shape.result)) shape.result = Merge(shape.result, s.result);
    return true;
  };
  if (object.cls) {
    if (!consider(*object.cls)) return false;
  } else {
    for (const GSClass* cls : m_closure)
      if (!consider(*cls)) return false;
  }
  return found || Fail("call without a known target");
}

bool FunctionVerifier::Call(uint8_t op, int16_t o, uint16_t slot, bool& falls) {
  const int64_t slots = 1 - int64_t(o);
  if (slots < 1 || slots > int64_t(m_state.stack.size())) return Fail("call object below the operand stack");
  const Kind object = m_state.stack[m_state.stack.size() - size_t(slots)];
  if (!object.Ref()) return Fail("call on a value that is no reference");
  // The callee's frame releases its object and reference parameters, but
  // for an object the caller lends to a call of the interpreter's copy.
  const bool lent = m_runCode && (m_runCode[m_at] == Fused::kCallBorrowed || m_runCode[m_at] == Fused::kCallFinal ||
                                  m_runCode[m_at] == Fused::kCallMine);
  if (object.tag == kRef && !object.owned && !lent) return Fail("reference used that the code does not own");
  // A null object stops the thread before anything else happens.
  if (object.tag == kZero) {
    falls = false;
    return true;
  }
  Shape shape;
  if (op == OP_CallInherited) {
    if (!m_function.overridden) {
      falls = false;  // stops the thread
      return true;
    }
    if (!m_function.overridden->IsNative() && m_function.overridden->record->codeLength == 0)
      return Fail("inherited call of a function without code");
    shape = ShapeOf(*m_function.overridden);
  } else if (!FindShape(object, op, slot, shape)) {
    return false;
  }
  if (shape.paramSlots != slots) return Fail("call with a wrong argument count");
  // The object may yet be of a class other than the one the code was
  // checked for (an element of an array whose element class the image does
  // not record): the interpreter compares the callee it reaches with this.
  if (op != OP_CallInherited && !m_runCode) {
    if (m_function.expectedCallees.empty()) m_function.expectedCallees.resize(m_f.codeLength);
    m_function.expectedCallees[m_at] = shape.function;
  }
  // The callee was verified taking its parameters as its signature and
  // frame say: a reference where its frame releases one, of the class it
  // names.
  const std::vector<Kind>& params = m_know.ParamsOf(*shape.function);
  for (int64_t i = 1; i < slots; ++i) {
    const Kind& argument = m_state.stack[m_state.stack.size() - size_t(slots - i)];
    if (!Fits(argument, params[size_t(i - 1)])) return Fail("call argument of the wrong kind");
    if (params[size_t(i - 1)].tag == kRef && argument.tag == kRef && !argument.owned)
      return Fail("reference used that the code does not own");
  }
  m_state.stack.resize(m_state.stack.size() - size_t(slots));
  if (op != OP_StartThread && shape.returns) return Push(shape.result);
  return true;
}

bool FunctionVerifier::Step(const uint8_t* at, uint32_t& next, bool& falls) {
  const uint8_t op = at[0];
  const Instruction& in = kInstructions[op];
  next = m_at + FixedSize(in.operands);
  falls = true;
  Kind a, b, c;
  std::vector<Kind>& locals = m_state.locals;
  switch (op) {
    case OP_Add: case OP_Sub: case OP_Mul: case OP_Div: case OP_Mod: case OP_Cmp: case OP_And: case OP_Or:
    case OP_Xor: case OP_Shl: case OP_Shr:
      return PopInt() && PopInt() && Push(kIntKind);
    // The compiler tests a float for truth with the int test of its bits.
    case OP_Bool: return PopPlain(a) && Push(kIntKind);
    case OP_Neg: case OP_Inc: case OP_Dec: case OP_BitNot: case OP_Not:
    case OP_SetLT: case OP_SetLE: case OP_SetGT: case OP_SetGE:
      return PopInt() && Push(kIntKind);
    case OP_IntToFloat: return PopInt() && Push(kFloatKind);
    case OP_FloatToInt: return PopFloat() && Push(kIntKind);
    case OP_FAdd: case OP_FSub: case OP_FMul: case OP_FDiv: case OP_FMod:
      return PopFloat() && PopFloat() && Push(kFloatKind);
    case OP_FCmp: return PopFloat() && PopFloat() && Push(kIntKind);
    case OP_FNeg: case OP_FInc: case OP_FDec: return PopFloat() && Push(kFloatKind);
    case OP_FNot: return PopPlain(a) && Push(kIntKind);
    case OP_PushZero: return Push(Kind{});
    case OP_PushOne: return Push(kIntKind);
    case OP_PushConst: return Push(kNumberKind);
    case OP_LoadLocal: case OP_LoadLocalRef: {
      const uint16_t i = U16(at + 1);
      if (!Local(i)) return false;
      if (locals[i].tag == kConflict || (op == OP_LoadLocalRef && !locals[i].Ref()))
        return Fail("local of the wrong kind");
      if (op == OP_LoadLocalRef) {
        if (locals[i].tag == kRef && !locals[i].owned) return Fail("reference used that the code does not own");
        // The interpreter's copy pushes a call's object that a local holds
        // for the whole call without counting it.
        if (m_runCode && m_runCode[m_at] == Fused::kLoadLocalBorrowed) return Push(Borrowed(locals[i]));
        return Push(locals[i]);
      }
      // A plain load of a reference the frame holds is borrowed; one the
      // code parked in a temporary moves back out of it.
      const Kind k = locals[i];
      if (k.tag == kRef && (i == 0 || IsReferenceLocal(i))) return Push(Borrowed(k));
      locals[i] = Borrowed(k);
      return Push(k);
    }
    case OP_StoreLocal: case OP_StoreLocalKeep: case OP_StoreLocalRef: case OP_StoreLocalRefKeep: {
      const uint16_t i = U16(at + 1);
      if (!Local(i)) return false;
      // Local 0 is `me`: member accesses and frame pops rely on it.
      if (i == 0) return Fail("store into me");
      const bool reference = op == OP_StoreLocalRef || op == OP_StoreLocalRefKeep;
      // A reference store releases what the local held before.
      if (reference && !(locals[i].tag == kZero || (locals[i].tag == kRef && locals[i].owned)))
        return Fail("reference store over a local that holds no reference of its own");
      if (!(reference ? PopRef(a) : PopKnown(a))) return false;
      if (IsReferenceLocal(i) && !a.Ref()) return Fail("plain value stored into a reference local");
      // The frame releases what a reference local holds when it ends.
      if (IsReferenceLocal(i) && a.tag == kRef && !a.owned)
        return Fail("reference stored that the code does not own");
      locals[i] = a;
      // A plain keep leaves a copy on the stack that nothing counted.
      if (op == OP_StoreLocalKeep) return Push(Borrowed(a));
      return op == OP_StoreLocal || op == OP_StoreLocalRef || Push(a);
    }
    case OP_Pop: return Pop(a);
    case OP_PopRef: return PopRef();
    case OP_Dup: return PopKnown(a) && Push(a) && Push(Borrowed(a));
    case OP_DupRef: return PopRef(a) && Push(a) && Push(a);
    case OP_Dup2Ref: return PopInt() && PopRef(a) && Push(a) && Push(kIntKind) && Push(a) && Push(kIntKind);
    case OP_Swap: return Pop(a) && Pop(b) && Push(a) && Push(b);
    case OP_Jump:
      falls = false;
      return Flow(U32(at + 1), m_state);
    case OP_JumpFalse: case OP_JumpTrue: case OP_JumpLT: case OP_JumpLE: case OP_JumpGT: case OP_JumpGE:
      return PopInt() && Flow(U32(at + 1), m_state);
    case OP_JumpFalseKeep: case OP_JumpTrueKeep:
      return PopInt() && Push(kIntKind) && Flow(U32(at + 1), m_state);
    case OP_NewArray: return PopInt() && Push(ArrayOf(kElementsPlain));
    case OP_NewRefArray: return PopInt() && Push(ArrayOf(kElementsRef, nullptr, m_at + 1));
    case OP_ArraySize: return PopRef() && Push(kIntKind);
    case OP_ArrayCopy: return PopRef(a) && Push(a);
    case OP_ArrayLoad: return PopInt() && PopArray(a) && Push(kNumberKind);
    case OP_ArrayLoadRef:
      if (!PopInt() || !PopRef(a)) return false;
      // A counted load from plain elements would count an int.
      if (a.tag != kZero && a.elements == kElementsPlain) return Fail("reference load from an array of plain values");
      {
        Kind element = RefTo(ElementClass(a));
        element.unrecorded = a.unrecorded && !element.cls;
        return Push(element);
      }
    // An array whose kind of elements is not known here (one reached
    // through an object whose class the image does not record) is left to
    // the array, which at run time refuses a plain store into references
    // and a counted load or a reference store among plain values.
    case OP_ArrayStore: case OP_ArrayStoreKeep:
      if (!PopKnown(c) || !PopInt() || !PopArray(a)) return false;
      if (a.tag != kZero && a.elements == kElementsRef) return Fail("plain value stored into an array of references");
      Escape(c);
      if (c.tag == kRef && !StoreElement(a, c.cls)) return false;
      // A plain keep leaves a copy on the stack that nothing counted.
      return op == OP_ArrayStore || Push(Borrowed(c));
    case OP_ArrayStoreRef: case OP_ArrayStoreRefKeep:
      if (!PopRef(c) || !PopInt() || !PopRef(a)) return false;
      // The store releases the element it replaces.
      if (a.tag != kZero && a.elements == kElementsPlain) return Fail("reference stored into an array of plain values");
      Escape(c);
      if (c.tag == kRef && !StoreElement(a, c.cls)) return false;
      return op == OP_ArrayStoreRef || Push(c);
    case OP_ArraySlice: case OP_ArraySliceRef: case OP_StringSlice:
      return PopInt() && PopInt() && PopRef(a) && Push(op == OP_StringSlice ? kRefKind : a);
    case OP_ArraySetSlice: case OP_ArraySetSliceRef: case OP_StringSetSlice:
    case OP_ArraySetSliceKeep: case OP_ArraySetSliceRefKeep: case OP_StringSetSliceKeep: {
      if (!PopRef(c) || !PopInt() || !PopInt() || !PopRef(a)) return false;
      // The source's elements go into the array.
      if (op != OP_StringSetSlice && op != OP_StringSetSliceKeep && c.tag == kRef && c.elements != kElementsPlain &&
          !StoreElement(a, ElementClass(c)))
        return false;
      const bool keep = op == OP_ArraySetSliceKeep || op == OP_ArraySetSliceRefKeep || op == OP_StringSetSliceKeep;
      return !keep || Push(c);
    }
    case OP_NewString: case OP_PushString: return Push(kRefKind);
    case OP_IntToString: case OP_BoolToString: return PopInt() && Push(kRefKind);
    case OP_FloatToString: return PopFloat() && Push(kRefKind);
    case OP_StringCopy: return PopRef() && Push(kRefKind);
    case OP_StringSize: return PopRef() && Push(kIntKind);
    case OP_StringLoadChar: return PopInt() && PopRef() && Push(kIntKind);
    case OP_StringStoreChar: return PopInt() && PopInt() && PopRef();
    case OP_StringStoreCharKeep: return PopInt() && PopInt() && PopRef() && Push(kIntKind);
    case OP_StringCmp: case OP_RefCmp: return PopRef() && PopRef() && Push(kIntKind);
    case OP_StringConcat: return PopRef() && PopRef() && Push(kRefKind);
    case OP_IsClass:
      if (!PopRef(a)) return false;
      if (a.tag == kZero) falls = false;  // null stops the thread
      return Push(kIntKind);
    case OP_New: case OP_PushStatic:
      return Push(RefTo(m_library.ClassReferences()[U16(at + 1)].cls));
    case OP_Cast: return PopRef() && Push(RefTo(m_library.ClassReferences()[U16(at + 1)].cls));
    case OP_RefNot: case OP_RefBool: return PopRef() && Push(kIntKind);
    case OP_Call: case OP_CallNative: case OP_StartThread:
      return Call(op, static_cast<int16_t>(U16(at + 1)), U16(at + 3), falls);
    case OP_CallInherited: return Call(op, static_cast<int16_t>(U16(at + 1)), 0, falls);
    case OP_LoadMember: case OP_LoadMemberRef:
      if (!PopRef(a)) return false;
      // A null object stops the thread.
      if (a.tag == kZero) return (falls = false, Push(kNumberKind));
      return LoadMember(a.cls, U16(at + 1), op == OP_LoadMemberRef, a.unrecorded);
    case OP_StoreMember: case OP_StoreMemberKeep: case OP_StoreMemberRef: case OP_StoreMemberRefKeep: {
      const bool reference = op == OP_StoreMemberRef || op == OP_StoreMemberRefKeep;
      if (!(reference ? PopRef(c) : PopKnown(c)) || !PopRef(a)) return false;
      if (a.tag == kZero) falls = false;
      else if (!StoreMember(a.cls, U16(at + 1), reference, c, a.unrecorded)) return false;
      if (op == OP_StoreMemberKeep) return Push(Borrowed(c));
      return op == OP_StoreMember || op == OP_StoreMemberRef || Push(c);
    }
    case OP_LoadMyMember: case OP_LoadMyMemberRef:
      if (!LoadMember(&m_class, U16(at + 1), op == OP_LoadMyMemberRef)) return false;
      // The interpreter's copy pushes an array a member holds uncounted
      // for the element access that takes it.
      if (m_runCode && m_runCode[m_at] == Fused::kLoadMyMemberBorrowed)
        m_state.stack.back() = Borrowed(m_state.stack.back());
      return true;
    case OP_StoreMyMember: case OP_StoreMyMemberKeep: case OP_StoreMyMemberRef: case OP_StoreMyMemberRefKeep: {
      const bool reference = op == OP_StoreMyMemberRef || op == OP_StoreMyMemberRefKeep;
      if (!(reference ? PopRef(c) : PopKnown(c)) || !StoreMember(&m_class, U16(at + 1), reference, c)) return false;
      if (op == OP_StoreMyMemberKeep) return Push(Borrowed(c));
      return op == OP_StoreMyMember || op == OP_StoreMyMemberRef || Push(c);
    }
    case OP_Return: case OP_ReturnValue: case OP_ReturnRef: {
      falls = false;
      const bool value = op != OP_Return;
      // Callers take the value as a reference exactly when the type says so.
      const bool reference = KindOfType(m_f.returnType, nullptr).tag == kRef;
      if (value != (m_f.returnType != 0) || (value && reference != (op == OP_ReturnRef)))
        return Fail("return that does not match the function's type");
      if (value && !(op == OP_ReturnRef ? PopRef(a) : PopPlain(a))) return false;
      if (value && !Fits(a, ShapeOf(m_function).result)) return Fail("returned value of the wrong kind");
      return m_state.stack.empty() || Fail("operands left at a return");
    }
    case OP_Wait: {
      falls = false;
      const uint32_t n = U16(at + 1);
      next = m_at + 3 + 8 * n;
      State handler = m_state;
      if (handler.stack.size() >= m_room) return Fail("operand stack overflow");
      handler.stack.push_back(RefTo(m_messageClass));
      for (uint32_t i = 0; i < n; ++i)
        if (!Flow(U32(at + 3 + 4 * n + 4 * i), handler)) return false;
      return true;
    }
    case OP_Switch: {
      falls = false;
      const uint32_t n = U16(at + 1);
      next = m_at + 3 + 8 * n + 4;
      if (!PopInt()) return false;
      for (uint32_t i = 0; i <= n; ++i)
        if (!Flow(U32(at + 3 + 4 * n + 4 * i), m_state)) return false;
      return true;
    }
    default: return Fail("illegal opcode");
  }
}

bool FunctionVerifier::Run(std::string& problem) {
  if (m_f.codeLength == 0) return true;
  // What arrays made here hold is learnt as the walk goes; a walk that
  // learnt something is made again, so that every load saw all stores.
  // Each site learns at most twice (a class, then that it has several).
  do {
    m_sitesChanged = false;
    if (!Pass(problem)) return false;
  } while (m_sitesChanged);
  return true;
}

bool FunctionVerifier::StateAt(const uint8_t* runCode, uint32_t at, State& state) {
  m_runCode = runCode;
  m_wanted = at;
  std::string problem;
  if (at >= m_f.codeLength || !Decodes() || !Run(problem) || !m_reached || m_mixedDepths) return false;
  state = m_wantedState;
  return true;
}

bool FunctionVerifier::Decodes() const {
  // The loader checked the code before it linked; it is checked again
  // because the walk takes it on trust and the bytes are not read-only.
  const uint32_t length = m_f.codeLength;
  const uint8_t* code = m_function.Code();
  std::vector<uint8_t> starts(length, 0);
  std::vector<uint32_t> targets;
  for (uint32_t at = 0; at < length;) {
    const Instruction* in = Find(code[at]);
    if (!in) return false;
    starts[at] = 1;
    uint64_t size = FixedSize(in->operands);
    if (size > length - at) return false;
    if (code[at] >= OP_Jump && code[at] <= OP_JumpGE) targets.push_back(U32(code + at + 1));
    if (in->operands == Operands::kWait || in->operands == Operands::kSwitch) {
      const uint32_t n = U16(code + at + 1), count = n + (in->operands == Operands::kSwitch ? 1 : 0);
      size += 8 * uint64_t(n) + (in->operands == Operands::kSwitch ? 4 : 0);
      if (size > length - at) return false;
      for (uint32_t i = 0; i < count; ++i) targets.push_back(U32(code + at + 3 + 4 * n + 4 * i));
    }
    at += uint32_t(size);
  }
  for (const uint32_t t : targets)
    if (t >= length || !starts[t]) return false;
  return true;
}

void FunctionVerifier::Keep() {
  if (!m_reached) {
    m_reached = true;
    m_wantedState = m_state;
    return;
  }
  State& kept = m_wantedState;
  if (kept.stack.size() != m_state.stack.size() || kept.locals.size() != m_state.locals.size()) {
    m_mixedDepths = true;
    return;
  }
  for (size_t i = 0; i < kept.stack.size(); ++i) kept.stack[i] = Merge(kept.stack[i], m_state.stack[i]);
  for (size_t i = 0; i < kept.locals.size(); ++i) kept.locals[i] = Merge(kept.locals[i], m_state.locals[i]);
}

bool FunctionVerifier::Pass(std::string& problem) {
  const uint32_t length = m_f.codeLength;
  m_work.clear();
  // Each pass sees every path afresh.
  m_reached = m_mixedDepths = false;
  m_wantedState = State{};
  // Operands live above the frame record (the loader fixed stack advance =
  // frame offset + 3) up to top + slots needed, which the frame push keeps
  // inside the stack.
  const int64_t room = int64_t(m_f.slotsNeeded) - m_f.stackAdvance;
  m_room = room > 0 ? size_t(room) : 0;
  m_in.assign(length, State{});
  m_seen.assign(length, 0);
  m_queued.assign(length, 0);
  // States are kept only where paths join: at the entry and at every
  // target of a jump, switch or wait. Between them the walk goes on with
  // the state it has.
  m_join.assign(length, 0);
  m_join[0] = 1;
  const uint8_t* code = m_function.Code();
  for (uint32_t at = 0; at < length;) {
    const Instruction& in = kInstructions[code[at]];
    uint32_t size = FixedSize(in.operands);
    if (code[at] >= OP_Jump && code[at] <= OP_JumpGE) m_join[U32(code + at + 1)] = 1;
    if (in.operands == Operands::kWait || in.operands == Operands::kSwitch) {
      const uint32_t n = U16(code + at + 1), targets = n + (in.operands == Operands::kSwitch ? 1 : 0);
      const uint8_t* t = code + at + 3 + 4 * n;
      for (uint32_t i = 0; i < targets; ++i) m_join[U32(t + 4 * i)] = 1;
      size += 8 * n + (in.operands == Operands::kSwitch ? 4 : 0);
    }
    at += size;
  }

  State entry;
  entry.locals.assign(size_t(m_f.frameOffset - m_f.localsOffset), Kind{});
  entry.locals[0] = RefTo(&m_class);
  const std::vector<Kind>& params = m_know.ParamsOf(m_function);
  for (size_t i = 0; i < params.size() && i + 1 < entry.locals.size(); ++i) entry.locals[i + 1] = params[i];
  m_seen[0] = m_queued[0] = 1;
  m_in[0] = entry;
  m_work.push_back(0);
  while (!m_work.empty()) {
    m_at = m_work.back();
    m_work.pop_back();
    m_queued[m_at] = 0;
    m_state = m_in[m_at];
    for (;;) {
      uint32_t next = 0;
      bool falls = false;
      if (m_runCode && m_at == m_wanted) Keep();
      if (!Step(code + m_at, next, falls)) {
        problem = m_problem;
        return false;
      }
      if (!falls) break;
      if (next >= length) {
        problem = (Fail("code that runs past its end"), m_problem);
        return false;
      }
      if (m_join[next]) {
        if (!Flow(next, m_state)) {
          problem = m_problem;
          return false;
        }
        break;
      }
      m_at = next;
    }
  }
  return true;
}

}  // namespace

bool SameCallShape(const GSFunction& expected, const GSFunction& callee) {
  if (&expected == &callee) return true;
  const ImageFunction& a = *expected.record;
  const ImageFunction& b = *callee.record;
  auto referenceResult = [](const ImageFunction& f) { return KindOfType(f.returnType, nullptr).tag == kRef; };
  if (a.paramSlots != b.paramSlots || (a.returnType != 0) != (b.returnType != 0) ||
      referenceResult(a) != referenceResult(b))
    return false;
  // The same reference parameters, each as often, whatever their order:
  // counted in place, as a call that resolves anew asks it and must not
  // allocate.
  auto times = [](const ImageFunction& f, uint32_t slot) {
    size_t n = 0;
    for (uint32_t s : f.referenceSlots) n += s == slot;
    return n;
  };
  size_t aParameters = 0, bParameters = 0;
  for (uint32_t s : a.referenceSlots) {
    if (s >= a.paramSlots) continue;
    ++aParameters;
    if (times(a, s) != times(b, s)) return false;
  }
  for (uint32_t s : b.referenceSlots) bParameters += s < b.paramSlots;
  return aParameters == bParameters;
}

bool CountedSlotsAt(const GSFunction& function, uint32_t at, std::vector<uint32_t>& operands,
                    std::vector<uint32_t>& temporaries) {
  operands.clear();
  temporaries.clear();
  if (!function.library || !function.cls || function.IsNative() || function.record->codeLength == 0) return false;
  Knowledge knowledge;
  FunctionVerifier walk(*function.library, *function.cls, function,
                        knowledge.ClassNamed(*function.library, "Message"), knowledge);
  State state;
  // A function that never ran has no copy yet, and no call of it under way.
  const uint8_t* run = function.runCode.empty() ? function.Code() : function.runCode.data();
  if (!walk.StateAt(run, at, state)) return false;
  auto counted = [](const Kind& k) { return k.tag == kRef && k.owned; };
  for (size_t i = 0; i < state.stack.size(); ++i)
    if (counted(state.stack[i])) operands.push_back(uint32_t(i));
  const std::vector<uint32_t>& references = function.record->referenceSlots;
  for (size_t i = 1; i < state.locals.size(); ++i)
    if (counted(state.locals[i]) && std::find(references.begin(), references.end(), i) == references.end())
      temporaries.push_back(uint32_t(i));
  return true;
}

bool VerifyLibraryCode(GSLibrary& library, std::string& problem) {
  Knowledge knowledge;
  // What a message wait hands its handler.
  const GSClass* messageClass = knowledge.ClassNamed(library, "Message");

  for (const auto& c : library.Classes()) {
    // Code of a base reads and writes its block inside this class's
    // instances by its own idea of which words are headers and which hold
    // references: this class must agree word for word.
    const Words& mine = knowledge.WordsOf(*c);
    for (size_t b = 0; b < c->record->bases.size(); ++b) {
      const GSClass* base = c->Base(b);
      if (!base) continue;
      const Words& theirs = knowledge.WordsOf(*base);
      const uint32_t offset = c->record->bases[b].memberOffset, size = theirs.extent;
      if (uint64_t(offset) + size > c->record->instanceWords || Window(mine.headers, offset, size) != theirs.headers ||
          Window(mine.references, offset, size) != theirs.references) {
        problem = std::string("layout of ") + c->name + " does not keep the block of " + base->name;
        return false;
      }
    }
    for (uint32_t r : mine.references)
      if (mine.Header(r)) {
        problem = std::string("layout of ") + c->name + " puts a reference on a block header";
        return false;
      }
    // A call enters a script function at its first byte: every one a call
    // can reach through the table must have code (only a class initialiser
    // has none, and that is run only when it has).
    for (const GSFunctionTableEntry& e : c->functionTable) {
      const GSFunction* f = e.reference ? e.reference->function : nullptr;
      if (f && !f->IsNative() && f->record->codeLength == 0) {
        problem = std::string("function table of ") + c->name + " leads to " + f->name + ", which has no code";
        return false;
      }
    }
    // An override must keep the shape of the function whose table slot it
    // takes, or a call typed by the base would unbalance the caller.
    const ImageClass& record = *c->record;
    for (size_t b = 0; b < record.bases.size(); ++b) {
      const GSClass* base = c->Base(b);
      if (!base) continue;
      uint32_t part = 0;
      bool placed = false;
      for (const ImageLayoutEntry& e : record.layout)
        if (e.kind == 1 && e.slot == record.bases[b].memberOffset + 1) part = uint32_t(e.value), placed = true;
      if (!placed) {  // the loader lets no base block in without it
        problem = std::string("layout of ") + c->name + " gives " + base->name + " no function table";
        return false;
      }
      for (size_t j = 0; j < base->functionTable.size(); ++j) {
        const GSFunctionTableEntry& theirs = base->functionTable[j];
        if (!theirs.reference || !theirs.reference->function) continue;
        const size_t at = size_t(part) + j;
        const GSFunctionTableEntry* ours = at < c->functionTable.size() ? &c->functionTable[at] : nullptr;
        const GSFunction* mineF = ours && ours->reference ? ours->reference->function : nullptr;
        const GSFunction& theirF = *theirs.reference->function;
        if (!mineF || !SameShape(ShapeOf(*mineF), ShapeOf(theirF)) || mineF->IsNative() != theirF.IsNative() ||
            !(ShapeOf(*mineF).result == ShapeOf(theirF).result) ||
            knowledge.ParamsOf(*mineF) != knowledge.ParamsOf(theirF)) {
          problem = std::string("function table of ") + c->name + " does not keep the shape of " + base->name;
          return false;
        }
      }
    }
    for (const GSFunction& f : c->functions) {
      FunctionVerifier verifier(library, *c, f, messageClass, knowledge);
      if (!verifier.Run(problem)) return false;
    }
  }
  return true;
}

}  // namespace GSRuntime
