#include "script/compiler/GSSymbol.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {
namespace {

constexpr uint32_t kSymbolsPerBlock = 256;
constexpr uint32_t kClassesPerBlock = 32;
// The pools' first blocks are a page or less, doubling up to the sizes
// above: a compile of a few symbols touches no more of them.
constexpr uint32_t kFirstSymbols = 16;
constexpr uint32_t kFirstClasses = 4;

void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, args);
    out.resize(at + static_cast<size_t>(length));
  }
  va_end(args);
}

int CompareNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::tolower(static_cast<unsigned char>(*a));
    const int cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// The variable and function dump line.
void DumpSymbolLine(std::string& out, const GSSymbol& s) {
  char modifiers[kModifierTextSize];
  ModifierText(s.modifiers, modifiers, sizeof modifiers);
  if (s.className)
    AppendFormat(out, "%d:%d:%s<%s> %s %s\n", s.ownIndex, s.level, TypeName(s.type), s.className, TextOrEmpty(s.name),
                 modifiers);
  else
    AppendFormat(out, "%d:%d:%s %s %s\n", s.ownIndex, s.level, TypeName(s.type), TextOrEmpty(s.name), modifiers);
}

template <typename Visit>
void ForEach(const Utils::HashTable& table, Visit visit) {
  Utils::HashIterator it;
  for (it.Begin(table); !it.AtEnd(); IHashTableIteratorNext(it)) visit(static_cast<GSSymbol*>(it.Node()));
}

}  // namespace

// ---- symbols ----------------------------------------------------------------

GSSymbol::GSSymbol(const char* symbolName, int32_t symbolKind) : name(symbolName), kind(symbolKind) {}

uint32_t GSSymbol::Hash() const { return interned ? interned->symbolHash : SymbolNameHash(TextOrEmpty(name)); }

namespace {

// GSSymbol::Compare, inline where a chain is searched for a member's place.
inline int CompareSymbols(const GSSymbol& symbol, const GSSymbol& other) {
  // One record of one table is one text.
  const int names = symbol.interned && symbol.interned == other.interned ? 0
                    : symbol.kind == kSymbolDependent && other.kind == kSymbolDependent
                        ? CompareNoCase(TextOrEmpty(symbol.name), TextOrEmpty(other.name))
                        : std::strcmp(TextOrEmpty(symbol.name), TextOrEmpty(other.name));
  if (names != 0) return names;
  if (symbol.level == -1 || other.level == -1) return 0;
  if (symbol.level < other.level) return 1;
  if (symbol.level > other.level) return -1;
  return 0;
}

}  // namespace

int GSSymbol::Compare(const Utils::IHashNode& node) const {
  return CompareSymbols(*this, static_cast<const GSSymbol&>(node));
}

void GSSymbol::Dump(std::string&) const {}

bool GSSymbol::RemoveMember(GSSymbol*) { return false; }

void GSDependentSymbol::Dump(std::string& out) const {
  AppendFormat(out, "\nDependent \"%s\", crc 0x%X, filename crc 0x%X\n", TextOrEmpty(name), sourceCrc, fileNameCrc);
}

void GSVariableSymbol::Dump(std::string& out) const { DumpSymbolLine(out, *this); }

void GSFunctionSymbol::Dump(std::string& out) const { DumpSymbolLine(out, *this); }

std::string_view GSFunctionSymbol::ShortName() const {
  const std::string_view text(TextOrEmpty(name));
  const size_t colons = text.find("::");
  const size_t start = colons == std::string_view::npos ? 0 : colons + 2;
  const size_t open = text.find('(', start);
  return text.substr(start, open == std::string_view::npos ? std::string_view::npos : open - start);
}

GSClassSymbol::GSClassSymbol(const char* className) : GSSymbol(className, kSymbolClass) {
  members.Initialise(kMemberBuckets);
  m_chains.resize(kMemberBuckets);
  m_lowNames.assign(kMemberBuckets, 0);
}

GSClassSymbol::~GSClassSymbol() = default;

void GSClassSymbol::Dump(std::string& out) const {
  static const std::string kRule(40, '=');
  char modifiers[kModifierTextSize];
  ModifierText(this->modifiers, modifiers, sizeof modifiers);
  out += kRule;
  out += '\n';
  AppendFormat(out, "%d:%s %s (%s)::", level, TextOrEmpty(name), modifiers, declaringFile ? TextOrEmpty(declaringFile->name) : "");
  for (const GSBaseEntry& entry : bases) AppendFormat(out, "%d:%s,", entry.memberOffset, TextOrEmpty(entry.base->name));
  out += '\n';
  out += kRule;
  out += '\n';
  ForEach(members, [&out](const GSSymbol* member) { member->Dump(out); });
}

