/*
 * Walks a checked syntax tree and writes stack-machine bytecode for each class, its functions and
 * its member initialisers. Instructions go straight into the buffer m_code points to, while the
 * stack depth and the line table are kept up on the way; targets not yet known are patched in
 * later. Class code has a fixed order: BeginClass, then the members, then EndClass. GenerateCode
 * runs the whole tree at once, while GSMemberGenerator feeds the same generator one member at a
 * time. A false result stops the walk, and the output may then hold a partial class.
 */
#include "script/compiler/GSCodeGenerator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <type_traits>

#include "script/compiler/GSChecker.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"
#include "script/isa/GSInstructionSet.h"

namespace GSCompiler {

namespace {

// Only the table's own slots depend on it: eight bytes to a step, since
// most strings a library holds are function signatures of some length.
uint32_t StringHash(std::string_view text) {
  // The length goes into the seed because the tail below pads with zero bits: "a" and "a" followed
  // by a zero byte would otherwise mix the same words.
  uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
  const char* p = text.data();
  size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since p need not be aligned for an
    // eight-byte load.
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    // A multiplication carries differences only upwards, so the high half is folded back down; the
    // slot is picked from the low bits.
    hash ^= hash >> 32;
  }
  // The last zero to seven bytes, first byte lowest: "abc" gives 0x636261. A length that is a
  // multiple of eight leaves this zero.
  uint64_t tail = 0;
  for (size_t i = 0; i < left; ++i) tail |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 29;
  return static_cast<uint32_t>(hash);
}

}  // namespace

// Makes room for count bytes beyond m_size without changing m_size. Capacity doubles from 256, or
// goes straight to the needed size when that is larger: capacity 256, size 250 and count 400 give
// 650. The block may move, so pointers into it do not outlive a growth; the generator keeps
// offsets instead.
void GSCodeBytes::Grow(size_t count) {
  // Written as a subtraction so that the test itself cannot wrap, as m_size + count could.
  if (count > SIZE_MAX / 2 - m_size) throw std::bad_alloc();
  size_t capacity = m_capacity ? 2 * m_capacity : 256;
  if (capacity < m_size + count) capacity = m_size + count;
  // The result is held apart from m_data because a failed realloc leaves the old block alive; the
  // members still describe it when bad_alloc is thrown.
  void* grown = std::realloc(m_data, capacity);
  if (!grown) throw std::bad_alloc();
  m_data = static_cast<uint8_t*>(grown);
  m_capacity = capacity;
}

// Gives the zero-based index of text, adding a copy on first sight, so equal texts share one
// index. Slots are probed linearly and hold index + 1, which leaves 0 to mean empty. Strings are
// only appended, so an index stays valid until Clear.
uint32_t GSStringTable::Index(std::string_view text) {
  const uint32_t hash = StringHash(text);
  if (!m_slots.empty()) {
    const size_t mask = m_slots.size() - 1;
    // The probe ends because the table is kept at most half full, so there is an empty slot to
    // stop at.
    for (size_t i = hash & mask; m_slots[i].index; i = (i + 1) & mask) {
      const Slot slot = m_slots[i];
      // The stored hash is compared first; the text itself is read only when all 32 bits agree.
      if (slot.hash == hash && m_strings[slot.index - 1] == text) return slot.index - 1;
    }
  }
  // Also makes the first table, since 2 > 0. With 64 slots the 33rd string grows it, as 66 > 64.
  // This must come before the mask is taken below.
  if (2 * (m_strings.size() + 1) > m_slots.size()) Grow();
  const uint32_t index = static_cast<uint32_t>(m_strings.size());
  // The length plus its terminator has to fit the arena's 32-bit size.
  if (text.size() >= UINT32_MAX) throw std::bad_alloc();
  // The table keeps its own copy, so the view stored in m_strings does not depend on the caller's
  // buffer. The terminator is not counted in that view.
  char* copy = static_cast<char*>(m_texts.AllocAligned(static_cast<uint32_t>(text.size() + 1), 1));
  if (!copy) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  m_strings.emplace_back(copy, text.size());
  const size_t mask = m_slots.size() - 1;
  // The slot is looked for afresh: Grow may have changed both the mask and the place of every
  // entry since the first probe.
  size_t i = hash & mask;
  while (m_slots[i].index) i = (i + 1) & mask;
  m_slots[i] = Slot{hash, index + 1};
  return index;
}

// Doubles the slots, or starts with 64. The size stays a power of two, which masking with size - 1
// relies on. Entries are placed again by their stored hashes, so no text is read, and no duplicate
// check is needed because they already differ.
void GSStringTable::Grow() {
  std::vector<Slot> old(m_slots.empty() ? 64 : 2 * m_slots.size());
  old.swap(m_slots);
  const size_t mask = m_slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.index) continue;
    size_t i = slot.hash & mask;
    while (m_slots[i].index) i = (i + 1) & mask;
    m_slots[i] = slot;
  }
}

// Empties the table so that numbering starts again at 0. Views taken from it earlier point into
// the arena and end with it.
void GSStringTable::Clear() {
  m_strings.clear();
  m_slots.clear();
  // A cleared arena hands out nothing more: the table takes a new one.
  m_texts.~FrameMemory();
  new (&m_texts) Utils::FrameMemory(kTextFrame, kFirstTextFrame);
}

namespace {

using namespace GSInstructionSet;

// Marks an expression whose own code already left no value on the stack, so Emit must not pop one.
// EmitAssign, EmitCopy and EmitIncrement set it in the node's flags, beside the modifiers.
constexpr uint32_t kFlagConsumed = 1u << 23;

// What each opcode byte does to the stack's depth, by byte: 0 for a byte
// that is no instruction, as the table's look-up gave.
constexpr auto kStackEffects = [] {
  // Built at compile time and indexed by the opcode byte, so Charge needs a single array read per
  // instruction.
  std::array<int8_t, 256> effects{};
  for (uint32_t op = 0; op < kOpcodeCount; ++op) effects[op] = kInstructions[op].stack;
  return effects;
}();

// How many temporaries can be in use at one time; a ninth is refused with "expression too
// complex".
constexpr uint32_t kTemporaryCount = 8;

// Decides between the plain and the Ref form of an instruction. Strings, objects and the type
// codes above kTypeVoidArray count as references, apart from kTypeUntyped; kTypeVoidArray itself
// does not.
bool IsReference(int32_t type) {
  return type == kTypeString || type == kTypeObject || (type > kTypeVoidArray && type != kTypeUntyped);
}
// kTypeVoidArray lies outside this range, which is why kOpNew asks for it separately.
bool IsArray(int32_t type) { return type > kTypeVoidArray && type <= kTypeObjectArray; }
// Null is accepted here and in IsOp and IsStmt, so optional children can be passed without a
// check.
bool IsExpr(const GSNode* n, int32_t kind) { return n && n->category == kExpression && n->kind == kind; }
bool IsOp(const GSNode* n, int32_t code) { return IsExpr(n, kExprOperator) && n->subtype == code; }
bool IsStmt(const GSNode* n, int32_t kind) { return n && n->category == kStatement && n->kind == kind; }
// The last node of a sibling chain. Its type stands for the chain's value wherever a list is used
// as an expression. Null gives null.
const GSNode* LastOf(const GSNode* n) {
  while (n && n->next) n = n->next;
  return n;
}
// True when slot is a place in the function's frame; otherwise the generator treats slot as a
// member of me.
bool IsFrameVariable(const GSNode* n) { return (n->flags & kModifierFrameVariable) != 0; }

// position is the code offset of the case's first instruction, and line is kept for the duplicate
// message.
struct CaseRecord {
  uint32_t position;
  int32_t value;
  int32_t line;
};

// A switch or wait being emitted: its labels' records in emission order.
struct LabelOwner {
  // The record lives on the C++ stack of EmitSwitch or EmitWait. While the body is emitted, the
  // owner node's codeWord[0] holds its address, and that is how the labels inside find it.
  std::vector<CaseRecord> cases;
  bool hasDefault = false;
  uint32_t defaultPosition = 0;
  // Filled together with handlerPositions in EmitOn: equal indices belong to one handler.
  std::vector<const GSNode*> handlers;
  std::vector<uint32_t> handlerPositions;
  uint32_t breakLabel = 0;
};

// position means something only once defined is set. A jump may name the label before that.
struct Label {
  bool defined = false;
  uint32_t position = 0;
};

// operand is the offset of the four target bytes inside the code, not of the opcode. message is
// not copied, so it must outlive the function's emission; the callers pass literals.
struct Fixup {
  uint32_t label;
  uint32_t operand;
  const char* message;
  int32_t line;
};

// One generator serves a whole file. m_class, m_function and m_code say where code currently goes,
// and the instruction writers need m_code to be set. The emitting methods return false to stop;
// most leave the stack holding just the value of what they emitted.
class Generator {
 public:
  Generator(GSCompileContext& compile, GSParseContext& file, GSGeneratedCode& out)
      : m_table(*compile.symbols), m_file(file), m_out(out) {}

