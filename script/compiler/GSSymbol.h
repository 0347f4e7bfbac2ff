#pragma once
// The compiler's symbols: files compiled (dependents), classes, functions and
// variables, and the scoped table that holds them.
//
// Symbols are records of the table's pool and die with it (or when their
// scope closes). Names live in the table's arena. Every class owns a member
// table of its own; its methods' parameters and locals pass through it while
// the method is checked (as frame variables) and leave when their scope
// closes. A function symbol's name is its signature without return type and
// class, "::name(int,string)", so overloads are distinct symbols.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/containers/BlockMemory.h"
#include "foundation/containers/FrameMemory.h"
#include "foundation/containers/UtilsHashTable.h"
#include "script/compiler/GSNameTable.h"

namespace GSCompiler {

// Names and texts of the tree may be absent: read as empty.
inline const char* TextOrEmpty(const char* text) { return text ? text : ""; }

class GSParseContext;
class GSSymbolTable;
class GSClassSymbol;
struct GSNode;

enum GSSymbolKind : int32_t { kSymbolDependent = 1, kSymbolVariable = 2, kSymbolFunction = 3, kSymbolClass = 4 };

// Modifier bits beyond the declaration specifiers.
constexpr uint32_t kModifierNeverDefined = 0x2000000u;  // a function declared but not defined
constexpr uint32_t kModifierFrameVariable = 0x80000000u; // a parameter or local of a method

class GSSymbol : public Utils::IHashNode {
 public:
  GSSymbol(const char* name, int32_t kind);
  ~GSSymbol() override = default;

  uint32_t Hash() const override;
  // Dependents compare their names ignoring case, other symbols exactly; on
  // equal names the symbol of the smaller level orders after the other, and
  // a symbol without a level (-1) equals any.
  int Compare(const Utils::IHashNode& other) const override;
  // Appends the symbol's dump lines.
  virtual void Dump(std::string& out) const;
  // Called when the symbol leaves its scope.
  virtual void Release() {}
  // Takes a member symbol out of this symbol's table; false when it is not
  // this symbol's member.
  virtual bool RemoveMember(GSSymbol* member);

  const char* name;
  int32_t ownIndex = -1;        // slot of a variable, index of a function in its class
  int32_t referenceIndex = -1;  // class- or function-reference index in the library
  int32_t type = 12;            // type code (the return type of a function)
  int32_t level = -1;           // scope level; -1 before insertion
  uint32_t modifiers = 0;
  uint32_t reserved = 0;
  int32_t kind;
  GSSymbol* scopeNext = nullptr;  // the next symbol of the same scope
  GSSymbol* owner = nullptr;      // the table or class whose hash table holds it
  GSSymbol* shadowed = nullptr;   // the member of the same name a lower level holds
  // The class name of an object type (of the return type, for a function).
  const char* className = nullptr;
  // The name as the symbol table entered it; null for a symbol that was
  // never in a table (a probe).
  const GSName* interned = nullptr;
};

class GSDependentSymbol final : public GSSymbol {
 public:
  explicit GSDependentSymbol(const char* name) : GSSymbol(name, kSymbolDependent) {}
  void Dump(std::string& out) const override;

  uint32_t sourceCrc = 0;
  uint32_t fileNameCrc = 0;
};

class GSVariableSymbol final : public GSSymbol {
 public:
  explicit GSVariableSymbol(const char* name) : GSSymbol(name, kSymbolVariable) {}
  void Dump(std::string& out) const override;

  // The value of a define constant: its bits for bool, int and float, its
  // text for string.
  int32_t intValue = 0;
  float floatValue = 0.0f;
  const char* textValue = nullptr;
};

class GSFunctionSymbol final : public GSSymbol {
 public:
  explicit GSFunctionSymbol(const char* name) : GSSymbol(name, kSymbolFunction) {}
  void Dump(std::string& out) const override;
  // The text between "::" and "(" of the name.
  std::string_view ShortName() const;

