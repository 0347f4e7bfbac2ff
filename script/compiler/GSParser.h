#pragma once
// The GS parser: builds the syntax tree of one source file.

#include <cstdint>

namespace GSCompiler {

class FlexLexer;
class GSParseContext;
struct GSNode;

// Takes a source's tree a piece at a time as a streamed parse builds it: the
// includes, then per class its header, each member, its end. A member's
// nodes are taken back once the sink has had it, so the sink must be done
// with them (and keep no pointer to them) when it returns. False from any
// call stops the parse.
class GSParseSink {
 public:
  virtual ~GSParseSink() = default;
  // The include list (null when there are none), before any class is read.
  virtual bool Includes(GSNode* includes) = 0;
  // A class whose specifiers, name and bases are read, with no members yet;
  // its line is that of the '{' (the class node of a whole parse takes the
  // line of its closing ';'). It lives as long as the file's tree.
  virtual bool ClassStart(GSNode* declaration) = 0;
  // One member of the current class, complete.
  virtual bool Member(GSNode* member) = 0;
  virtual bool ClassEnd() = 0;
};

// Parses the scanner's tokens into context.tree (the includes, then the
// classes), with the nodes in the context's pool. Returns 0, or 1 after a
// syntax error, a parser stack overflow or a scanner failure, each reported
// once as an error through the context.
uint32_t ParseScriptTree(FlexLexer& scanner, GSParseContext& context);

// Scans and parses length bytes of source text the same way.
uint32_t ParseScriptText(GSParseContext& context, const char* text, uint32_t length);

// Parses the source the same way, handing it to the sink piece by piece;
// context.tree keeps the includes and the classes without their members.
// True when the whole source was parsed and the sink took every piece;
// false after a syntax error, a nesting too deep for this parser, a sink
// that stopped it, or no memory (a report may have been made).
bool ParseScriptStreamed(GSParseContext& context, const char* text, uint32_t length, GSParseSink& sink);

}  // namespace GSCompiler