  bool EmitList(GSNode* list);
  // A class's code a member at a time (EmitClass in steps).
  bool BeginClass(GSNode* n);
  bool EmitMember(GSNode* n);
  bool EndClass(bool ok);

 private:
  bool Emit(GSNode* n);
  bool EmitDeclaration(GSNode* n);
  bool EmitStatement(GSNode* n);
  bool EmitExpression(GSNode* n);
  bool EmitClass(GSNode* n);
  bool EmitFunction(GSNode* n);
  bool EmitDeclarator(GSNode* n);
  bool EmitOperator(GSNode* n);
  bool EmitCall(GSNode* n);
  bool EmitConstant(GSNode* n);
  bool EmitLoad(GSNode* n);
  bool EmitCompare(GSNode* n);
  bool EmitIncrement(GSNode* n);
  bool EmitAssign(GSNode* n);
  bool EmitCopy(GSNode* n);
  bool EmitShortCircuit(GSNode* n, uint8_t jump);
  bool EmitSwitch(GSNode* n);
  bool EmitWait(GSNode* n);
  bool EmitOn(GSNode* n);
  bool EmitFor(GSNode* n);
  bool EmitWhile(GSNode* n);
  bool EmitIf(GSNode* n);
  // The condition chain, its value tested as a bool.
  bool EmitCondition(GSNode* condition);
  bool EmitStoreParts(GSNode* target);
  bool EmitStore(GSNode* target, bool keep);
  bool EmitConverted(GSNode* value, int32_t type, const char* className);
  bool Convert(int32_t from, const char* fromClass, int32_t to, const char* toClass);
  bool ConvertToString(int32_t from);
  bool ClassReference(const char* name, uint16_t& index);
  // The string's table index as a 16-bit operand; false when it has none.
  bool StringOperand(const char* text, uint16_t& index);

  // Instruction writers: line entry, stack model, bytes.
  void Op(uint8_t op);
  void OpU16(uint8_t op, uint16_t a);
  void OpU16U16(uint8_t op, uint16_t a, uint16_t b);
  void OpU32(uint8_t op, uint32_t a);
  void Charge(uint8_t op);
  void StartLine();
  void PutU16(uint16_t v);
  void PutU32(uint32_t v);
  void PatchU32(uint32_t at, uint32_t v);
  uint32_t Position() const { return static_cast<uint32_t>(m_code->bytes.size()); }
  uint32_t Reserve(uint32_t bytes);
  // A jump written into bytes reserved earlier; charged to the stack model
  // but kept out of the line table, which stays in code order.
  void PatchJump(uint32_t at, uint8_t op, uint32_t target);
  void Jump(uint8_t op, uint32_t label, const char* message, int32_t line);

  // Ids are given out before their positions are known, so that code can jump forward to them.
  uint32_t NewLabel() {
    if (m_labels.size() <= m_nextLabel) m_labels.resize(m_nextLabel + 1);
    m_labels[m_nextLabel] = Label{};
    return m_nextLabel++;
  }
  uint32_t NamedLabel(const char* name);
  bool DefineLabel(uint32_t id, uint32_t position);
  uint32_t ResolveFixups();

  bool AcquireTemporary(int32_t line, uint16_t& slot);
  void ReleaseTemporary(uint16_t slot);