void GSClassSymbol::Release() {
  bases.clear();
  bases.shrink_to_fit();
  pendingBases.clear();
  pendingBases.shrink_to_fit();
  members.Clear();
  m_chains.clear();
  m_chains.shrink_to_fit();
  m_lowNames.clear();
  m_byName.Clear();
  m_functionsByName.Clear();
}

bool GSClassSymbol::RemoveMember(GSSymbol* member) {
  if (!member || member->owner != this) return false;
  if (IsFrameMember(member)) {
    --members.elementCount;
  } else if (!UnlinkMember(member)) {
    return false;
  }
  member->owner = nullptr;
  DropMember(member);
  return true;
}

namespace {

// A name whose first byte is at most ':' sorts before every name that
// starts with a letter or '_': the function names ("::f(int)") come before
// every identifier in a chain.
bool IsLowName(const GSSymbol* symbol) { return static_cast<unsigned char>(TextOrEmpty(symbol->name)[0]) <= ':'; }

}  // namespace

size_t GSClassSymbol::ChainPosition(uint32_t bucket, const GSSymbol* member) const {
  const std::vector<GSSymbol*>& chain = m_chains[bucket];
  const auto before = [member](const GSSymbol* node) { return CompareSymbols(*member, *node) > 0; };
  if (m_walkChains || member->kind == kSymbolDependent)
    return static_cast<size_t>(std::find_if_not(chain.begin(), chain.end(), before) - chain.begin());
  // A local, inserted and removed once per use, is searched for among the
  // few identifiers only, past a large class's functions.
  const auto identifiers = chain.begin() + m_lowNames[bucket];
  const auto from = IsLowName(member) ? chain.begin() : identifiers;
  const auto to = IsLowName(member) ? identifiers : chain.end();
  return static_cast<size_t>(std::partition_point(from, to, before) - chain.begin());
}

bool GSClassSymbol::LinkMember(GSSymbol* member) {
  const uint32_t count = members.BucketCount();
  if (count == 0 || m_chains.size() != count || m_lowNames.size() != count) return false;
  const uint32_t bucket = member->Hash() % count;
  std::vector<GSSymbol*>& chain = m_chains[bucket];
  const size_t at = ChainPosition(bucket, member);
  if (at < chain.size() && member->GSSymbol::Compare(*chain[at]) == 0) return false;
  Utils::IHashNode** link = at == 0 ? &members.buckets[bucket] : &chain[at - 1]->hashNext;
  member->hashNext = *link;
  *link = member;
  chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(at), member);
  if (IsLowName(member)) ++m_lowNames[bucket];
  ++members.elementCount;
  if (member->kind == kSymbolDependent) m_walkChains = true;
  return true;
}

bool GSClassSymbol::UnlinkMember(GSSymbol* member) {
  const uint32_t count = members.BucketCount();
  if (count == 0 || m_chains.size() != count || m_lowNames.size() != count) return false;
  const uint32_t bucket = member->Hash() % count;
  std::vector<GSSymbol*>& chain = m_chains[bucket];
  // The very node is sought, among the identifiers first when it is one.
  auto from = chain.begin();
  if (!m_walkChains && !IsLowName(member)) from += m_lowNames[bucket];
  auto found = std::find(from, chain.end(), member);
  if (found == chain.end()) {
    found = std::find(chain.begin(), from, member);
    if (found == from) return false;
  }
  const size_t at = static_cast<size_t>(found - chain.begin());
  Utils::IHashNode** link = at == 0 ? &members.buckets[bucket] : &chain[at - 1]->hashNext;
  *link = member->hashNext;
  member->hashNext = nullptr;
  chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(at));
  if (IsLowName(member)) --m_lowNames[bucket];
  --members.elementCount;
  return true;
}

