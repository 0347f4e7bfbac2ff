#include "script/compiler/GSClassLayout.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSSymbol.h"

namespace GSCompiler {
namespace {

// The member offset of cls inside top's layout (0 for top itself).
int32_t MemberOffsetIn(const GSClassSymbol& top, const GSClassSymbol& cls) {
  for (const GSBaseEntry& entry : top.bases)
    if (entry.base == &cls) return entry.memberOffset;
  return 0;
}

// The return part of a full signature: from the "$" up to the "@".
std::string_view ReturnPart(const char* signature) {
  const std::string_view text(signature ? signature : "");
  return text.substr(0, text.find('@'));
}

// Every member of a class was entered by its symbol table (AddMember takes
// no other), so equal names are one record.
const GSName* NameOf(const GSFunctionSymbol& function) { return function.interned; }

// Puts a class's own functions in slot order straight when their slots are
// one run of distinct numbers, as the class's own block is. False, with own
// unchanged, when two share a slot or there are gaps (the caller sorts).
bool PlaceBySlot(std::vector<GSFunctionSymbolExt>& own) {
  if (own.empty()) return true;
  int32_t first = FunctionSlot(*own.front().function);
  for (const GSFunctionSymbolExt& entry : own) first = std::min(first, FunctionSlot(*entry.function));
  std::vector<GSFunctionSymbolExt> placed(own.size(), GSFunctionSymbolExt{nullptr, 0});
  for (const GSFunctionSymbolExt& entry : own) {
    const int64_t at = int64_t{FunctionSlot(*entry.function)} - first;
    if (at < 0 || static_cast<uint64_t>(at) >= placed.size() || placed[static_cast<size_t>(at)].function) return false;
    placed[static_cast<size_t>(at)] = entry;
  }
  own.swap(placed);
  return true;
}

}  // namespace

int32_t FunctionSlot(const GSFunctionSymbol& function) {
  const GSSymbol* owner = function.owner;
  if (!owner || owner->kind != kSymbolClass) return -1;
  return static_cast<int16_t>(static_cast<const GSClassSymbol*>(owner)->functionBase + function.ownIndex);
}

bool BuildFunctionTable(const GSClassSymbol& top, const GSClassSymbol& cls, std::vector<GSFunctionSymbolExt>& table,
                        CompilerMessageList* messages) {
  for (const GSBaseEntry& entry : cls.bases)
    if (entry.direct && !BuildFunctionTable(top, *entry.base, table, messages)) return false;

  const int32_t offset = &cls == &top ? 0 : MemberOffsetIn(top, cls);
  std::vector<GSFunctionSymbolExt> own;
  own.reserve(cls.members.ElementCount());
  Utils::HashIterator it;
  for (it.Begin(cls.members); !it.AtEnd(); IHashTableIteratorNext(it)) {
    GSSymbol* member = static_cast<GSSymbol*>(it.Node());
    if (member->kind == kSymbolFunction) own.push_back(GSFunctionSymbolExt{static_cast<GSFunctionSymbol*>(member), offset});
  }
  // Slot order; equal slots keep the order the table gave them.
  if (!PlaceBySlot(own))
    std::stable_sort(own.begin(), own.end(), [](const GSFunctionSymbolExt& a, const GSFunctionSymbolExt& b) {
      return FunctionSlot(*a.function) < FunctionSlot(*b.function);
    });

  // The table's positions by name: a class of thousands of functions must
  // not compare each with every other. A name leads to its latest position
  // (plus one), and each position to the one before it of the same name.
  NameIndex<size_t> latest;
  latest.Reserve(table.size() + own.size());
  table.reserve(table.size() + own.size());
  std::vector<size_t> earlier;
  earlier.reserve(table.size() + own.size());
  earlier.resize(table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    size_t& last = latest[NameOf(*table[i].function)];
    earlier[i] = last;
    last = i + 1;
  }
  for (const GSFunctionSymbolExt& entry : own) {
    size_t& last = latest[NameOf(*entry.function)];
    for (size_t at = last; at; at = earlier[at - 1]) {
      GSFunctionSymbolExt& inherited = table[at - 1];
      if (ReturnPart(inherited.function->signature) != ReturnPart(entry.function->signature)) {
        AddCompilerMessageFormat(messages, "Wrong return type on function: %s",
                                 entry.function->signature ? entry.function->signature : "");
        return false;
      }
      inherited = entry;
    }
    earlier.push_back(last);
    last = table.size() + 1;
    table.push_back(entry);
  }
  return true;
}

}  // namespace GSCompiler