  int32_t parameterSlots = 1;  // slot 0 is me
  int32_t locals = 0;
  int32_t temporaries = 0;
  // The full signature "$ret@Class::name(types)".
  const char* signature = nullptr;
  // The next function of the same short name in its class.
  GSFunctionSymbol* nextOverload = nullptr;
  // The entered record of ShortName(), when its maker has it at hand; the
  // class files the function under it without entering the name again.
  const GSName* shortName = nullptr;
};

struct GSBaseEntry {
  GSClassSymbol* base;
  int32_t memberOffset;
  int32_t functionOffset;
  bool direct;
};

struct GSPendingBase {
  const char* name;
  int32_t line;
};

// Values by entered name (GSNameTable): open addressing in a power-of-two
// table kept at most half full, probed with the hash the name record keeps
// and matched by address. A reference it gives stays good until the next new
// name.
template <typename T>
class NameIndex {
 public:
  // Null when the name has no entry.
  T* Find(const GSName* name) {
    if (m_slots.empty() || !name) return nullptr;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = name->hash & mask;; i = (i + 1) & mask) {
      Slot& slot = m_slots[i];
      if (!slot.name) return nullptr;
      if (slot.name == name) return &slot.value;
    }
  }
  const T* Find(const GSName* name) const { return const_cast<NameIndex*>(this)->Find(name); }
  // The name's value, a new default one when the name has none.
  T& operator[](const GSName* name) {
    if (T* value = Find(name)) return *value;
    if (2 * (m_used + 1) > m_slots.size()) Grow(m_slots.empty() ? 16 : 2 * m_slots.size());
    ++m_used;
    return Place(name).value;
  }
  void Clear() {
    m_slots.clear();
    m_used = 0;
  }
  // Room for this many names without growing.
  void Reserve(size_t names) {
    size_t size = m_slots.empty() ? 16 : m_slots.size();
    while (2 * names > size) size *= 2;
    if (size > m_slots.size()) Grow(size);
  }

 private:
  struct Slot {
    const GSName* name = nullptr;
    T value{};
  };
  Slot& Place(const GSName* name) {
    const size_t mask = m_slots.size() - 1;
    size_t i = name->hash & mask;
    while (m_slots[i].name) i = (i + 1) & mask;
    Slot& slot = m_slots[i];
    slot.name = name;
    return slot;
  }
  void Grow(size_t size) {
    std::vector<Slot> old(size);
    old.swap(m_slots);
    for (Slot& slot : old)
      if (slot.name) Place(slot.name).value = std::move(slot.value);
  }

  std::vector<Slot> m_slots;
  size_t m_used = 0;
};

class GSClassSymbol final : public GSSymbol {
 public:
  static constexpr uint32_t kMemberBuckets = 31;

  explicit GSClassSymbol(const char* name);
  ~GSClassSymbol() override;
  void Dump(std::string& out) const override;
  void Release() override;
  bool RemoveMember(GSSymbol* member) override;

  // Adds a base to the layout: a direct one (allocate) takes the next member
  // and function blocks, an ancestor reached through it the offsets given.
  // Returns -1, with the ancestor met twice in `met`, when the base is
  // already among the class's ancestors (a cyclic derivation).
  int AddBase(GSSymbolTable& table, GSClassSymbol* base, const GSClassSymbol** met, bool allocate,
              int32_t memberOffset, int32_t functionOffset);
  // True when base is this class or one of its ancestors.
  bool DerivesFrom(const GSClassSymbol* base) const;
  // Adds a member to the hash table and the indexes; false when a member of
  // the same name and level is there.
  bool AddMember(GSSymbol* member);
  // The member of that name of the highest level, as a lookup of the hash
  // table finds it; null when there is none.
  GSSymbol* FindMember(std::string_view name) const;
  // Inline: every identifier the checker meets is looked up here.
  GSSymbol* FindMember(const GSName* name) const {
    GSSymbol* const* holder = m_byName.Find(name);
    return holder ? *holder : nullptr;
  }
  // The first of the functions of that short name, in the hash table's
  // order; the others follow it through nextOverload. Null when none.
  GSFunctionSymbol* FunctionsNamed(std::string_view name) const;
  GSFunctionSymbol* FunctionsNamed(const GSName* name) const;