bool GSClassSymbol::AddMember(GSSymbol* member) {
  // The indexes are keyed by entered names: a member the table entered none
  // for cannot be found, so it is not taken.
  if (!member->interned) return false;
  if (IsFrameMember(member)) {
    // A method's local or parameter stays out of the hash table's chains:
    // it is found through the name index, leaves before anything walks the
    // chains, and is refused, as the chains would refuse it, when a member
    // of its name has its level.
    GSSymbol*& holder = m_byName[member->interned];
    GSSymbol** link = &holder;
    while (*link && (*link)->level > member->level) link = &(*link)->shadowed;
    if (*link && (*link)->level == member->level) return false;
    member->shadowed = *link;
    *link = member;
    ++members.elementCount;
    return true;
  }
  if (!LinkMember(member)) return false;
  // The holder of a name is the member of the highest level; the others hang
  // below it by falling level.
  GSSymbol*& holder = m_byName[member->interned];
  GSSymbol** link = &holder;
  while (*link && (*link)->level > member->level) link = &(*link)->shadowed;
  member->shadowed = *link;
  *link = member;
  if (GSFunctionSymbol** overload = FunctionList(member)) {
    // The overloads of a name stay in the order the hash table walks them:
    // by bucket, then along the chain; a new one goes after its equals.
    const uint32_t buckets = members.BucketCount();
    const auto before = [buckets](const GSSymbol* a, const GSSymbol* b) {
      const uint32_t ba = a->Hash() % buckets, bb = b->Hash() % buckets;
      return ba != bb ? ba < bb : a->Compare(*b) < 0;
    };
    while (*overload && !before(member, *overload)) overload = &(*overload)->nextOverload;
    GSFunctionSymbol* function = static_cast<GSFunctionSymbol*>(member);
    function->nextOverload = *overload;
    *overload = function;
  }
  return true;
}

void GSClassSymbol::DropMember(GSSymbol* member) {
  if (GSSymbol** holder = m_byName.Find(member->interned)) {
    for (GSSymbol** link = holder; *link; link = &(*link)->shadowed) {
      if (*link != member) continue;
      *link = member->shadowed;
      break;
    }
  }
  member->shadowed = nullptr;
  if (GSFunctionSymbol** overload = FunctionList(member)) {
    while (*overload && *overload != member) overload = &(*overload)->nextOverload;
    if (*overload) *overload = (*overload)->nextOverload;
    static_cast<GSFunctionSymbol*>(member)->nextOverload = nullptr;
  }
}

GSSymbol* GSClassSymbol::FindMember(std::string_view text) const {
  return interned ? FindMember(interned->table->Find(text)) : nullptr;
}

GSFunctionSymbol* GSClassSymbol::FunctionsNamed(const GSName* key) const {
  GSFunctionSymbol* const* first = m_functionsByName.Find(key);
  return first ? *first : nullptr;
}

GSFunctionSymbol* GSClassSymbol::FunctionsNamed(std::string_view text) const {
  return FunctionsNamed(interned ? interned->table->Find(text) : nullptr);
}

GSFunctionSymbol** GSClassSymbol::FunctionList(GSSymbol* member) {
  if (member->kind != kSymbolFunction) return nullptr;
  const char* name = TextOrEmpty(member->name);
  // A "::name" without its parameter list is no function a call names.
  if (name[0] == ':' && name[1] == ':' && !std::strchr(name + 2, '(')) return nullptr;
  // Calls name a function by its short name: that is what its overloads are
  // filed under. The checker hands over the record its declaration named.
  const GSFunctionSymbol* function = static_cast<GSFunctionSymbol*>(member);
  const GSName* shortName = function->shortName && function->shortName->table == member->interned->table
                                ? function->shortName
                                : member->interned->table->Enter(function->ShortName());
  return shortName ? &m_functionsByName[shortName] : nullptr;
}

int GSClassSymbol::AddBase(GSSymbolTable& table, GSClassSymbol* base, const GSClassSymbol** met, bool allocate,
                           int32_t memberOffset, int32_t functionOffset) {
  for (const GSBaseEntry& entry : bases) {
    if (entry.base->Compare(*base) == 0) {
      if (met) *met = entry.base;
      return -1;
    }
  }
  if (allocate) {
    const int32_t memberBlock = base->memberBase + base->ownMemberCount;
    const int32_t functionBlock = base->functionBase + base->ownFunctionCount;
    memberOffset = memberBase;
    functionOffset = functionBase;
    memberBase += memberBlock;
    functionBase += functionBlock;
  }
  bases.push_back(GSBaseEntry{base, memberOffset, functionOffset, allocate});
  ForEach(base->members, [&table](GSSymbol* member) {
    if ((member->kind == kSymbolClass || member->kind == kSymbolFunction) && member->referenceIndex < 0)
      table.MarkReferenced(member);
  });
  // The base's own ancestors follow it, at offsets relative to its block. The
  // list may grow under us when a class derives from itself.
  const size_t count = base->bases.size();
  for (size_t i = 0; i < count; ++i) {
    const GSBaseEntry entry = base->bases[i];
    if (!entry.direct) continue;
    if (AddBase(table, entry.base, met, false, memberOffset + entry.memberOffset,
                functionOffset + entry.functionOffset) < 0)
      return -1;
  }
  return 0;
}