  // A copy of what a scratch vector holds in the generated code's arena.
  template <typename Items>
  auto Keep(const Items& items) {
    using T = std::remove_const_t<std::remove_reference_t<decltype(*items.data())>>;
    // An empty list takes nothing from the arena.
    if (items.empty()) return GSArenaRun<T>();
    // The arena takes a 32-bit byte count, so the product is checked before it is narrowed.
    if (items.size() > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    void* copy = m_out.arena.AllocAligned(static_cast<uint32_t>(items.size() * sizeof(T)), alignof(T));
    if (!copy) throw std::bad_alloc();
    // A raw byte copy, which is right only for trivially copyable items such as code bytes and
    // line entries.
    std::memcpy(copy, items.data(), items.size() * sizeof(T));
    return GSArenaRun<T>(static_cast<const T*>(copy), items.size());
  }

  // Placed at the line of the code being made, as every message is.
  bool Internal(const char* text) {
    CompilerReport(m_file, false, false, m_line, "%s", text);
    return false;
  }

  GSSymbolTable& m_table;
  GSParseContext& m_file;
  GSGeneratedCode& m_out;
  // Set from BeginClass to EndClass. The object belongs to m_out.classes through a unique_ptr, so
  // this pointer stays good when that vector grows.
  GSCClass* m_class = nullptr;
  // Null while member initialisers are made. Charge, EmitList and EmitDeclarator use that to tell
  // function code from class-level code.
  GSCFunction* m_function = nullptr;
  GSCodeBuffer* m_code = nullptr;
  int32_t m_line = 0;
  // The code and line table of the function being made.
  GSCodeBuffer m_functionCode;
  std::vector<GSLineInfo> m_functionLines;
  // The line of the line table's last entry; kNoLine while it has none.
  // Every instruction asks whether its line starts an entry: one compare.
  static constexpr uint64_t kNoLine = uint64_t{1} << 32;
  // Wider than a line number so that kNoLine, 2 to the 32nd, can equal none: the first instruction
  // of a function always starts an entry.
  uint64_t m_tableLine = kNoLine;

  uint32_t m_nextLabel = 0;
  // By label id; ids run from 0 within a function.
  std::vector<Label> m_labels;
  // The names used by goto and label statements, kept for one function only.
  std::map<std::string, uint32_t> m_namedLabels;
  std::vector<Fixup> m_fixups;
  bool m_temporaryUsed[kTemporaryCount] = {};
  // The frame slot of temporary 0: behind parameters and locals in a function, slot 1 in an
  // initialiser.
  int32_t m_temporaryBase = 0;
  // Points at the count in the function or class being made, which records the most temporary
  // slots it needed.
  int32_t* m_temporaryCount = nullptr;
};

// ---- instruction writers -----------------------------------------------------------

// Out of line: growing the line table is rare, and inside Charge it makes
// every instruction pay for the registers it needs.
__attribute__((noinline)) void Generator::StartLine() {
  // Position() is still the start of the coming instruction here, because Charge runs before any
  // of its bytes are written.
  m_functionLines.push_back(GSLineInfo{Position(), static_cast<uint32_t>(m_line)});
  m_tableLine = static_cast<uint32_t>(m_line);
}

void Generator::Charge(uint8_t op) {
  if (m_tableLine != static_cast<uint32_t>(m_line) && m_code == &m_functionCode && m_function) StartLine();
  m_code->depth += kStackEffects[op];
  if (m_code->depth > m_code->maxDepth) m_code->maxDepth = m_code->depth;
}

// Operands are written low byte first whatever the host's order: 0x1234 becomes 34 12.
void Generator::PutU16(uint16_t v) {
  uint8_t* at = m_code->bytes.Extend(2);
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Generator::PutU32(uint32_t v) {
  uint8_t* at = m_code->bytes.Extend(4);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Overwrites four bytes that already exist; at must come from Reserve or from an operand already
// written.
void Generator::PatchU32(uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m_code->bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Generator::Op(uint8_t op) {
  Charge(op);
  *m_code->bytes.Extend(1) = op;
}

void Generator::OpU16(uint8_t op, uint16_t a) {
  Charge(op);
  uint8_t* at = m_code->bytes.Extend(3);
  at[0] = op;
  at[1] = static_cast<uint8_t>(a);
  at[2] = static_cast<uint8_t>(a >> 8);
}

void Generator::OpU16U16(uint8_t op, uint16_t a, uint16_t b) {
  Charge(op);
  uint8_t* at = m_code->bytes.Extend(5);
  at[0] = op;
  at[1] = static_cast<uint8_t>(a);
  at[2] = static_cast<uint8_t>(a >> 8);
  at[3] = static_cast<uint8_t>(b);
  at[4] = static_cast<uint8_t>(b >> 8);
}

void Generator::OpU32(uint8_t op, uint32_t a) {
  Charge(op);
  uint8_t* at = m_code->bytes.Extend(5);
  at[0] = op;
  for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<uint8_t>(a >> (8 * i));
}

// Returns an offset rather than a pointer, since the buffer can move as later code is added. A
// count of zero is allowed, as in a wait without handlers.
uint32_t Generator::Reserve(uint32_t bytes) {
  const uint32_t at = Position();
  uint8_t* run = m_code->bytes.Extend(bytes);
  if (bytes) std::memset(run, 0, bytes);
  return at;
}

// Fills the five bytes of Reserve(5): the opcode and its four-byte target. The jump's stack effect
// is booked at this call, not when the bytes were reserved, so the depth seen by the code in
// between does not include it.
void Generator::PatchJump(uint32_t at, uint8_t op, uint32_t target) {
  m_code->depth += Find(op)->stack;
  m_code->bytes[at] = op;
  PatchU32(at + 1, target);
}

// Writes a jump with target 0 and leaves the real one to ResolveFixups. The operand is the last
// four bytes written: a jump at 100 ends at 105, so its operand is at 101.
void Generator::Jump(uint8_t op, uint32_t label, const char* message, int32_t line) {
  OpU32(op, 0);
  m_fixups.push_back(Fixup{label, Position() - 4, message, line});
}

// ---- labels and temporaries ----------------------------------------------------------

uint32_t Generator::NamedLabel(const char* name) {
  // The goto and the label statement both come here, and whichever is met first creates the id;
  // jumps therefore work in both directions. A null name counts as the empty one.
  const std::string key(name ? name : "");
  if (const auto it = m_namedLabels.find(key); it != m_namedLabels.end()) return it->second;
  const uint32_t id = NewLabel();
  m_namedLabels.emplace(key, id);
  return id;
}

// The first definition stands: a second one returns false and leaves the position as it was.
bool Generator::DefineLabel(uint32_t id, uint32_t position) {
  if (m_labels.size() <= id) m_labels.resize(id + 1);
  Label& label = m_labels[id];
  if (label.defined) return false;
  label.defined = true;
  label.position = position;
  return true;
}

// Runs once the whole body is emitted, when every label that exists has its position. An undefined
// one is reported with the jump's own line and the loop goes on, so each bad jump gets its
// message. Returns how many there were.
uint32_t Generator::ResolveFixups() {
  uint32_t failures = 0;
  for (const Fixup& fixup : m_fixups) {
    if (fixup.label >= m_labels.size() || !m_labels[fixup.label].defined) {
      CompilerReport(m_file, true, false, fixup.line, "%s, line %d", fixup.message, fixup.line);
      ++failures;
      continue;
    }
    PatchU32(fixup.operand, m_labels[fixup.label].position);
  }
  return failures;
}

// Hands out the lowest free temporary as a frame slot. With base 5 and temporaries 0 and 1 in use,
// the result is slot 7 and the owner's count rises to at least 3. The caller gives the slot back
// with ReleaseTemporary once the value is reloaded.
bool Generator::AcquireTemporary(int32_t line, uint16_t& slot) {
  for (uint32_t i = 0; i < kTemporaryCount; ++i) {
    if (m_temporaryUsed[i]) continue;
    m_temporaryUsed[i] = true;
    // The count covers every slot handed out, the highest one included.
    if (m_temporaryCount && *m_temporaryCount < static_cast<int32_t>(i) + 1) *m_temporaryCount = i + 1;
    slot = static_cast<uint16_t>(m_temporaryBase + static_cast<int32_t>(i));
    return true;
  }
  CompilerReport(m_file, true, false, line, "expression too complex, line %d.", line);
  return false;
}

// Takes the frame slot, as AcquireTemporary gave it, and ignores one outside the temporaries. The
// owner's count stays, because the frame still needs the room.
void Generator::ReleaseTemporary(uint16_t slot) {
  const int32_t i = static_cast<int32_t>(slot) - m_temporaryBase;
  if (i >= 0 && i < static_cast<int32_t>(kTemporaryCount)) m_temporaryUsed[i] = false;
}

// Turns a class name into the 16-bit operand used by casts, New, IsClass and static access. A
// missing name or one that is no class fails without a message from here.
bool Generator::ClassReference(const char* name, uint16_t& index) {
  GSSymbol* symbol = name ? m_table.Lookup(name, nullptr, 0) : nullptr;
  if (!symbol || symbol->kind != kSymbolClass) return false;
  // Comes before referenceIndex is read, so that the index read is the one the class has once
  // marked.
  m_table.MarkReferenced(symbol);
  if (symbol->referenceIndex < 0 || symbol->referenceIndex > 0xFFFF)
    return Internal("Internal compiler error: too many classes referenced.");
  index = static_cast<uint16_t>(symbol->referenceIndex);
  return true;
}

// Null is stored as the empty string. The last usable index is 0xFFFF, the largest a 16-bit
// operand can carry.
bool Generator::StringOperand(const char* text, uint16_t& index) {
  const uint32_t value = m_out.strings.Index(text ? text : "");
  if (value > 0xFFFF) return Internal("Internal compiler error: too many strings.");
  index = static_cast<uint16_t>(value);
  return true;
}

// ---- dispatch ----------------------------------------------------------------------

bool Generator::EmitList(GSNode* list) {
  for (GSNode* n = list; n; n = n->next) {
    // The line follows list members only; operands reached through EmitExpression keep the line of
    // the list member around them.
    if (m_function) m_line = n->line;
    if (!Emit(n)) return false;
  }
  return true;
}

bool Generator::EmitMember(GSNode* n) { return Emit(n); }

bool Generator::Emit(GSNode* n) {
  switch (n->category) {
    case kDeclaration:
      return EmitDeclaration(n);
    case kStatement:
      return EmitStatement(n);
    case kExpression: {
      if (!EmitExpression(n)) return false;
      // Drops a value nobody uses. In a for step `i++` on a variable, EmitIncrement leaves the old
      // value and this pop removes it; an assignment has already set kFlagConsumed and needs none.
      if ((n->flags & kFlagDiscarded) && !(n->flags & kFlagConsumed) && n->type != kTypeVoid)
        Op(IsReference(n->type) ? OP_PopRef : OP_Pop);
      return true;
    }
    default:
      return false;
  }
}

bool Generator::EmitDeclaration(GSNode* n) {
  switch (n->kind) {
    case kDeclFunction:
    case kDeclPrototype:
      return EmitFunction(n);
    case kDeclClass:
      return EmitClass(n);
    case kDeclVariableList: {
      // Members of a class with initial values all append to the class's one initialiser buffer,
      // so they run in the order they are emitted.
      if (n->flags & kFlagClassMember) {
        if (n->flags & kSpecDefine) return true;
        if (!m_class) return false;
        // Initialiser code runs with me in frame slot 0; its temporaries follow.
        m_code = &m_class->initialiser;
        m_temporaryBase = 1;
        m_temporaryCount = &m_class->initialiserTemporaries;
        const bool ok = EmitList(n->child[1]);
        // Cleared on failure too, so that nothing later writes into the initialiser by accident.
        m_code = nullptr;
        m_temporaryCount = nullptr;
        return ok;
      }
      return EmitList(n->child[1]);
    }
    case kDeclDeclarator:
      return EmitDeclarator(n);
    default:
      return true;
  }
}

// Opens the output record for a class and makes it current. It needs the class symbol in link[0].
// The record joins m_out before any member is emitted, so a failure later leaves it there.
bool Generator::BeginClass(GSNode* n) {
  GSSymbol* symbol = static_cast<GSSymbol*>(n->link[0]);
  if (!symbol || symbol->kind != kSymbolClass) return false;
  auto cls = std::make_unique<GSCClass>();
  cls->symbol = static_cast<GSClassSymbol*>(symbol);
  // Taken before the move below; moving a unique_ptr leaves the object where it is.
  m_class = cls.get();
  m_out.classes.push_back(std::move(cls));
  return true;
}

// Closes the current class whether or not its members succeeded, and passes ok through. BeginClass
// must have succeeded before.
bool Generator::EndClass(bool ok) {
  m_code = &m_class->initialiser;
  // A class with nothing to initialise keeps an empty buffer rather than one holding a lone
  // return.
  if (ok && !m_code->bytes.empty()) Op(OP_Return);
  m_code = nullptr;
  m_class = nullptr;
  return ok;
}

bool Generator::EmitClass(GSNode* n) { return BeginClass(n) && EndClass(EmitList(n->child[2])); }

// Handles definitions, prototypes and native functions. A native function gets an entry with its
// parameter layout but no code; any other prototype makes no entry; a body is emitted into the
// scratch buffers and then copied into the output.
bool Generator::EmitFunction(GSNode* n) {
  GSSymbol* symbol = static_cast<GSSymbol*>(n->link[0]);
  if (!symbol || symbol->kind != kSymbolFunction || !m_class) return false;
  GSFunctionSymbol* function = static_cast<GSFunctionSymbol*>(symbol);
  const char* name = n->child[1] && n->child[1]->text ? n->child[1]->text : "";
  const bool native = (function->modifiers & kSpecNative) != 0;
  GSNode* body = n->kind == kDeclFunction ? n->child[3] : nullptr;
  // Messages point at the function's name when there is one, since a declaration may end on
  // another line.
  const int32_t line = n->child[1] ? n->child[1]->line : n->line;
  if ((function->modifiers & kModifierNeverDefined) && !native) {
    CompilerReport(m_file, false, false, line, "Function %s not implemented", name);
    return false;
  }
  if (native && body) {
    CompilerReport(m_file, false, false, line, "Native function %s has been implemented", name);
    return false;
  }
  // A prototype whose function is defined elsewhere adds nothing, so the function is listed once,
  // by its definition.
  if (!body && !native) return true;

  // Where it stays while its code is made: the class's next function comes
  // only after.
  GSCFunction& current = m_class->functions.emplace_back();
  current.symbol = function;
  // Slot 0 is me, so parameters start at 1 and parameterSlots counts me as well: two parameters
  // take slots 1 and 2 and give 3.
  int32_t slot = 1;
  for (const GSNode* parameter = n->child[2]; parameter; parameter = parameter->next, ++slot)
    if (parameter->child[0] && IsReference(parameter->child[0]->subtype))
      current.referenceSlots.push_back(static_cast<uint32_t>(slot));
  current.parameterSlots = slot;
  current.locals = function->locals;
  if (!body) return true;

  m_function = &current;
  // The body is made in buffers kept from function to function and kept
  // at its size: a large class's functions then hold no room they do not
  // use, and their code is not copied over as it grows from nothing.
  m_functionCode.bytes.clear();
  m_functionCode.depth = 0;
  m_functionCode.maxDepth = 0;
  m_functionLines.clear();
  m_tableLine = kNoLine;
  m_code = &m_functionCode;
  m_line = n->line;
  // The frame is parameters, then locals, then temporaries: with 3 parameter slots and 4 locals
  // the first temporary is slot 7.
  m_temporaryBase = current.parameterSlots + current.locals;
  m_temporaryCount = &current.temporaries;
  // A function that failed inside an expression may have left temporaries marked as used.
  for (bool& used : m_temporaryUsed) used = false;
  bool ok = EmitList(body);
  // Jumps are patched in the scratch buffer, so this has to come before the bytes are copied out
  // below.
  if (ok && ResolveFixups() != 0) ok = false;
  current.code.bytes = Keep(m_functionCode.bytes);
  current.code.depth = m_functionCode.depth;
  current.code.maxDepth = m_functionCode.maxDepth;
  current.lines = Keep(m_functionLines);
  // Label ids start at 0 again for the next function, so fixups and names from this one must not
  // survive.
  m_fixups.clear();
  m_labels.clear();
  m_namedLabels.clear();
  m_nextLabel = 0;
  m_function = nullptr;
  m_code = nullptr;
  m_temporaryCount = nullptr;
  return ok;
}

// Records the slot when it holds a reference, and does so before looking for a value, so that
// uninitialised variables are listed as well. A value is converted to the declared type and stored
// in the frame or, outside a function, in a member of me.
bool Generator::EmitDeclarator(GSNode* n) {
  GSNode* name = n->child[0];
  if (!name) return true;
  const bool frame = IsFrameVariable(name);
  if (IsReference(name->type)) {
    if (m_function)
      m_function->referenceSlots.push_back(name->slot);
    else if (m_class)
      m_class->referenceMembers.push_back(name->slot);
  }
  GSNode* value = n->child[1];
  if (!value) return true;
  if (!EmitConverted(value, name->type, name->className)) return false;
  const bool reference = IsReference(name->type);
  OpU16(frame ? (reference ? OP_StoreLocalRef : OP_StoreLocal) : (reference ? OP_StoreMyMemberRef : OP_StoreMyMember),
        static_cast<uint16_t>(name->slot));
  return true;
}

// ---- statements --------------------------------------------------------------------

bool Generator::EmitCondition(GSNode* condition) {
  if (!EmitList(condition)) return false;
  const GSNode* last = LastOf(condition);
  // A reference is turned into a bool for the conditional jump that follows; other types are
  // tested as they are. An empty condition emits nothing, so EmitFor deals with that case itself.
  if (last && IsReference(last->type)) Op(OP_RefBool);
  return true;
}

bool Generator::EmitStatement(GSNode* n) {
  switch (n->kind) {
    case kStmtReturn:
      if (!n->child[0]) {
        Op(OP_Return);
        return true;
      }
      if (!EmitList(n->child[0])) return false;
      // In a chain of expressions the last one is the returned value, so its type picks the
      // instruction.
      Op(IsReference(LastOf(n->child[0])->type) ? OP_ReturnRef : OP_ReturnValue);
      return true;
    case kStmtBreak:
    case kStmtContinue: {
      // link[0] names the statement to leave or repeat. Its codeLabel[0] is the continue target
      // and codeLabel[1] the break target; both are set before the body is emitted.
      const GSNode* target = static_cast<const GSNode*>(n->link[0]);
      if (!target) return false;
      const bool isBreak = n->kind == kStmtBreak;
      Jump(OP_Jump, target->codeLabel[isBreak ? 1 : 0], isBreak ? "Break" : "Continue", n->line);
      return true;
    }
    case kStmtGoto:
      Jump(OP_Jump, NamedLabel(n->child[0] ? n->child[0]->text : ""), "no matching label", n->line);
      return true;
    case kStmtFor:
      return EmitFor(n);
    case kStmtWhile:
      return EmitWhile(n);
    case kStmtIf:
      return EmitIf(n);
    case kStmtSwitch:
      return EmitSwitch(n);
    case kStmtDefault:
    case kStmtCase: {
      const GSNode* owner = static_cast<const GSNode*>(n->link[0]);
      // Zero outside the owner's body, so a label that is not inside a switch being emitted fails
      // here.
      LabelOwner* state = owner ? reinterpret_cast<LabelOwner*>(owner->codeWord[0]) : nullptr;
      if (!state) return false;
      if (n->kind == kStmtDefault) {
        state->hasDefault = true;
        state->defaultPosition = Position();
      } else {
        // A case writes no instruction, only its position, so the code of the case before it runs
        // on into this one.
        state->cases.push_back(CaseRecord{Position(), n->child[0] ? n->child[0]->intValue : 0, n->line});
      }
      return true;
    }
    case kStmtLabel:
      DefineLabel(NamedLabel(n->child[0] ? n->child[0]->text : ""), Position());
      return true;
    case kStmtCompound:
      return EmitList(n->child[0]);
    case kStmtWait:
      return EmitWait(n);
    case kStmtOn:
      return EmitOn(n);
    default:
      return false;
  }
}

// Layout: start, condition, JumpFalse to the end, body, step, Jump to the condition. The continue
// label sits at the step, so continue still runs it; the break label sits after the back jump.
bool Generator::EmitFor(GSNode* n) {
  n->codeLabel[0] = NewLabel();
  n->codeLabel[1] = NewLabel();
  if (!EmitList(n->child[0])) return false;
  const uint32_t top = Position();
  if (n->child[1]) {
    if (!EmitCondition(n->child[1])) return false;
  } else {
    // Without a condition a constant 1 is tested, which keeps the exit jump and the code shape the
    // same for both cases.
    Op(OP_PushOne);
  }
  const uint32_t j = Reserve(5);
  if (!EmitList(n->child[2])) return false;
  DefineLabel(n->codeLabel[0], Position());
  // The step runs for its effect alone: nothing of it stays on the stack.
  for (GSNode* step = n->child[3]; step; step = step->next) step->flags |= kFlagDiscarded;
  if (!EmitList(n->child[3])) return false;
  // The target lies behind and is already known, so the jump is written directly instead of
  // through a fixup.
  OpU32(OP_Jump, top);
  PatchJump(j, OP_JumpFalse, Position());
  DefineLabel(n->codeLabel[1], Position());
  return true;
}

// Continue goes to the top and so evaluates the condition again. The exit jump is reserved after
// the condition and patched once the back jump has been written, so that it lands behind it.
bool Generator::EmitWhile(GSNode* n) {
  n->codeLabel[0] = NewLabel();
  n->codeLabel[1] = NewLabel();
  const uint32_t top = Position();
  DefineLabel(n->codeLabel[0], top);
  if (!EmitCondition(n->child[0])) return false;
  const uint32_t j = Reserve(5);
  if (!EmitList(n->child[1])) return false;
  OpU32(OP_Jump, top);
  PatchJump(j, OP_JumpFalse, Position());
  DefineLabel(n->codeLabel[1], Position());
  return true;
}

bool Generator::EmitIf(GSNode* n) {
  if (!EmitCondition(n->child[0])) return false;
  const uint32_t j = Reserve(5);
  if (!EmitList(n->child[1])) return false;
  if (!n->child[2]) {
    PatchJump(j, OP_JumpFalse, Position());
    return true;
  }
  // Room for the jump that takes the true branch past the else part. The false jump lands just
  // behind it: with k at 60 the else part starts at 65.
  const uint32_t k = Reserve(5);
  if (!EmitList(n->child[2])) return false;
  PatchJump(j, OP_JumpFalse, k + 5);
  PatchJump(k, OP_Jump, Position());
  return true;
}

// Writes the value, OP_Switch, a 16-bit count and a table, then the body. The table holds all case
// values in rising order, then their code positions in the same order, then the default position.
// For two cases that is 20 bytes: values at 0 and 4, positions at 8 and 12, default at 16.
bool Generator::EmitSwitch(GSNode* n) {
  LabelOwner state;
  state.breakLabel = NewLabel();
  n->codeLabel[1] = state.breakLabel;
  n->codeWord[0] = reinterpret_cast<uintptr_t>(&state);
  if (!EmitList(n->child[0])) return false;
  Op(OP_Switch);
  uint32_t count = 0;
  // The switch's labels are chained through link[1]. They are counted before the body is emitted
  // because the table stands in front of it. A default is not counted: it has its own last place.
  for (const GSNode* label = static_cast<const GSNode*>(n->link[1]); label;
       label = static_cast<const GSNode*>(label->link[1]))
    count += IsStmt(label, kStmtCase);
  // The instruction's count is 16 bits: a larger one would be cut and the
  // library refused when loaded.
  if (count > 0xFFFF) {
    // The statement's own line is where its body ended; its value's line is
    // where it starts.
    const int32_t line = n->child[0] ? n->child[0]->line : n->line;
    CompilerReport(m_file, true, false, line, "too many cases in switch, line %d.", line);
    return false;
  }
  PutU16(static_cast<uint16_t>(count));
  const uint32_t table = Reserve(count * 8 + 4);
  const bool ok = EmitList(n->child[1]);
  // state ends with this call, so the node must not keep its address, on failure as well.
  n->codeWord[0] = 0;
  if (!ok) return false;
  const uint32_t end = Position();

  // Sorted by value; of two equal values the later label comes first, so a
  // duplicate names the earlier one's line. The default is held apart: any
  // int is a valid case value.
  std::vector<CaseRecord> sorted(state.cases.rbegin(), state.cases.rend());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const CaseRecord& a, const CaseRecord& b) { return a.value < b.value; });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i].value != sorted[i - 1].value) continue;
    CompilerReport(m_file, true, false, sorted[i].line, "case has duplicate value, line %d", sorted[i].line);
    return false;
  }
  // The table was sized by count; a different number of records would leave gaps or write over the
  // body.
  if (sorted.size() != count) return Internal("Internal compiler error.");
  uint32_t at = table;
  // Each call patches the current place and moves at on by four, so the positions follow straight
  // after the values.
  for (const CaseRecord& record : sorted) PatchU32((at += 4) - 4, static_cast<uint32_t>(record.value));
  for (const CaseRecord& record : sorted) PatchU32((at += 4) - 4, record.position);
  // Without a default, a value that matches no case goes where break goes.
  PatchU32(at, state.hasDefault ? state.defaultPosition : end);
  DefineLabel(state.breakLabel, end);
  return true;
}