  std::vector<GSBaseEntry> bases;
  std::vector<GSPendingBase> pendingBases;
  Utils::HashTable members;
  GSDependentSymbol* declaringFile = nullptr;
  int32_t memberBase = 2;
  int32_t functionBase = 0;
  int32_t ownMemberCount = 0;
  int32_t ownFunctionCount = 0;
  // Set while the class's bases are being resolved.
  bool resolving = false;

 private:
  void DropMember(GSSymbol* member);
  // A variable above level 0: a method's local or parameter, in the table
  // only while its scope is open.
  static bool IsFrameMember(const GSSymbol* member) { return member->kind == kSymbolVariable && member->level > 0; }
  // The member hash table's insert and removal, as Utils::HashTable does
  // them, but finding the member's place in its chain by halving the
  // chain's copy instead of walking the chain.
  bool LinkMember(GSSymbol* member);
  bool UnlinkMember(GSSymbol* member);
  // The index in the chain of the first node that does not sort before the
  // member: where a walk of the chain from its start would stop.
  size_t ChainPosition(uint32_t bucket, const GSSymbol* member) const;
  // The link to the first overload of a function member's short name; null
  // for other members.
  GSFunctionSymbol** FunctionList(GSSymbol* member);

  // Keyed by the members' entered names, which outlive the members.
  // A class of thousands of members is searched on every identifier and
  // call the checker meets: a chain walk of its few buckets is too slow.
  NameIndex<GSSymbol*> m_byName;
  // Each bucket's chain, node for node, in an array: a chain is sorted (by
  // name, then by falling level), and a large class's buckets hold hundreds
  // of functions, so a member inserted or removed (a local, once per use) is
  // placed by halving this instead of by walking past them all.
  std::vector<std::vector<GSSymbol*>> m_chains;
  // How many names at the start of each chain begin with a byte up to ':'
  // (the function names): the identifiers follow them.
  std::vector<uint32_t> m_lowNames;
  // Set once a dependent joins: names compared ignoring case do not follow
  // the chain's order, so every place is then found by a walk from the start.
  bool m_walkChains = false;
  NameIndex<GSFunctionSymbol*> m_functionsByName;
};

// Lookup flags.
enum GSLookupFlags : uint32_t {
  kLookupEnclosing = 1,  // after a class and its bases, search the main table too
};

class GSSymbolTable final : public GSSymbol {
 public:
  static constexpr uint32_t kBuckets = 61;
  static constexpr int32_t kLevels = 64;

  // The names its symbols enter go into `names` (one of its own when null):
  // the table the compile's scanner enters identifiers into, so that a
  // look-up by a scanned name compares addresses.
  explicit GSSymbolTable(std::shared_ptr<GSNameTable> names = nullptr);
  ~GSSymbolTable() override;
  void Dump(std::string& out) const override;
  void Release() override { Clear(); }
  bool RemoveMember(GSSymbol* member) override;

  // New symbols named `name` (copied into the arena); null when no memory.
  GSDependentSymbol* NewDependent(const char* name);
  GSVariableSymbol* NewVariable(const char* name);
  // A new variable of an entered name (of this table's names or another's;
  // the text is entered here in the second case). Null when no memory.
  GSVariableSymbol* NewVariable(const GSName* name);
  GSFunctionSymbol* NewFunction(const char* name);
  // A new function of a name this table entered (EnterName).
  GSFunctionSymbol* NewFunction(const GSName* name);
  // The record of the text among this table's names, entered when new; null
  // only when no memory is left.
  const GSName* EnterName(std::string_view text) { return m_nameTable->Enter(text); }
  GSClassSymbol* NewClass(const char* name);
  // Destroys a symbol that is in no table (a failed insertion).
  void Destroy(GSSymbol* symbol);
  // A copy of the text in the table's arena.
  const char* CopyName(const char* text);