bool GSClassSymbol::DerivesFrom(const GSClassSymbol* base) const {
  if (!base) return false;
  if (base == this) return true;
  return std::any_of(bases.begin(), bases.end(), [base](const GSBaseEntry& e) { return e.base == base; });
}

// ---- the table ----------------------------------------------------------------

GSSymbolTable::GSSymbolTable(std::shared_ptr<GSNameTable> names)
    : GSSymbol("", 0), m_nameTable(names ? std::move(names) : std::make_shared<GSNameTable>()) {
  constexpr size_t kRecord = std::max({sizeof(GSDependentSymbol), sizeof(GSVariableSymbol), sizeof(GSFunctionSymbol)});
  m_pool.Initialise(0, static_cast<uint32_t>(kRecord), kSymbolsPerBlock, kFirstSymbols);
  m_classPool.Initialise(0, static_cast<uint32_t>(sizeof(GSClassSymbol)), kClassesPerBlock, kFirstClasses);
  m_table.Initialise(kBuckets);
}

GSSymbolTable::~GSSymbolTable() { EndAll(); }

template <typename T>
T* GSSymbolTable::Make(const char* text) {
  return Make<T>(m_nameTable->Enter(TextOrEmpty(text)));
}

template <typename T>
T* GSSymbolTable::Make(const GSName* entered) {
  if (entered && entered->table != m_nameTable.get()) return nullptr;
  void* memory = nullptr;
  if (!entered) {
  } else if (std::is_same_v<T, GSClassSymbol>) {
    memory = m_classPool.Alloc();
  } else if (!m_recycled.empty()) {
    memory = m_recycled.back();
    m_recycled.pop_back();
  } else {
    memory = m_pool.Alloc();
  }
  if (!memory) return nullptr;
  T* symbol = new (memory) T(entered->Text());
  symbol->interned = entered;
  return symbol;
}

GSDependentSymbol* GSSymbolTable::NewDependent(const char* text) { return Make<GSDependentSymbol>(text); }
GSVariableSymbol* GSSymbolTable::NewVariable(const char* text) { return Make<GSVariableSymbol>(text); }
GSVariableSymbol* GSSymbolTable::NewVariable(const GSName* name) {
  if (!name) return nullptr;
  return name->table == m_nameTable.get() ? Make<GSVariableSymbol>(name) : NewVariable(name->Text());
}
GSFunctionSymbol* GSSymbolTable::NewFunction(const char* text) { return Make<GSFunctionSymbol>(text); }
GSFunctionSymbol* GSSymbolTable::NewFunction(const GSName* name) { return Make<GSFunctionSymbol>(name); }
GSClassSymbol* GSSymbolTable::NewClass(const char* text) { return Make<GSClassSymbol>(text); }

const char* GSSymbolTable::CopyName(const char* text) { return m_names.CopyString(text); }

void GSSymbolTable::Destroy(GSSymbol* symbol) {
  if (!symbol || symbol == this) return;
  if (currentFunction == symbol) currentFunction = nullptr;
  const bool isClass = symbol->kind == kSymbolClass;
  symbol->~GSSymbol();
  if (isClass) {
    m_classPool.Free(symbol);
    return;
  }
  // Kept for the next symbol made: the locals and parameters of every
  // method come and go, and a record handed straight on costs less than
  // one given back to the pool and found there again. Only a record that
  // cannot be kept goes back.
  try {
    m_recycled.push_back(symbol);
  } catch (const std::bad_alloc&) {
    m_pool.Free(symbol);
  }
}

bool GSSymbolTable::RemoveMember(GSSymbol* member) {
  if (!member || member->owner != this || !m_table.Remove(member)) return false;
  member->owner = nullptr;
  return true;
}