// Writes OP_Wait, a 16-bit count and a table, then the handlers. The table has one pair of 16-bit
// string indices per handler, then one 32-bit position per handler, both in source order: for two
// handlers the pairs are at 0 and 4, the positions at 8 and 12. Continue goes back to OP_Wait and
// break goes past the last handler.
bool Generator::EmitWait(GSNode* n) {
  LabelOwner state;
  n->codeLabel[0] = NewLabel();
  n->codeLabel[1] = state.breakLabel = NewLabel();
  n->codeWord[0] = reinterpret_cast<uintptr_t>(&state);
  DefineLabel(n->codeLabel[0], Position());
  Op(OP_Wait);
  uint32_t count = 0;
  for (const GSNode* label = static_cast<const GSNode*>(n->link[1]); label;
       label = static_cast<const GSNode*>(label->link[1]))
    count += IsStmt(label, kStmtOn);
  if (count > 0xFFFF) {
    // Named at its first handler: the statement's own line is its end.
    int32_t line = n->line;
    for (const GSNode* label = static_cast<const GSNode*>(n->link[1]); label;
         label = static_cast<const GSNode*>(label->link[1]))
      if (label->line < line) line = label->line;
    CompilerReport(m_file, true, false, line, "too many handlers in wait, line %d.", line);
    return false;
  }
  PutU16(static_cast<uint16_t>(count));
  const uint32_t table = Reserve(count * 8);
  const bool ok = EmitList(n->child[0]);
  n->codeWord[0] = 0;
  if (!ok) return false;
  // EmitOn adds the records while the body is emitted; they have to match the number the table was
  // sized for.
  if (state.handlers.size() != count) return Internal("Internal compiler error.");
  uint32_t at = table;
  for (const GSNode* handler : state.handlers) {
    uint16_t major = 0, minor = 0;
    if (!StringOperand(handler->child[0]->text, major) || !StringOperand(handler->child[1]->text, minor)) return false;
    m_code->bytes[at] = static_cast<uint8_t>(major);
    m_code->bytes[at + 1] = static_cast<uint8_t>(major >> 8);
    m_code->bytes[at + 2] = static_cast<uint8_t>(minor);
    m_code->bytes[at + 3] = static_cast<uint8_t>(minor >> 8);
    at += 4;
  }
  for (uint32_t position : state.handlerPositions) {
    PatchU32(at, position);
    at += 4;
  }
  DefineLabel(state.breakLabel, Position());
  return true;
}

