#include "script/compiler/GSSyntaxNode.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace GSCompiler {
namespace {

// Small enough that a page comes from the heap rather than a fresh mapping
// of its own, so the pages of one compile are the next one's.
constexpr uint32_t kNodesPerPage = 480;
constexpr uint32_t kTextFrameSize = 2048;

constexpr const char* kTypeNames[] = {"void",   "bool",    "int",      "float",    "string",   "object", "void[]",
                                      "bool[]", "int[]",   "float[]",  "string[]", "object[]", "",       "null"};

constexpr const char* kOperatorNames[] = {"--", "++", ".",  "+",  "-",  "!",  "~",  "--",  "++", "[,]", "[]", "()",
                                          "*",  "/",  "%",  "+",  "-",  "<<", ">>", "<",   ">",  "<=",  ">=", "==",
                                          "!=", "&",  "^",  "|",  "and", "or", "=", "size", "isclass", "copy", "new"};

struct ModifierWord {
  uint32_t bit;
  const char* text;
};
// The order the dumps print them in (secured comes before define).
constexpr ModifierWord kModifierWords[] = {{kSpecPublic, "public "}, {kSpecNative, "native "},
                                           {kSpecStatic, "static "}, {kSpecFinal, "final "},
                                           {kSpecThread, "thread "}, {kSpecConstructor, "constructor "},
                                           {kSpecGame, "game "},     {kSpecSecured, "secured "},
                                           {kSpecDefine, "define "}};

}  // namespace

GSNodePool::GSNodePool() : m_texts(kTextFrameSize) {}

GSNodePool::~GSNodePool() = default;

GSNode* GSNodePool::ReserveOnNewPage() {
  // Left uninitialised: Fill writes each record as it is given out.
  std::unique_ptr<GSNode[]> page(new (std::nothrow) GSNode[kNodesPerPage]);
  if (!page) return nullptr;
  m_pages.push_back(std::move(page));
  m_page = m_pages.back().get();
  m_pageSize = kNodesPerPage;
  m_pageUsed = 1;
  ++m_nodeCount;
  return m_page;
}

char* GSNodePool::CopyText(const char* text) { return m_texts.CopyString(text); }

char* GSNodePool::CopyText(const char* text, uint32_t length) {
  char* copy = static_cast<char*>(m_texts.AllocAligned(length + 1, 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

const char* TypeName(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(sizeof kTypeNames / sizeof kTypeNames[0])) return "illegal type";
  return kTypeNames[code];
}

int32_t TypeCodeFromName(const char* name) {
  if (!name) return kTypeObject;
  const std::string_view text(name);
  for (int32_t code = 0; code < static_cast<int32_t>(sizeof kTypeNames / sizeof kTypeNames[0]); ++code)
    if (text == kTypeNames[code]) return code;
  return text.size() >= 2 && text.substr(text.size() - 2) == "[]" ? kTypeObjectArray : kTypeObject;
}

const char* OperatorName(int32_t code) {
  if (code < 0 || code >= static_cast<int32_t>(sizeof kOperatorNames / sizeof kOperatorNames[0])) return "";
  return kOperatorNames[code];
}

const char* ModifierText(uint32_t bits, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = '\0';
  size_t used = 0;
  for (const ModifierWord& word : kModifierWords) {
    if (!(bits & word.bit)) continue;
    const size_t length = std::strlen(word.text);
    if (used + length + 1 > size) break;
    std::memcpy(buffer + used, word.text, length + 1);
    used += length;
  }
  return buffer;
}

}  // namespace GSCompiler