bool GSSymbolTable::Insert(GSSymbol* symbol, GSClassSymbol* cls, bool count) {
  if (!symbol || symbol->owner || symbol == this) return false;
  // Look-ups search by this table's records: a symbol made elsewhere gets one.
  if (!symbol->interned || symbol->interned->table != m_nameTable.get()) {
    symbol->interned = m_nameTable->Enter(TextOrEmpty(symbol->name));
    if (!symbol->interned) return false;
  }
  symbol->level = m_level;
  if (cls) {
    if (!cls->AddMember(symbol)) return false;
    symbol->owner = cls;
    if (m_level == 0) {
      if (count && symbol->kind == kSymbolVariable) symbol->ownIndex = cls->ownMemberCount++;
      if (count && symbol->kind == kSymbolFunction) symbol->ownIndex = cls->ownFunctionCount++;
    } else {
      symbol->modifiers |= kModifierFrameVariable;
    }
  } else {
    if (!m_table.Insert(symbol)) return false;
    symbol->owner = this;
  }
  symbol->scopeNext = m_scopes[m_level];
  m_scopes[m_level] = symbol;
  if (symbol->kind == kSymbolFunction) currentFunction = static_cast<GSFunctionSymbol*>(symbol);
  return true;
}

GSSymbol* GSSymbolTable::Find(const Utils::HashTable& table, const GSName* key) const {
  GSSymbol probe(key->Text(), 0);
  probe.interned = key;
  Utils::HashIterator it;
  return table.Find(probe, it) ? static_cast<GSSymbol*>(it.Node()) : nullptr;
}

// Inline: every look-up of the checker passes here.
inline const GSName* GSSymbolTable::Own(const GSName* key) const {
  if (!key || key->table == m_nameTable.get()) return key;
  return m_nameTable->Find(key->View());
}

GSSymbol* GSSymbolTable::Lookup(const char* text, GSClassSymbol* cls, uint32_t flags) {
  // Every symbol's name is among the table's names: a text that is not
  // names nothing.
  return text ? Lookup(m_nameTable->Find(text), cls, flags) : nullptr;
}

GSSymbol* GSSymbolTable::Lookup(const GSName* key, GSClassSymbol* cls, uint32_t flags) {
  const GSName* text = Own(key);
  if (!text) return nullptr;
  GSSymbol* found = nullptr;
  if (!cls) {
    found = Find(m_table, text);
  } else {
    found = cls->FindMember(text);
    // The base list holds every ancestor, each followed by its own, so
    // walking it in order searches the bases depth first.
    for (size_t i = 0; !found && i < cls->bases.size(); ++i) found = cls->bases[i].base->FindMember(text);
    if (!found && (flags & kLookupEnclosing)) found = Find(m_table, text);
  }
  if (found) MarkReferenced(found);
  return found;
}

void GSSymbolTable::MarkReferencedRecord(GSSymbol* symbol) {
  if (symbol->kind == kSymbolClass) {
    if (symbol->referenceIndex < 0) symbol->referenceIndex = nextClassReference++;
  } else if (symbol->kind == kSymbolFunction) {
    if (symbol->referenceIndex < 0) symbol->referenceIndex = nextFunctionReference++;
    GSSymbol* cls = symbol->owner;
    if (cls && cls->kind == kSymbolClass && cls->referenceIndex < 0) cls->referenceIndex = nextClassReference++;
  }
}

void GSSymbolTable::ResetReferences() {
  ForEach(m_table, [](GSSymbol* symbol) {
    if (symbol->kind == kSymbolFunction) symbol->referenceIndex = -1;
    if (symbol->kind != kSymbolClass) return;
    symbol->referenceIndex = -1;
    ForEach(static_cast<GSClassSymbol*>(symbol)->members, [](GSSymbol* member) {
      if (member->kind == kSymbolFunction) member->referenceIndex = -1;
    });
  });
  nextClassReference = 0;
  nextFunctionReference = 0;
}

void GSSymbolTable::FindFunctions(GSClassSymbol* cls, std::string_view text,
                                  std::vector<GSFunctionSymbol*>& out) const {
  if (cls) FindFunctions(cls, m_nameTable->Find(text), out);
}