// Emits one message handler. Inside a wait it only records its names and position for EmitWait's
// table; standing alone it writes its own OP_Wait with a single entry. Either way the received
// message is then stored in the variable, or dropped when there is none.
bool Generator::EmitOn(GSNode* n) {
  const GSNode* major = n->child[0];
  const GSNode* minor = n->child[1];
  if (!major || !minor || !major->text || !minor->text) return false;
  const GSNode* owner = static_cast<const GSNode*>(n->link[0]);
  LabelOwner* state = owner ? reinterpret_cast<LabelOwner*>(owner->codeWord[0]) : nullptr;
  if (state) {
    // Ends the handler before this one, so that it does not run on into this one. The first has
    // none to end.
    if (!state->handlers.empty()) Jump(OP_Jump, state->breakLabel, "Break", n->line);
    state->handlers.push_back(n);
    state->handlerPositions.push_back(Position());
  } else {
    uint16_t majorIndex = 0, minorIndex = 0;
    if (!StringOperand(major->text, majorIndex) || !StringOperand(minor->text, minorIndex)) return false;
    Op(OP_Wait);
    PutU16(1);
    PutU16(majorIndex);
    PutU16(minorIndex);
    // The handler's position is the byte after this operand: with the operand at 50 the value
    // written is 54.
    PutU32(Position() + 4);
  }
  // The handler starts with the received message on the stack.
  m_code->depth += 1;
  if (m_code->depth > m_code->maxDepth) m_code->maxDepth = m_code->depth;
  GSNode* variable = n->child[2];
  if (!variable) {
    Op(OP_PopRef);
    return true;
  }
  // Such a target needs its object and index below the value, but the message is on the stack
  // already. It is parked in a temporary, the parts are pushed, and it is loaded again on top.
  const bool parts = IsOp(variable, kOpMember) || IsOp(variable, kOpIndex) || IsOp(variable, kOpRange);
  if (parts) {
    uint16_t t = 0;
    if (!AcquireTemporary(n->line, t)) return false;
    OpU16(OP_StoreLocal, t);
    if (!EmitStoreParts(variable)) return false;
    OpU16(OP_LoadLocal, t);
    ReleaseTemporary(t);
  }
  if (variable->className) {
    uint16_t cls = 0;
    if (!ClassReference(variable->className, cls)) return false;
    OpU16(OP_Cast, cls);
  }
  return EmitStore(variable, false);
}

