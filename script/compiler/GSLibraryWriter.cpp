#include "script/compiler/GSLibraryWriter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/containers/GrowableBuffer.h"
#include "foundation/containers/UtilsHashTable.h"
#include "foundation/files/TStream.h"
#include "script/compiler/CompilerMessageList.h"
#include "script/compiler/GSClassLayout.h"
#include "script/compiler/GSCodeGenerator.h"
#include "script/compiler/GSCompileContext.h"
#include "script/compiler/GSParseContext.h"
#include "script/compiler/GSSymbol.h"
#include "script/compiler/GSSyntaxNode.h"

namespace GSCompiler {
namespace {

constexpr uint32_t kClassFlagMask = 0x14C;
constexpr uint32_t kFunctionFlagMask = 0x3B;

template <typename Visit>
void EachSymbol(const Utils::HashTable& table, Visit visit) {
  Utils::HashIterator it;
  for (it.Begin(table); !it.AtEnd(); IHashTableIteratorNext(it)) visit(static_cast<GSSymbol*>(it.Node()));
}

// A record that starts with its own size word: where it starts, and which
// of the sizes the writer's first pass measured is its own.
struct Block {
  uint32_t start;
  uint32_t index;
};

// Where the writer's bytes go. kWhole: all of them into a buffer whose room
// grows by doubling, sizes filled in when a record ends. kCount: none, only
// the position moves and each record's size is kept. kSized: each record's
// size is the one counted, written in front of it, so the bytes can go on to
// a stream as they are made; a buffer then holds only the part not yet
// sent. A growth that fails sets the buffer's write bit; later bytes are
// dropped and the writer fails at the end.
class Image {
 public:
  enum Mode { kWhole, kCount, kSized };