void GSSymbolTable::FindFunctions(GSClassSymbol* cls, const GSName* name, std::vector<GSFunctionSymbol*>& out) const {
  const GSName* key = cls ? Own(name) : nullptr;
  if (!key) return;
  auto collect = [&out, key](const GSClassSymbol* owner) {
    for (GSFunctionSymbol* named = owner->FunctionsNamed(key); named; named = named->nextOverload) out.push_back(named);
  };
  collect(cls);
  for (const GSBaseEntry& entry : cls->bases) collect(entry.base);
}

bool GSSymbolTable::ResolveBases(GSClassSymbol* cls, GSParseContext& context) {
  // A class met again while its own bases are being resolved is left to
  // AddBase, which finds it among its ancestors.
  if (!cls || cls->resolving) return true;
  cls->resolving = true;
  bool ok = true;
  for (size_t i = 0; ok && i < cls->pendingBases.size(); ++i) {
    const GSPendingBase pending = cls->pendingBases[i];
    GSSymbol* symbol = Lookup(pending.name, nullptr, 0);
    if (!symbol || symbol->kind != kSymbolClass) {
      CompilerReport(context, true, false, pending.line, "Class %s has not been declared, line %d.",
                     TextOrEmpty(pending.name), pending.line);
      ok = false;
      break;
    }
    GSClassSymbol* base = static_cast<GSClassSymbol*>(symbol);
    if (base->modifiers & kSpecStatic) {
      CompilerReport(context, true, false, pending.line, "Cannot extend static class %s, line %d.",
                     TextOrEmpty(pending.name), pending.line);
      ok = false;
    } else if (base->modifiers & kSpecFinal) {
      CompilerReport(context, true, false, pending.line, "Cannot extend final class %s, line %d.",
                     TextOrEmpty(pending.name), pending.line);
      ok = false;
    } else if (!ResolveBases(base, context)) {
      ok = false;
    } else {
      const GSClassSymbol* met = nullptr;
      if (cls->AddBase(*this, base, &met, true, 0, 0) < 0) {
        CompilerReport(context, true, false, pending.line, "Class %s and %s causes cyclic derivation, line %d.",
                       TextOrEmpty(cls->name), TextOrEmpty(met ? met->name : base->name), pending.line);
        ok = false;
      }
    }
  }
  if (ok) cls->pendingBases.clear();
  cls->resolving = false;
  return ok;
}

bool GSSymbolTable::OpenScope() {
  if (m_level >= kLevels - 1) return false;
  ++m_level;
  m_scopes[m_level] = nullptr;
  return true;
}

void GSSymbolTable::CloseScope() {
  // Level 0 holds the classes and files of the whole compile: only Clear
  // empties it.
  if (m_level <= 0) return;
  GSSymbol* symbol = m_scopes[m_level];
  m_scopes[m_level] = nullptr;
  while (symbol) {
    GSSymbol* next = symbol->scopeNext;
    if (symbol->owner) symbol->owner->RemoveMember(symbol);
    symbol->Release();
    Destroy(symbol);
    symbol = next;
  }
  --m_level;
}

void GSSymbolTable::EndAll() {
  // Every symbol goes, so none is taken out of its owner first: an owner may
  // already be gone. Variables, functions and files own nothing beyond their
  // records, which the pools give back all at once; only the others (a
  // class's member tables and lists) are ended one by one.
  const auto plain = [](const GSSymbol* symbol) {
    return symbol->kind == kSymbolVariable || symbol->kind == kSymbolFunction || symbol->kind == kSymbolDependent;
  };
  for (int32_t level = m_level; level >= 0; --level) {
    for (GSSymbol* symbol = m_scopes[level]; symbol; symbol = symbol->scopeNext)
      if (!plain(symbol)) symbol->Release();
  }
  for (int32_t level = m_level; level >= 0; --level) {
    GSSymbol* symbol = m_scopes[level];
    m_scopes[level] = nullptr;
    while (symbol) {
      GSSymbol* next = symbol->scopeNext;
      if (!plain(symbol)) Destroy(symbol);
      symbol = next;
    }
  }
  m_level = 0;
  currentFunction = nullptr;
  nextClassReference = 0;
  nextFunctionReference = 0;
  m_recycled.clear();
  m_pool.Reset();
  m_classPool.Reset();
}

void GSSymbolTable::Clear() {
  EndAll();
  m_names.Clear();
  m_names.~FrameMemory();
  new (&m_names) Utils::FrameMemory(Utils::FrameMemory::kDefaultFrameSize, kFirstNamesFrame);
  m_table.Initialise(kBuckets);
}