// ---- expressions -------------------------------------------------------------------

bool Generator::EmitExpression(GSNode* n) {
  switch (n->kind) {
    case kExprOperator:
      return EmitOperator(n);
    case kExprConstant:
      return EmitConstant(n);
    case kExprIdentifier:
      return EmitLoad(n);
    case kExprCall:
      return EmitCall(n);
    case kExprMember:
      // A member name alone pushes nothing; the operator around it puts the slot into its own
      // instruction.
      return true;
    case kExprMe:
      OpU16(OP_LoadLocalRef, 0);
      return true;
    case kExprNull:
      Op(OP_PushZero);
      return true;
    default:
      return false;
  }
}

// Zero and one take the one-byte push instructions; other ints take five bytes. A bool must
// already be 0 or 1.
bool Generator::EmitConstant(GSNode* n) {
  switch (n->subtype) {
    case kConstBool:
      if (n->intValue != 0 && n->intValue != 1) return Internal("Compiler error GEC");
      Op(n->intValue ? OP_PushOne : OP_PushZero);
      return true;
    case kConstInt:
      if (n->intValue == 0 || n->intValue == 1)
        Op(n->intValue ? OP_PushOne : OP_PushZero);
      else
        OpU32(OP_PushConst, static_cast<uint32_t>(n->intValue));
      return true;
    case kConstFloat: {
      uint32_t bits = 0;
      // The operand carries the float's bit pattern, not a converted number.
      std::memcpy(&bits, &n->floatValue, 4);
      OpU32(OP_PushConst, bits);
      return true;
    }
    case kConstString: {
      uint16_t index = 0;
      if (!StringOperand(n->text, index)) return false;
      OpU16(OP_PushString, index);
      return true;
    }
    default:
      return false;
  }
}

// Static access pushes the class; otherwise the name is read from the frame or from a member of
// me, with the Ref form for reference types.
bool Generator::EmitLoad(GSNode* n) {
  if (n->flags & kFlagStaticAccess) {
    uint16_t cls = 0;
    if (!ClassReference(n->className, cls)) return false;
    OpU16(OP_PushStatic, cls);
    return true;
  }
  const bool reference = IsReference(n->type);
  if (IsFrameVariable(n))
    OpU16(reference ? OP_LoadLocalRef : OP_LoadLocal, static_cast<uint16_t>(n->slot));
  else
    OpU16(reference ? OP_LoadMyMemberRef : OP_LoadMyMember, static_cast<uint16_t>(n->slot));
  return true;
}

// Pushes the receiver, then the arguments, then calls. For `a.f(x)` the member operator sees that
// it is the callee and pushes only `a`; a plain name is called on me, frame slot 0.
bool Generator::EmitCall(GSNode* n) {
  GSNode* callee = n->child[0];
  if (!callee) return false;
  if (IsOp(callee, kOpMember)) {
    if (!EmitExpression(callee)) return false;
  } else {
    OpU16(OP_LoadLocalRef, 0);
  }
  if (!EmitList(n->child[1])) return false;
  const int32_t slots = static_cast<int32_t>(n->codeWord[0]);
  // Distance from the top of the stack to the receiver. A receiver and two one-slot arguments take
  // 3 slots, which gives -2, written as 0xFFFE.
  const uint16_t offset = static_cast<uint16_t>(1 - slots);
  // The word counts as the keyword only when no symbol is linked to it; a function that really has
  // this name is called in the normal way.
  const bool inherited = IsExpr(callee, kExprIdentifier) && callee->text &&
                         std::strcmp(callee->text, "inherited") == 0 && !callee->link[0];
  if (inherited) {
    OpU16(OP_CallInherited, offset);
  } else {
    const uint8_t op = (n->flags & kSpecNative) ? OP_CallNative : (n->flags & kSpecThread) ? OP_StartThread : OP_Call;
    OpU16U16(op, offset, static_cast<uint16_t>(n->slot));
  }
  // A call's effect depends on its arguments, so it is booked here: all slots go and a result
  // takes one. Three slots and an int result change the depth by -2.
  m_code->depth += (n->type != kTypeVoid ? 1 : 0) - slots;
  if (m_code->depth > m_code->maxDepth) m_code->maxDepth = m_code->depth;
  return true;
}

// Works on the value on top of the stack, so it has to run before anything else is pushed. Strings
// and null pass unchanged.
bool Generator::ConvertToString(int32_t from) {
  switch (from) {
    case kTypeInt: Op(OP_IntToString); return true;
    case kTypeBool: Op(OP_BoolToString); return true;
    case kTypeFloat: Op(OP_FloatToString); return true;
    case kTypeString:
    case kTypeNull: return true;
    default: return Internal("Compiler error GECTS");
  }
}

// Brings the value on top of the stack from one type to another. Equal types and an object paired
// with null need no code; an object bound for a different named class gets a cast. Pairs not
// listed, such as int to bool, also pass without an instruction.
bool Generator::Convert(int32_t from, const char* fromClass, int32_t to, const char* toClass) {
  const bool sameClass = (!fromClass && !toClass) || (fromClass && toClass && std::strcmp(fromClass, toClass) == 0);
  const bool equal = (from == to && (from != kTypeObject || sameClass)) ||
                     (from == kTypeNull && to == kTypeObject) || (from == kTypeObject && to == kTypeNull);
  if (equal) return true;
  if (to == kTypeString) return ConvertToString(from);
  if ((from == kTypeBool || from == kTypeInt) && to == kTypeFloat) {
    Op(OP_IntToFloat);
  } else if (from == kTypeFloat && (to == kTypeInt || to == kTypeBool)) {
    Op(OP_FloatToInt);
  } else if (from == kTypeObject && to == kTypeObject && toClass) {
    uint16_t cls = 0;
    if (!ClassReference(toClass, cls)) return false;
    OpU16(OP_Cast, cls);
  }
  return true;
}

// value must not be null: the type to convert from is read from the last node of its chain.
bool Generator::EmitConverted(GSNode* value, int32_t type, const char* className) {
  if (!EmitList(value)) return false;
  const GSNode* last = LastOf(value);
  return Convert(last->type, last->className, type, className);
}

// Pushes what a store needs below its value: nothing for a plain name, the object for a member,
// object and index for an element. A range pushes its object, then child[2], then child[1], with
// -1 for a bound left out. Reading a range uses the same order.
bool Generator::EmitStoreParts(GSNode* target) {
  if (IsOp(target, kOpMember)) return EmitExpression(target->child[0]);
  if (IsOp(target, kOpIndex)) return EmitExpression(target->child[0]) && EmitList(target->child[1]);
  if (IsOp(target, kOpRange)) {
    if (!EmitExpression(target->child[0])) return false;
    for (GSNode* index : {target->child[2], target->child[1]}) {
      if (index) {
        if (!EmitList(index)) return false;
      } else {
        OpU32(OP_PushConst, 0xFFFFFFFFu);
      }
    }
    return true;
  }
  return true;
}

// Expects the parts from EmitStoreParts with the value above them. With keep set, the value stays
// on the stack as the result of the assignment. The instruction follows from the target's shape,
// its reference type and keep.
bool Generator::EmitStore(GSNode* target, bool keep) {
  const bool reference = IsReference(target->type);
  if (IsExpr(target, kExprIdentifier)) {
    const uint16_t slot = static_cast<uint16_t>(target->slot);
    if (IsFrameVariable(target))
      OpU16(reference ? (keep ? OP_StoreLocalRefKeep : OP_StoreLocalRef) : (keep ? OP_StoreLocalKeep : OP_StoreLocal),
            slot);
    else
      OpU16(reference ? (keep ? OP_StoreMyMemberRefKeep : OP_StoreMyMemberRef)
                      : (keep ? OP_StoreMyMemberKeep : OP_StoreMyMember),
            slot);
    return true;
  }
  if (IsOp(target, kOpMember)) {
    const uint16_t slot = static_cast<uint16_t>(target->child[1] ? target->child[1]->slot : 0);
    OpU16(reference ? (keep ? OP_StoreMemberRefKeep : OP_StoreMemberRef) : (keep ? OP_StoreMemberKeep : OP_StoreMember),
          slot);
    return true;
  }
  if (IsOp(target, kOpIndex)) {
    if (target->child[0]->type == kTypeString)
      Op(keep ? OP_StringStoreCharKeep : OP_StringStoreChar);
    else
      Op(reference ? (keep ? OP_ArrayStoreRefKeep : OP_ArrayStoreRef) : (keep ? OP_ArrayStoreKeep : OP_ArrayStore));
    return true;
  }
  if (IsOp(target, kOpRange)) {
    if (target->child[0]->type == kTypeString)
      Op(keep ? OP_StringSetSliceKeep : OP_StringSetSlice);
    else
      Op(reference ? (keep ? OP_ArraySetSliceRefKeep : OP_ArraySetSliceRef)
                   : (keep ? OP_ArraySetSliceKeep : OP_ArraySetSlice));
    return true;
  }
  return Internal("Internal compiler error.");
}

