#pragma once
// Function linking: the function table of a class, its bases' blocks first,
// each overriding function standing at the slot of every function it
// overrides. The member layout itself grows in GSClassSymbol::AddBase.

#include <cstdint>
#include <vector>

namespace GSCompiler {

class GSClassSymbol;
class GSFunctionSymbol;
struct CompilerMessageList;

// One function-table entry: the function that runs through this slot and the
// member offset, in the top class, of the class that declares it.
struct GSFunctionSymbolExt {
  GSFunctionSymbol* function;
  int32_t memberOffset;
};

// Appends cls's part of top's function table to table (call with cls = top
// and an empty table: the table then has top's function base + own function
// count entries, in slot order). An override with another return type than
// the function it overrides queues "Wrong return type on function: " and its
// signature and fails.
bool BuildFunctionTable(const GSClassSymbol& top, const GSClassSymbol& cls, std::vector<GSFunctionSymbolExt>& table,
                        CompilerMessageList* messages);

// The slot of a function in its own class's table (-1 without a class).
int32_t FunctionSlot(const GSFunctionSymbol& function);

}  // namespace GSCompiler