void GSSymbolTable::Dump(std::string& out) const {
  out += "Symbol Table\n";
  ForEach(m_table, [&out](const GSSymbol* symbol) { symbol->Dump(out); });
}

// ---- signature names ----------------------------------------------------------

namespace {

// A signature in the making, gathered in a buffer and appended to its
// string at once: signatures are made for every function a class has, and
// a string appended a piece at a time checks its room for every piece.
class SignatureWriter {
 public:
  explicit SignatureWriter(std::string& out) : m_out(out) {}
  ~SignatureWriter() { Flush(); }
  SignatureWriter(const SignatureWriter&) = delete;
  SignatureWriter& operator=(const SignatureWriter&) = delete;

  void Put(char c) {
    if (m_used == sizeof m_buffer) Flush();
    m_buffer[m_used++] = c;
  }
  void Put(const char* text) { Put(text, std::strlen(text)); }
  void Put(const char* text, size_t length) {
    if (m_used + length > sizeof m_buffer) {
      Flush();
      if (length > sizeof m_buffer) {
        m_out.append(text, length);
        return;
      }
    }
    std::memcpy(m_buffer + m_used, text, length);
    m_used += length;
  }
  // The length of the signature's string with what is gathered so far.
  size_t Size() const { return m_out.size() + m_used; }

 private:
  void Flush() {
    m_out.append(m_buffer, m_used);
    m_used = 0;
  }

  std::string& m_out;
  size_t m_used = 0;
  char m_buffer[128];
};

// Appends the type name a type node stands for (TypeNodeName).
void PutTypeNodeName(SignatureWriter& out, const GSNode* typeNode) {
  if (!typeNode) return;
  const int32_t code = typeNode->subtype;
  const char* cls = typeNode->className ? typeNode->className : typeNode->text;
  if ((code == kTypeObject || code == kTypeObjectArray) && cls && *cls) {
    out.Put(cls);
    if (code == kTypeObjectArray) out.Put("[]", 2);
    return;
  }
  out.Put(TypeName(code));
}

}  // namespace

std::string TypeNodeName(const GSNode* typeNode) {
  std::string name;
  {
    SignatureWriter writer(name);
    PutTypeNodeName(writer, typeNode);
  }
  return name;
}

std::string FunctionSignatureName(const GSNode* declaration, const char* cls, bool withReturn) {
  std::string out;
  AppendFunctionSignatureName(out, declaration, cls, withReturn);
  return out;
}

void AppendFunctionSignatureName(std::string& out, const GSNode* declaration, const char* cls, bool withReturn,
                                 size_t* keyStart) {
  if (keyStart) *keyStart = out.size();
  if (!declaration || declaration->category != kDeclaration ||
      (declaration->kind != kDeclFunction && declaration->kind != kDeclPrototype))
    return;
  SignatureWriter writer(out);
  if (withReturn) {
    writer.Put('$');
    PutTypeNodeName(writer, declaration->child[0]);
  }
  if (cls) {
    writer.Put('@');
    writer.Put(cls);
  }
  if (keyStart) *keyStart = writer.Size();
  writer.Put("::", 2);
  if (declaration->child[1] && declaration->child[1]->text) writer.Put(declaration->child[1]->text);
  writer.Put('(');
  for (const GSNode* parameter = declaration->child[2]; parameter; parameter = parameter->next) {
    if (parameter != declaration->child[2]) writer.Put(',');
    PutTypeNodeName(writer, parameter->child[0]);
  }
  writer.Put(')');
}

SignatureArguments::SignatureArguments(std::string_view signature) : m_rest(signature) {}

bool SignatureArguments::Next(std::string_view& type) {
  if (!m_started) {
    m_started = true;
    const size_t open = m_rest.find('(');
    if (open == std::string_view::npos) {
      m_rest = {};
      return false;
    }
    m_rest.remove_prefix(open + 1);
  }
  if (m_rest.empty() || m_rest.front() == ')') {
    m_rest = {};
    return false;
  }
  // Read for every parameter of every candidate of every call: a plain
  // loop over a short type name, not a search for either of two bytes.
  size_t end = 0;
  while (end < m_rest.size() && m_rest[end] != ',' && m_rest[end] != ')') ++end;
  type = m_rest.substr(0, end);
  m_rest.remove_prefix(end);
  if (!m_rest.empty() && m_rest.front() == ',') m_rest.remove_prefix(1);
  return true;
}

}  // namespace GSCompiler