bool Generator::EmitAssign(GSNode* n) {
  GSNode* target = n->child[0];
  GSNode* value = n->child[1];
  if (!target || !value) return false;
  if (!EmitStoreParts(target) || !EmitConverted(value, target->type, target->className)) return false;
  const GSNode* last = LastOf(value);
  // A string that comes from a variable, a call or a cast is copied before the store; other
  // results, such as a concatenation, are stored as they are.
  const bool copies = last->type == kTypeString &&
                      ((last->flags & kFlagLValue) || IsExpr(last, kExprCall) || IsOp(last, kOpCast));
  if (copies) Op(OP_StringCopy);
  const bool discarded = (n->flags & kFlagDiscarded) != 0;
  // A statement `a = b` uses the plain store, which leaves nothing to pop. In `c = a = b` the
  // inner assignment keeps its value for the outer one.
  if (discarded) n->flags |= kFlagConsumed;
  return EmitStore(target, !discarded);
}

bool Generator::EmitCopy(GSNode* n) {
  GSNode* target = n->child[0];
  GSNode* source = n->child[1];
  if (!target || !source) return false;
  if (!EmitStoreParts(target) || !EmitList(source)) return false;
  Op(target->type == kTypeString ? OP_StringCopy : OP_ArrayCopy);
  // The store below never keeps the value, whether or not the node is marked as discarded.
  n->flags |= kFlagConsumed;
  return EmitStore(target, false);
}

// The operand types choose the comparison: strings win over floats, then references, then plain
// values. A conversion follows its own operand at once, while that is still on top: `1 == "1"`
// becomes PushOne, IntToString, PushString, StringCmp.
bool Generator::EmitCompare(GSNode* n) {
  GSNode* a = n->child[0];
  GSNode* b = n->child[1];
  const int32_t x = a->type, y = b->type;
  if (x == kTypeString || y == kTypeString) {
    if (!EmitExpression(a) || !ConvertToString(x) || !EmitExpression(b) || !ConvertToString(y)) return false;
    Op(OP_StringCmp);
  } else if (x == kTypeFloat || y == kTypeFloat) {
    if (!EmitExpression(a)) return false;
    if (x != kTypeFloat) Op(OP_IntToFloat);
    if (!EmitExpression(b)) return false;
    if (y != kTypeFloat) Op(OP_IntToFloat);
    Op(OP_FCmp);
  } else if (x == kTypeObject || (x > kTypeVoidArray && x != kTypeUntyped)) {
    if (!EmitExpression(a) || !EmitExpression(b)) return false;
    Op(OP_RefCmp);
  } else {
    if (!EmitExpression(a) || !EmitExpression(b)) return false;
    Op(OP_Cmp);
  }
  // Indexed by distance from kOpLess, so the order must match the operator codes. The last two
  // entries use the comparison result as a truth value: equal gives zero, which OP_Not turns into
  // true.
  static constexpr uint8_t kSet[] = {OP_SetLT, OP_SetGT, OP_SetLE, OP_SetGE, OP_Not, OP_Bool};
  Op(kSet[n->subtype - kOpLess]);
  return true;
}

// `and` and `or` leave a truth value of 0 or 1, whatever the operand types:
// a kept operand is made a bool first, so `(2 and 3) == true` holds.
bool Generator::EmitShortCircuit(GSNode* n, uint8_t jump) {
  // Pushes one operand and makes it a bool. A bool passes unchanged.
  const auto operand = [&](GSNode* side) {
    if (!EmitExpression(side)) return false;
    if (IsReference(side->type))
      Op(OP_RefBool);
    else if (side->type == kTypeInt || side->type == kTypeFloat)
      Op(OP_Bool);
    return true;
  };
  if (!operand(n->child[0])) return false;
  const uint32_t j = Reserve(5);
  // Reached only when the jump was not taken: the first operand goes and the second becomes the
  // result. When it is taken, the first stays, so both paths end with one value.
  Op(OP_Pop);
  if (!operand(n->child[1])) return false;
  PatchJump(j, jump, Position());
  return true;
}

// Steps an int or float variable, member, array element or string character. Prefix leaves the new
// value and postfix the old one; a discarded result is avoided by plain stores where possible.
bool Generator::EmitIncrement(GSNode* n) {
  GSNode* target = n->child[0];
  if (!target) return false;
  const bool increment = n->subtype == kOpPostIncrement || n->subtype == kOpPreIncrement;
  const bool postfix = n->subtype == kOpPostIncrement || n->subtype == kOpPostDecrement;
  uint8_t step = 0;
  if (n->type == kTypeInt)
    step = increment ? OP_Inc : OP_Dec;
  else if (n->type == kTypeFloat)
    step = increment ? OP_FInc : OP_FDec;
  else
    return Internal("Internal compiler error.");
  const bool discarded = (n->flags & kFlagDiscarded) != 0;

  if (IsExpr(target, kExprIdentifier)) {
    const uint16_t slot = static_cast<uint16_t>(target->slot);
    const bool frame = IsFrameVariable(target);
    OpU16(frame ? OP_LoadLocal : OP_LoadMyMember, slot);
    if (postfix) {
      // With i at 5 the stack goes 5, then 5 5, then 5 6, and the store takes the 6. The old 5
      // stays as the result; if it is discarded, Emit pops it, so kFlagConsumed is not set on this
      // path.
      Op(OP_Dup);
      Op(step);
      OpU16(frame ? OP_StoreLocal : OP_StoreMyMember, slot);
      return true;
    }
    Op(step);
    if (discarded) n->flags |= kFlagConsumed;
    OpU16(frame ? (discarded ? OP_StoreLocal : OP_StoreLocalKeep) : (discarded ? OP_StoreMyMember : OP_StoreMyMemberKeep),
          slot);
    return true;
  }

  const bool member = IsOp(target, kOpMember);
  if (!member && !IsOp(target, kOpIndex)) return Internal("Internal compiler error.");
  const bool isString = !member && target->child[0]->type == kTypeString;
  const uint16_t slot = static_cast<uint16_t>(member && target->child[1] ? target->child[1]->slot : 0);
  if (!EmitExpression(target->child[0])) return false;
  if (member) {
    // The object is needed twice, by the load and by the store.
    Op(OP_DupRef);
    OpU16(OP_LoadMember, slot);
  } else {
    if (!EmitList(target->child[1])) return false;
    // Copies object and index as a pair, so an index with side effects is evaluated once.
    Op(OP_Dup2Ref);
    Op(isString ? OP_StringLoadChar : OP_ArrayLoad);
  }
  // From here on neither form leaves a value when the result is discarded.
  if (discarded) n->flags |= kFlagConsumed;
  if (postfix) {
    uint16_t t = 0;
    // The object and index still wait under the old value for the store, so a copy left on the
    // stack would be in the way. It goes into a temporary and is loaded again after the store.
    if (!discarded) {
      if (!AcquireTemporary(n->line, t)) return false;
      OpU16(OP_StoreLocalKeep, t);
    }
    Op(step);
    if (member)
      OpU16(OP_StoreMember, slot);
    else
      Op(isString ? OP_StringStoreChar : OP_ArrayStore);
    if (!discarded) {
      OpU16(OP_LoadLocal, t);
      ReleaseTemporary(t);
    }
    return true;
  }
  Op(step);
  if (member)
    OpU16(discarded ? OP_StoreMember : OP_StoreMemberKeep, slot);
  else if (isString)
    Op(discarded ? OP_StringStoreChar : OP_StringStoreCharKeep);
  else
    Op(discarded ? OP_ArrayStore : OP_ArrayStoreKeep);
  return true;
}