  // Inserts at the current level, into the class's member table or the main
  // table. False when the symbol has an owner already or a symbol of the same
  // name and level is there. With count set, a level-0 member variable or
  // function takes the next index of its kind in the class; a symbol entering
  // a class above level 0 becomes a frame variable.
  bool Insert(GSSymbol* symbol, GSClassSymbol* cls, bool count);
  // Finds by name: in the main table, or in the class, then in its ancestors,
  // then (with kLookupEnclosing) in the main table. A hit is marked referenced.
  GSSymbol* Lookup(const char* name, GSClassSymbol* cls, uint32_t flags);
  GSSymbol* Lookup(const GSName* name, GSClassSymbol* cls, uint32_t flags);
  // Gives a class, or a function and its class, the next reference index.
  // Variables, most of what is looked up, take none.
  void MarkReferenced(GSSymbol* symbol) {
    if (symbol && symbol->kind != kSymbolVariable) MarkReferencedRecord(symbol);
  }
  // Every class and function forgets its reference index.
  void ResetReferences();
  // The functions named `name` of the class and then of its ancestors.
  void FindFunctions(GSClassSymbol* cls, std::string_view name, std::vector<GSFunctionSymbol*>& out) const;
  void FindFunctions(GSClassSymbol* cls, const GSName* name, std::vector<GSFunctionSymbol*>& out) const;
  // Resolves the class's pending base names (recursively through the bases'
  // own), reporting through the file's context. False at the first failure.
  bool ResolveBases(GSClassSymbol* cls, GSParseContext& context);

  // Scopes: Open raises the level (up to kLevels - 1; false at the top);
  // Close removes and destroys every symbol of the current level and lowers
  // it. Clear closes every level and empties the table.
  bool OpenScope();
  void CloseScope();
  void Clear();

  int32_t Level() const { return m_level; }
  uint32_t Count() const { return m_table.ElementCount(); }
  const Utils::HashTable& Table() const { return m_table; }

  GSFunctionSymbol* currentFunction = nullptr;
  int32_t nextClassReference = 0;
  int32_t nextFunctionReference = 0;

 private:
  template <typename T>
  T* Make(const char* name);
  template <typename T>
  T* Make(const GSName* entered);
  void MarkReferencedRecord(GSSymbol* symbol);
  // Ends every symbol of every level; the records stay in the pools.
  void EndAll();
  void DestroyLevel(int32_t level);
  GSSymbol* Find(const Utils::HashTable& table, const GSName* name) const;
  // The record of a name in this table's names; null when no symbol can
  // have that name.
  const GSName* Own(const GSName* name) const;

  std::shared_ptr<GSNameTable> m_nameTable;
  // Classes are more than twice the size of the other symbols and few: a
  // pool of their own keeps every other record small.
  Utils::BlockMemory m_pool;
  Utils::BlockMemory m_classPool;
  // Records of m_pool whose symbols were destroyed, for the next ones made.
  std::vector<void*> m_recycled;
  // Texts the symbols keep (signatures, class names): a few in most
  // compiles, so the frames start small.
  static constexpr uint32_t kFirstNamesFrame = 256;
  Utils::FrameMemory m_names{Utils::FrameMemory::kDefaultFrameSize, kFirstNamesFrame};
  Utils::HashTable m_table;
  int32_t m_level = 0;
  GSSymbol* m_scopes[kLevels] = {};
};

// Signature name of a function declaration node (function or prototype;
// other nodes give ""): "$ret" when withReturn, "@Class" when cls is given,
// then "::name(", the parameter type names joined by ",", and ")".
std::string FunctionSignatureName(const GSNode* declaration, const char* cls, bool withReturn);
// The same appended to out (nothing for other nodes). With keyStart, where
// "::" starts in out: the rest is the name without return and class.
void AppendFunctionSignatureName(std::string& out, const GSNode* declaration, const char* cls, bool withReturn,
                                 size_t* keyStart = nullptr);
// The type name a type node stands for: its class name for object types
// ("[]" added for object[]), else the code's name.
std::string TypeNodeName(const GSNode* typeNode);

// Walks the argument types of a signature name: each Next gives the next
// type text between the parentheses; false when the list ends.
class SignatureArguments {
 public:
  explicit SignatureArguments(std::string_view signature);
  bool Next(std::string_view& type);

 private:
  std::string_view m_rest;
  bool m_started = false;
};

}  // namespace GSCompiler
