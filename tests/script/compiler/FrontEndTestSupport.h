#pragma once
// Helpers of the compiler suites.

#include <string>
#include <vector>

namespace GSCompiler {
struct GSNode;
struct CompilerMessageList;
}

// A compact text form of a syntax tree: one S-expression per node, lists in
// brackets, flags in braces; every node of the chain starting at node, joined
// by " ".
std::string DumpTree(const GSCompiler::GSNode* node);

// Takes every queued message out, in order.
std::vector<std::string> Drain(GSCompiler::CompilerMessageList& list);