bool Generator::EmitOperator(GSNode* n) {
  GSNode* a = n->child[0];
  GSNode* b = n->child[1];
  const int32_t type = n->type;
  // Pushes both operands for an int or a float instruction. An int operand of a float operation is
  // converted before the other is pushed: `2 * 1.5` is push 2, IntToFloat, push 1.5, FMul.
  const auto binary = [&](uint8_t intOp, uint8_t floatOp) {
    const bool isFloat = type == kTypeFloat;
    if (!EmitExpression(a)) return false;
    if (isFloat && a->type != kTypeFloat) Op(OP_IntToFloat);
    if (!EmitExpression(b)) return false;
    if (isFloat && b->type != kTypeFloat) Op(OP_IntToFloat);
    Op(isFloat ? floatOp : intOp);
    return true;
  };
  switch (n->subtype) {
    case kOpPostDecrement:
    case kOpPostIncrement:
    case kOpPreDecrement:
    case kOpPreIncrement:
      return EmitIncrement(n);
    case kOpMember: {
      if (!a || !EmitExpression(a)) return false;
      // As the callee of a call, only the object is wanted; the call instruction itself carries
      // the function.
      if (IsExpr(n->parent, kExprCall) && n->parent->child[0] == n) return true;
      OpU16(IsReference(type) ? OP_LoadMemberRef : OP_LoadMember, static_cast<uint16_t>(b ? b->slot : 0));
      return true;
    }
    case kOpUnaryPlus:
      return EmitExpression(a);
    case kOpUnaryMinus:
      if (!EmitExpression(a)) return false;
      if (type == kTypeInt)
        Op(OP_Neg);
      else if (type == kTypeFloat)
        Op(OP_FNeg);
      else
        return Internal("Compiler error GEOUM");
      return true;
    case kOpNot:
      if (!EmitExpression(a)) return false;
      Op(a->type == kTypeBool || a->type == kTypeInt ? OP_Not : a->type == kTypeFloat ? OP_FNot : OP_RefNot);
      return true;
    case kOpComplement:
      if (!EmitExpression(a)) return false;
      Op(OP_BitNot);
      return true;
    case kOpRange: {
      if (!EmitStoreParts(n)) return false;
      Op(a->type == kTypeString ? OP_StringSlice : IsReference(type) ? OP_ArraySliceRef : OP_ArraySlice);
      return true;
    }
    case kOpIndex:
      if (!EmitExpression(a) || !EmitList(b)) return false;
      Op(a->type == kTypeString ? OP_StringLoadChar : IsReference(type) ? OP_ArrayLoadRef : OP_ArrayLoad);
      return true;
    case kOpCast:
      if (!b || !EmitList(b)) return false;
      return Convert(LastOf(b)->type, LastOf(b)->className, type, n->className);
    case kOpMultiply: return binary(OP_Mul, OP_FMul);
    case kOpDivide: return binary(OP_Div, OP_FDiv);
    case kOpRemainder: return binary(OP_Mod, OP_FMod);
    case kOpSubtract: return binary(OP_Sub, OP_FSub);
    case kOpAdd:
      if (type == kTypeString) {
        // Each side is made a string while it is on top, so `"n" + 5` converts the 5 just before
        // the concatenation.
        if (!EmitExpression(a) || !ConvertToString(a->type) || !EmitExpression(b) || !ConvertToString(b->type))
          return false;
        Op(OP_StringConcat);
        return true;
      }
      return binary(OP_Add, OP_FAdd);
    case kOpShiftLeft:
    case kOpShiftRight:
      if (!EmitExpression(a) || !EmitExpression(b)) return false;
      Op(n->subtype == kOpShiftLeft ? OP_Shl : OP_Shr);
      return true;
    case kOpLess:
    case kOpGreater:
    case kOpLessEqual:
    case kOpGreaterEqual:
    case kOpEqual:
    case kOpNotEqual:
      return EmitCompare(n);
    case kOpBitAnd:
    case kOpBitXor:
    case kOpBitOr:
      if (!EmitExpression(a) || !EmitExpression(b)) return false;
      Op(n->subtype == kOpBitAnd ? OP_And : n->subtype == kOpBitXor ? OP_Xor : OP_Or);
      return true;
    case kOpAnd:
      return EmitShortCircuit(n, OP_JumpFalseKeep);
    case kOpOr:
      return EmitShortCircuit(n, OP_JumpTrueKeep);
    case kOpAssign:
      return EmitAssign(n);
    case kOpSize:
      if (!EmitExpression(a)) return false;
      Op(a->type == kTypeString ? OP_StringSize : OP_ArraySize);
      return true;
    case kOpIsClass: {
      if (!EmitExpression(a)) return false;
      uint16_t cls = 0;
      if (!b || !ClassReference(b->text, cls)) return false;
      OpU16(OP_IsClass, cls);
      return true;
    }
    case kOpCopy:
      return EmitCopy(n);
    case kOpNew: {
      // The size comes from child[1]. Only string and object arrays use OP_NewRefArray; a void
      // array is made like the plain ones.
      if (IsArray(type) || type == kTypeVoidArray) {
        if (!b || !EmitList(b)) return false;
        Op(type == kTypeStringArray || type == kTypeObjectArray ? OP_NewRefArray : OP_NewArray);
        return true;
      }
      if (type == kTypeObject) {
        uint16_t cls = 0;
        if (!ClassReference(n->className, cls)) return false;
        OpU16(OP_New, cls);
        return true;
      }
      Op(OP_NewString);
      return true;
    }
    default:
      return Internal("Internal compiler error.");
  }
}

}  // namespace

// Keeps Generator, which is local to this source, out of the header. Its constructor dereferences
// compile.code, so that must exist already.
struct GSMemberGenerator::Parts {
  Parts(GSCompileContext& compile, GSParseContext& file) : generator(compile, file, *compile.code) {}
  Generator generator;
  // The functions of the current class declared by a prototype and not
  // yet defined.
  std::vector<const GSFunctionSymbol*> prototypes;
};

GSMemberGenerator::GSMemberGenerator(GSCompileContext& compile, GSParseContext& file) : m_table(*compile.symbols) {
  // Has to come before Parts is made, because the generator binds a reference to this object.
  compile.code = std::make_unique<GSGeneratedCode>();
  m_parts = std::make_unique<Parts>(compile, file);
}

// Defined here because the unique_ptr can destroy Parts only where the type is complete.
GSMemberGenerator::~GSMemberGenerator() = default;

// Begins a class; prototypes still noted from the class before must not count against this one.
bool GSMemberGenerator::ClassStart(GSNode* declaration) {
  m_parts->prototypes.clear();
  return m_parts->generator.BeginClass(declaration);
}

// Emits one member and says whether its code can stand. False means that emission failed or that
// the member gave out a new class or function reference index, even when its code was made.
bool GSMemberGenerator::Member(GSNode* member) {
  // A whole-file compile makes code once every class is checked, so the
  // reference indices of the classes the code names are all given out by
  // then: one the code would name first must wait for that compile.
  const int32_t classReferences = m_table.nextClassReference;
  const int32_t functionReferences = m_table.nextFunctionReference;
  bool ok = true;
  const GSSymbol* symbol = static_cast<const GSSymbol*>(member->link[0]);
  if (member->category == kDeclaration && member->kind == kDeclPrototype && symbol &&
      symbol->kind == kSymbolFunction && !(symbol->modifiers & kSpecNative)) {
    // Such a prototype makes no code; whether a later member defines it is
    // known at the class's end.
    if (symbol->modifiers & kModifierNeverDefined)
      m_parts->prototypes.push_back(static_cast<const GSFunctionSymbol*>(symbol));
  } else {
    ok = m_parts->generator.EmitMember(member);
  }
  // If the next class index was 7 before the member and is 8 now, the member named a class first,
  // and the result is false.
  return ok && m_table.nextClassReference == classReferences && m_table.nextFunctionReference == functionReferences;
}

// The modifier is read again because a prototype's function may have been defined by a later
// member. One still undefined makes the class fail.
bool GSMemberGenerator::ClassEnd() {
  bool ok = true;
  for (const GSFunctionSymbol* function : m_parts->prototypes)
    if (function->modifiers & kModifierNeverDefined) ok = false;
  // EndClass stands first so that it runs even when a prototype failed; otherwise the class would
  // stay open.
  return m_parts->generator.EndClass(true) && ok;
}

// Makes the code for the first file's whole tree, and makes none if that file has errors. On
// failure compile.code may hold a partial result, so the return value decides whether it may be
// used.
bool GenerateCode(GSCompileContext& compile) {
  if (!compile.symbols || compile.files.empty() || !compile.files.front()) return false;
  GSParseContext& file = *compile.files.front();
  if (file.errorCount != 0) return false;
  compile.code = std::make_unique<GSGeneratedCode>();
  Generator generator(compile, file, *compile.code);
  return generator.EmitList(file.tree);
}

}  // namespace GSCompiler
