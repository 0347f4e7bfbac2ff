#pragma once
// The GS parser: builds the syntax tree of one source file.

#include <cstdint>

namespace GSCompiler {

class FlexLexer;
class GSParseContext;

// Parses the scanner's tokens into context.tree (the includes, then the
// classes), with the nodes in the context's pool. Returns 0, or 1 after a
// syntax error, a parser stack overflow or a scanner failure, each reported
// once as an error through the context.
uint32_t ParseScriptTree(FlexLexer& scanner, GSParseContext& context);

// Scans and parses length bytes of source text the same way.
uint32_t ParseScriptText(GSParseContext& context, const char* text, uint32_t length);

}  // namespace GSCompiler
