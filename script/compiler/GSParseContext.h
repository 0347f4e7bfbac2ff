#pragma once
// The state of one source file while it is read, parsed and checked, and the
// message functions every compiler stage reports through.
//
// Messages: CompilerMessage queues a text as it is (not counted);
// CompilerReport counts an error and/or a warning and queues
// "<file>(<line>) : <text>". Texts are formatted into 256 characters (longer
// ones are cut) in the "C" locale.

#include <cstdint>
#include <memory>

#include "foundation/containers/FrameMemory.h"
#include "script/compiler/GSNameTable.h"
#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {

struct CompilerMessageList;

class GSParseContext {
 public:
  // messages may be null: texts are dropped, counts still kept.
  explicit GSParseContext(CompilerMessageList* messages);
  ~GSParseContext();
  GSParseContext(const GSParseContext&) = delete;
  GSParseContext& operator=(const GSParseContext&) = delete;

  // Texts that live as long as the file's tree (the file name, node texts);
  // often the file name alone, so the frames start small.
  Utils::FrameMemory arena{Utils::FrameMemory::kDefaultFrameSize, 256};
  // The file's library name (ScriptFileNames.h): bare and lower-cased.
  const char* fileName = "";
  uint32_t errorCount = 0;
  uint32_t warningCount = 0;
  CompilerMessageList* messages = nullptr;
  // The nodes of the file's tree.
  GSNodePool nodes;
  // The identifiers its tree names, entered once each: the compile's table
  // when the file belongs to a compile, else one of the file's own (made
  // when first asked for).
  std::shared_ptr<GSNameTable> names;
  GSNameTable& Names() {
    if (!names) names = std::make_shared<GSNameTable>();
    return *names;
  }
  // The parsed declaration list (the includes, then the classes).
  GSNode* tree = nullptr;
  // The library id of the file, recorded after a parse without errors.
  uint32_t sourceCrc = 0;
  uint32_t fileNameCrc = 0;
};

// The context of the file being read and parsed; null between files. One
// file is parsed at a time in the whole program.
GSParseContext* GetCurrentParseContext();
void SetCurrentParseContext(GSParseContext* context);

// Queues the formatted text; nothing is counted.
void CompilerMessage(GSParseContext& context, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Counts, then queues "<context's file name>(<line>) : <text>".
void CompilerReport(GSParseContext& context, bool isError, bool isWarning, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// The same with another file's name.
void CompilerReportAt(GSParseContext& context, bool isError, bool isWarning, const char* fileName, int line,
                      const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace GSCompiler