  explicit Image(GrowableBuffer& bytes) : m_bytes(bytes), m_mode(kWhole), m_sizes(nullptr) { Refresh(); }
  // Positions count from the buffer's length as it is given.
  Image(GrowableBuffer& bytes, Mode mode, std::vector<uint32_t>& sizes, TStream* sink = nullptr)
      : m_bytes(bytes), m_mode(mode), m_sizes(&sizes), m_sink(sink), m_base(bytes.length) {
    Refresh();
  }
  uint32_t Position() const { return static_cast<uint32_t>(m_sent + m_bytes.length - m_base); }
  // Whether the bytes counted fit an image.
  bool Counted() const { return !Failed() && m_sent <= UINT32_MAX - 3; }
  bool Failed() const { return (m_bytes.flags & GrowableBuffer::kWriteFailed) != 0; }
  // Room for this many more bytes in all.
  void Reserve(size_t more) {
    const uint64_t need = uint64_t{m_bytes.length} + more;
    if (need > m_bytes.capacity && (need > UINT32_MAX - 3 || !ReserveGrowableBuffer(m_bytes, static_cast<uint32_t>(need))))
      m_bytes.flags |= GrowableBuffer::kWriteFailed;
    Refresh();
  }
  inline __attribute__((always_inline)) void U32(uint32_t v) {
    if (uint8_t* at = Append(4)) {
      at[0] = static_cast<uint8_t>(v);
      at[1] = static_cast<uint8_t>(v >> 8);
      at[2] = static_cast<uint8_t>(v >> 16);
      at[3] = static_cast<uint8_t>(v >> 24);
    }
  }
  inline __attribute__((always_inline)) void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Bytes(const void* data, size_t length) {
    if (uint8_t* at = Append(length); at && length) std::memcpy(at, data, length);
  }
  void Pad(uint8_t value) {
    const uint32_t fill = (4 - Position() % 4) % 4;
    if (uint8_t* at = Append(fill); at && fill) std::memset(at, value, fill);
  }
  void Store(uint32_t at, uint32_t v) {
    if (Failed() || uint64_t{at} + 4 > m_bytes.length) return;
    for (int i = 0; i < 4; ++i) m_bytes.data[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // A record's size word, known when the record ends (End).
  Block Open() {
    Block block{Position(), 0};
    if (m_mode == kWhole) {
      U32(0);
    } else if (m_mode == kCount) {
      block.index = static_cast<uint32_t>(m_sizes->size());
      m_sizes->push_back(0);
      U32(0);
    } else {
      block.index = m_next++;
      if (block.index >= m_sizes->size()) Fail();
      U32(Failed() ? 0 : (*m_sizes)[block.index]);
    }
    return block;
  }
  void End(const Block& block) {
    const uint32_t size = Position() - block.start;
    if (m_mode == kWhole) {
      Store(block.start, size);
    } else if (m_mode == kCount) {
      (*m_sizes)[block.index] = size;
    } else if (!Failed() && (*m_sizes)[block.index] != size) {
      // The second pass wrote other bytes than the first counted.
      Fail();
    }
  }
  // A section: size word, tag, count.
  Block Begin(uint32_t tag, uint32_t count) {
    const Block block = Open();
    U32(tag);
    U32(count);
    return block;
  }
  void Fail() {
    m_bytes.flags |= GrowableBuffer::kWriteFailed;
    Refresh();
  }
  // Sends what the buffer holds on to the stream. A stream that failed keeps
  // its error word for the caller and takes no more bytes; the image itself
  // is still made to its end, so that only the file is told as failed.
  void Flush() {
    if (!m_sink || m_bytes.length == 0 || Failed()) return;
    if (m_sink->Error() == TStream::kErrorNone) m_sink->WriteBytes(m_bytes.data, m_bytes.length);
    m_sent += m_bytes.length - m_base;
    m_base = 0;
    m_bytes.length = 0;
    Refresh();
  }

 private:
  // Where the next `length` bytes go, the length moved past them; null once
  // a growth has failed, and always when only counting.
  // Inline: every word of every record passes here, twice.
  inline __attribute__((always_inline)) uint8_t* Append(size_t length) {
    const uint64_t end = uint64_t{m_bytes.length} + length;
    if (end > m_fastEnd) {
      if (m_mode != kCount) return AppendSlowly(length);
      // How far a count may run is checked once it is done (Counted).
      m_sent += length;
      return nullptr;
    }
    uint8_t* at = m_bytes.data + m_bytes.length;
    m_bytes.length = static_cast<uint32_t>(end);
    return at;
  }
  // How far the buffer's length may run with no check but that one: none
  // when counting or failed, else its room, short of the largest image.
  void Refresh() {
    const uint64_t sent = m_sent - m_base;
    const uint64_t limit = sent < UINT32_MAX - 3 ? UINT32_MAX - 3 - sent : 0;
    m_fastEnd = m_mode == kCount || Failed() ? 0 : std::min<uint64_t>(m_bytes.capacity, limit);
  }
  uint8_t* AppendSlowly(size_t length) {
    uint8_t* at = AppendChecked(length);
    Refresh();
    return at;
  }
  uint8_t* AppendChecked(size_t length) {
    if (Failed()) return nullptr;
    const uint64_t end = uint64_t{m_bytes.length} + length;
    if (end > m_bytes.capacity) {
      if (m_sink && m_bytes.length) {
        Flush();
        return Append(length);
      }
      const uint64_t doubled = 2 * uint64_t{m_bytes.capacity};
      Reserve((doubled > end && doubled <= UINT32_MAX - 3 ? doubled : end) - m_bytes.length);
      if (Failed()) return nullptr;
    }
    if (m_sent + end - m_base > UINT32_MAX - 3) {
      m_bytes.flags |= GrowableBuffer::kWriteFailed;
      return nullptr;
    }
    uint8_t* at = m_bytes.data + m_bytes.length;
    m_bytes.length = static_cast<uint32_t>(end);
    return at;
  }

  GrowableBuffer& m_bytes;
  Mode m_mode;
  std::vector<uint32_t>* m_sizes;
  TStream* m_sink = nullptr;
  // Bytes already sent to the stream, or counted.
  uint64_t m_sent = 0;
  // The next counted size a record takes.
  uint32_t m_next = 0;
  uint32_t m_base = 0;
  uint64_t m_fastEnd = 0;
};

class Writer {
 public:
  Writer(GSCompileContext& compile, GSGeneratedCode& code) : m_compile(compile), m_table(*compile.symbols), m_code(code) {}

  // Checks the records and counts their bytes, so that the header in front
  // of them, which needs every string they name and their size, is made
  // before any record is written. False when a record cannot be written.
  bool Prepare(const char* libraryName);
  // The image, after Prepare.
  bool Write(GrowableBuffer& out);
  bool Write(TStream& out);

 private:
  bool Fail(const char* text) {
    AddCompilerMessageFormat(m_compile.messages, "%s", text);
    return false;
  }
  uint32_t String(const char* text) {
    return Remembered([&] { return m_code.strings.Index(text ? text : ""); });
  }
  int32_t ClassIndexOf(const char* name) {
    return static_cast<int32_t>(Remembered([&] { return static_cast<uint32_t>(FindClassIndex(name)); }));
  }
  int32_t FindClassIndex(const char* name);
  // The records are written twice, the same way: the indices the first pass
  // looked up are taken again in the same order by the second, not sought
  // again.
  template <typename Find>
  uint32_t Remembered(Find find) {
    if (!m_replay) {
      const uint32_t value = find();
      m_remembered.push_back(value);
      return value;
    }
    if (m_nextRemembered < m_remembered.size()) return m_remembered[m_nextRemembered++];
    m_replayFailed = true;
    return 0;
  }
  bool MarkLinked();
  bool WriteReferences(Image& image);
  bool WriteClass(Image& image, const GSCClass& cls, const std::vector<GSFunctionSymbolExt>& slots);
  bool WriteFunction(Image& image, const GSCFunction& function);
  void WriteInitialiser(Image& image, const GSCClass& cls);
  void WriteMembers(Image& image, const GSClassSymbol& cls);
  bool WriteFunctionTable(Image& image, const std::vector<GSFunctionSymbolExt>& slots);
  void WriteLayout(Image& image, const GSCClass& cls);
  bool WriteRecords(Image& image);
  bool WriteHead(const char* libraryName);

  GSCompileContext& m_compile;
  GSSymbolTable& m_table;
  GSGeneratedCode& m_code;
  // Each generated class's function table, built once.
  std::vector<std::vector<GSFunctionSymbolExt>> m_tables;
  // The size of every record, in the order they are written.
  std::vector<uint32_t> m_sizes;
  std::vector<uint32_t> m_remembered;
  size_t m_nextRemembered = 0;
  bool m_replay = false;
  bool m_replayFailed = false;
  uint32_t m_recordBytes = 0;
  GrowableBuffer m_head;
};

int32_t Writer::FindClassIndex(const char* name) {
  if (!name) return -1;
  GSSymbol* symbol = m_table.Lookup(name, nullptr, 0);
  if (!symbol || symbol->kind != kSymbolClass) return -1;
  return symbol->referenceIndex;
}

// Everything a class record names gets a reference index before the
// reference tables are written: the class, its bases and every function its
// table runs.
bool Writer::MarkLinked() {
  m_tables.clear();
  for (const auto& cls : m_code.classes) {
    GSClassSymbol* symbol = cls->symbol;
    m_table.MarkReferenced(symbol);
    for (const GSBaseEntry& base : symbol->bases) m_table.MarkReferenced(base.base);
    m_tables.emplace_back();
    if (!BuildFunctionTable(*symbol, *symbol, m_tables.back(), m_compile.messages)) return false;
    for (const GSFunctionSymbolExt& slot : m_tables.back()) m_table.MarkReferenced(slot.function);
    for (const GSCFunction& function : cls->functions) m_table.MarkReferenced(function.symbol);
  }
  return true;
}

bool Writer::WriteReferences(Image& image) {
  std::vector<GSClassSymbol*> classes(static_cast<size_t>(std::max(0, m_table.nextClassReference)), nullptr);
  std::vector<GSFunctionSymbol*> functions(static_cast<size_t>(std::max(0, m_table.nextFunctionReference)), nullptr);
  bool ok = true;
  EachSymbol(m_table.Table(), [&](GSSymbol* symbol) {
    if (symbol->kind != kSymbolClass || symbol->referenceIndex < 0) return;
    GSClassSymbol* cls = static_cast<GSClassSymbol*>(symbol);
    if (static_cast<size_t>(cls->referenceIndex) >= classes.size()) {
      ok = false;
      return;
    }
    classes[static_cast<size_t>(cls->referenceIndex)] = cls;
    EachSymbol(cls->members, [&](GSSymbol* member) {
      if (member->kind != kSymbolFunction || member->referenceIndex < 0) return;
      if (static_cast<size_t>(member->referenceIndex) >= functions.size()) {
        ok = false;
        return;
      }
      functions[static_cast<size_t>(member->referenceIndex)] = static_cast<GSFunctionSymbol*>(member);
    });
  });
  // Every index must have its entry: a gap would shift every later entry
  // away from the index that code and tables use.
  for (const GSClassSymbol* cls : classes) ok = ok && cls && cls->declaringFile;
  for (const GSFunctionSymbol* function : functions) ok = ok && function;
  if (!ok) return Fail("Internal Compiler Error: a reference index has no symbol.");

  Block start = image.Begin(kTagClassReferences, static_cast<uint32_t>(classes.size()));
  for (const GSClassSymbol* cls : classes) {
    image.U32(static_cast<uint32_t>(cls->declaringFile->ownIndex));
    image.U32(String(cls->name));
  }
  image.End(start);
  start = image.Begin(kTagFunctionReferences, static_cast<uint32_t>(functions.size()));
  for (const GSFunctionSymbol* function : functions) {
    image.I32(function->owner ? function->owner->referenceIndex : -1);
    image.U32(String(function->signature));
    image.I32(FunctionSlot(*function));
  }
  image.End(start);
  return true;
}

bool Writer::WriteFunction(Image& image, const GSCFunction& function) {
  const GSFunctionSymbol& symbol = *function.symbol;
  if (function.code.depth != 0) return Fail("Internal Code Generation Error: stack depth does not return to 0.");
  const Block start = image.Open();
  image.U32(kTagFunction);
  image.U32(String(symbol.signature));
  image.U32(static_cast<uint32_t>(symbol.type));
  image.I32(symbol.type == kTypeObject ? ClassIndexOf(symbol.className) : -1);
  image.U32(symbol.modifiers & kFunctionFlagMask);
  image.I32(FunctionSlot(symbol));
  const int32_t p = function.parameterSlots;
  const int32_t k = function.locals + function.temporaries;
  image.I32(k + 4);
  image.I32(1 - p);
  image.I32(k + 1);
  image.I32(function.code.maxDepth + k + 4);
  image.I32(p);
  image.I32(function.locals);
  image.I32(function.temporaries);
  image.U32(static_cast<uint32_t>(function.referenceSlots.size()));
  for (uint32_t slot : function.referenceSlots) image.U32(slot);
  image.U32(static_cast<uint32_t>(function.code.bytes.size()));
  image.Bytes(function.code.bytes.data(), function.code.bytes.size());
  image.Pad(0xFF);
  image.U32(kLineTableMarker);
  image.U32(static_cast<uint32_t>(function.lines.size()));
  for (const GSLineInfo& line : function.lines) {
    image.U32(line.offset);
    image.U32(line.line);
  }
  image.End(start);
  return true;
}

void Writer::WriteInitialiser(Image& image, const GSCClass& cls) {
  const std::string name = "::" + std::string(cls.symbol->name ? cls.symbol->name : "") + "()";
  const int32_t t = cls.initialiserTemporaries;
  const Block start = image.Open();
  image.U32(kTagFunction);
  image.U32(String(name.c_str()));
  image.U32(0);
  image.I32(-1);
  image.U32(kSpecConstructor);
  image.I32(-1);
  image.I32(t + 4);
  image.I32(0);
  image.I32(t + 1);
  image.I32(cls.initialiser.maxDepth + t + 4);
  image.I32(1);
  image.I32(0);
  image.I32(t);
  image.U32(0);
  image.U32(static_cast<uint32_t>(cls.initialiser.bytes.size()));
  image.Bytes(cls.initialiser.bytes.data(), cls.initialiser.bytes.size());
  image.Pad(0xFF);
  image.End(start);
}

void Writer::WriteMembers(Image& image, const GSClassSymbol& cls) {
  std::vector<const GSSymbol*> members;
  EachSymbol(cls.members, [&](GSSymbol* member) {
    if (member->kind == kSymbolVariable && !(member->modifiers & kSpecDefine)) members.push_back(member);
  });
  // Slot order, not the hash table's: the bytes must not depend on bucket order.
  std::sort(members.begin(), members.end(), [](const GSSymbol* a, const GSSymbol* b) {
    return a->level != b->level ? a->level < b->level : a->ownIndex < b->ownIndex;
  });
  const Block start = image.Begin(kTagMembers, static_cast<uint32_t>(members.size()));
  for (const GSSymbol* member : members) {
    image.U32(String(member->name));
    image.U32(static_cast<uint32_t>(member->type));
    image.I32(member->type == kTypeObject ? ClassIndexOf(member->className) : -1);
    image.U32(member->modifiers & kSpecPublic);
    image.I32(member->level > 0 ? member->ownIndex : static_cast<int16_t>(cls.memberBase + member->ownIndex));
  }
  image.End(start);
}

bool Writer::WriteFunctionTable(Image& image, const std::vector<GSFunctionSymbolExt>& slots) {
  const Block start = image.Begin(kTagFunctionTable, static_cast<uint32_t>(slots.size()));
  for (const GSFunctionSymbolExt& slot : slots) {
    if (slot.function->referenceIndex < 0) return Fail("Internal Compiler Error: a linked function has no reference.");
    image.I32(slot.function->referenceIndex);
    image.I32(slot.memberOffset);
  }
  image.End(start);
  return true;
}

void Writer::WriteLayout(Image& image, const GSCClass& cls) {
  const GSClassSymbol& symbol = *cls.symbol;
  const Block start = image.Begin(kTagLayout, static_cast<uint32_t>(symbol.memberBase + symbol.ownMemberCount + 3));
  image.U32(static_cast<uint32_t>(2 * symbol.bases.size() + 1));
  for (const GSBaseEntry& base : symbol.bases) {
    image.U32(0);
    image.I32(base.memberOffset);
    image.I32(-base.memberOffset);
    image.U32(1);
    image.I32(base.memberOffset + 1);
    image.I32(base.functionOffset);
  }
  image.U32(1);
  image.U32(1);
  image.U32(0);
  image.U32(static_cast<uint32_t>(cls.referenceMembers.size()));
  for (uint32_t slot : cls.referenceMembers) image.U32(slot);
  image.End(start);
}

bool Writer::WriteClass(Image& image, const GSCClass& cls, const std::vector<GSFunctionSymbolExt>& slots) {
  const GSClassSymbol& symbol = *cls.symbol;
  const Block start = image.Open();
  image.U32(kTagClass);
  image.U32(String(symbol.name));
  image.U32(symbol.modifiers & kClassFlagMask);
  image.U32(static_cast<uint32_t>(symbol.bases.size()));
  for (const GSBaseEntry& base : symbol.bases) {
    image.I32(base.base->referenceIndex);
    image.I32(base.memberOffset);
    image.U32(base.direct ? 1 : 0);
  }
  const Block functions = image.Begin(kTagFunctions, static_cast<uint32_t>(cls.functions.size() + 1));
  for (const GSCFunction& function : cls.functions)
    if (!WriteFunction(image, function)) return false;
  WriteInitialiser(image, cls);
  image.End(functions);
  WriteMembers(image, symbol);
  if (!WriteFunctionTable(image, slots)) return false;
  WriteLayout(image, cls);
  image.End(start);
  return true;
}

bool Writer::WriteRecords(Image& image) {
  if (!WriteReferences(image)) return false;
  const Block classes = image.Begin(kTagClasses, static_cast<uint32_t>(m_code.classes.size()));
  for (size_t i = 0; i < m_code.classes.size(); ++i)
    if (!WriteClass(image, *m_code.classes[i], m_tables[i])) return false;
  image.End(classes);
  return !image.Failed() && !m_replayFailed && (!m_replay || m_nextRemembered == m_remembered.size());
}

bool Writer::Prepare(const char* libraryName) {
  if (!MarkLinked()) return false;
  m_sizes.clear();
  m_remembered.clear();
  m_replay = false;
  GrowableBuffer none;
  Image counted(none, Image::kCount, m_sizes);
  if (!WriteRecords(counted) || !counted.Counted()) return false;
  m_recordBytes = counted.Position();
  m_replay = true;
  // The header names only strings the records already entered.
  return WriteHead(libraryName);
}

bool Writer::Write(GrowableBuffer& out) {
  out.length = 0;
  out.position = 0;
  out.flags = 0;
  if (uint64_t{m_head.length} + m_recordBytes > UINT32_MAX - 3 ||
      !ReserveGrowableBuffer(out, m_head.length + m_recordBytes))
    return false;
  std::memcpy(out.data, m_head.data, m_head.length);
  out.length = m_head.length;
  m_nextRemembered = 0;
  Image records(out, Image::kSized, m_sizes);
  if (!WriteRecords(records) || records.Position() != m_recordBytes) return false;
  out.position = out.length;
  return true;
}

bool Writer::Write(TStream& out) {
  // The records go out a part at a time, so a large library never stands
  // whole in memory; a small one takes a part of its own size.
  constexpr uint32_t kPart = 64 * 1024;
  GrowableBuffer part;
  if (!InitGrowableBuffer(part, std::min(kPart, m_recordBytes))) return false;
  out.WriteBytes(m_head.data, m_head.length);
  m_nextRemembered = 0;
  Image records(part, Image::kSized, m_sizes, &out);
  const bool written = WriteRecords(records) && (records.Flush(), !records.Failed()) &&
                       records.Position() == m_recordBytes;
  return written;
}

bool Writer::WriteHead(const char* libraryName) {
  GrowableBuffer& headBytes = m_head;
  size_t stringBytes = 0;
  for (const std::string_view text : m_code.strings.Strings()) stringBytes += text.size() + 5;
  if (!InitGrowableBuffer(headBytes, static_cast<uint32_t>(std::min<size_t>(
                                         stringBytes + 8 * size_t{m_compile.dependencyCount} + 256, UINT32_MAX - 3))))
    return false;
  Image image(headBytes);
  image.U32(0);
  image.U32(kLibraryMagic);
  image.U32(kLibraryVersionBits);
  const GSParseContext* main = m_compile.files.empty() ? nullptr : m_compile.files.front().get();
  GSSymbol* own = main ? m_table.Lookup(main->fileName, nullptr, 0) : nullptr;
  if (!own || own->kind != kSymbolDependent) return Fail("Internal Compiler Error: the main file has no dependency.");
  image.U32(static_cast<GSDependentSymbol*>(own)->sourceCrc);
  image.U32(static_cast<GSDependentSymbol*>(own)->fileNameCrc);
  std::string name(libraryName ? libraryName : "");
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  image.U32(static_cast<uint32_t>(name.size() + 1));
  image.Bytes(name.c_str(), name.size() + 1);

  const uint32_t dependencyCount = m_compile.dependencyCount;
  Block start = image.Begin(kTagDependencies, dependencyCount);
  const uint32_t entries = image.Position();
  for (uint32_t i = 0; i < dependencyCount; ++i) {
    image.U32(0);
    image.U32(0);
  }
  bool ok = true;
  EachSymbol(m_table.Table(), [&](GSSymbol* symbol) {
    if (symbol->kind != kSymbolDependent) return;
    if (symbol->ownIndex < 0 || static_cast<uint32_t>(symbol->ownIndex) >= dependencyCount) {
      ok = false;
      return;
    }
    const GSDependentSymbol* dependent = static_cast<GSDependentSymbol*>(symbol);
    image.Store(entries + 8 * static_cast<uint32_t>(symbol->ownIndex), dependent->sourceCrc);
    image.Store(entries + 8 * static_cast<uint32_t>(symbol->ownIndex) + 4, dependent->fileNameCrc);
  });
  if (!ok) return Fail("Internal Compiler Error: a dependency index is out of range.");
  image.End(start);

  const std::vector<std::string_view>& strings = m_code.strings.Strings();
  start = image.Begin(kTagStrings, static_cast<uint32_t>(strings.size()));
  if (!strings.empty()) {
    const uint32_t offsets = image.Position();
    for (size_t i = 0; i < strings.size(); ++i) image.U32(0);
    const uint32_t base = image.Position();
    for (size_t i = 0; i < strings.size(); ++i) {
      image.Store(offsets + 4 * static_cast<uint32_t>(i), image.Position() - base);
      image.Bytes(strings[i].data(), strings[i].size() + 1);
    }
    image.Pad(0);
  }
  image.End(start);
  if (image.Failed()) return false;

  if (uint64_t{headBytes.length} + m_recordBytes > UINT32_MAX - 3) return false;
  image.Store(0, headBytes.length + m_recordBytes);
  return true;
}

}  // namespace

bool WriteLibraryImage(GSCompileContext& compile, const char* libraryName, GrowableBuffer& out) {
  if (!compile.symbols || !compile.code) return false;
  Writer writer(compile, *compile.code);
  return writer.Prepare(libraryName) && writer.Write(out);
}

bool WriteLibraryImage(GSCompileContext& compile, const char* libraryName, TStream& out) {
  if (!compile.symbols || !compile.code) return false;
  Writer writer(compile, *compile.code);
  return writer.Prepare(libraryName) && writer.Write(out);
}

}  // namespace GSCompiler
