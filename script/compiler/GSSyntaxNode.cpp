#include "script/compiler/GSSyntaxNode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "platform/os/LargeBlock.h"

namespace GSCompiler {
namespace {

// The first pages of a pool come from the heap, which most sources never
// outgrow: a page of a few nodes (a member at a time, a small script needs
// a dozen), each next one twice the one before, up to kNodesPerPage. A
// large source's tree runs to tens of megabytes: its further pages are large
// blocks the system maps in huge pages, since a fault for each fresh 4 KB of
// nodes cost more than the parse that wrote them. A pool that goes gives its
// large blocks to the next one, already mapped, up to a bound.
constexpr uint32_t kNodesOnFirstPage = 16;
constexpr uint32_t kNodesPerPage = 480;
constexpr size_t kLargePageBytes = kLargeBlockMinimum;
constexpr uint32_t kNodesPerLargePage = static_cast<uint32_t>(kLargePageBytes / sizeof(GSNode));
// A page's record count tells a large block from a heap page.
static_assert(kNodesPerLargePage > kNodesPerPage);
constexpr size_t kSpareLargePages = 16;

std::mutex g_spareMutex;
std::vector<void*> g_spareLargePages;

void* TakeLargePage() {
  {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    if (!g_spareLargePages.empty()) {
      void* page = g_spareLargePages.back();
      g_spareLargePages.pop_back();
      return page;
    }
  }
  return AllocateLargeBlock(kLargePageBytes);
}

void GiveLargePage(void* page) {
  {
    std::lock_guard<std::mutex> lock(g_spareMutex);
    if (g_spareLargePages.size() < kSpareLargePages) {
      try {
        g_spareLargePages.push_back(page);
        return;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  FreeLargeBlock(page, kLargePageBytes);
}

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

GSNodePool::~GSNodePool() {
  for (const auto& [page, count] : m_pages) {
    if (count == kNodesPerLargePage) GiveLargePage(page);
    else ::operator delete(page, std::align_val_t{alignof(GSNode)});
  }
}

GSNode* GSNodePool::ReserveOnNewPage() {
  // A page kept from before a rewind serves first.
  if (m_pageSize != 0 && m_pageIndex + 1 < m_pages.size()) {
    ++m_pageIndex;
    m_page = m_pages[m_pageIndex].first;
    m_pageSize = m_pages[m_pageIndex].second;
    m_pageUsed = 1;
    ++m_nodeCount;
    return m_page;
  }
  // Left uninitialised: Fill writes each record as it is given out.
  const uint32_t last = m_pages.empty() ? 0 : m_pages.back().second;
  const bool large = last >= kNodesPerPage;
  const uint32_t count = large ? kNodesPerLargePage : last ? std::min(2 * last, kNodesPerPage) : kNodesOnFirstPage;
  void* page = large ? TakeLargePage()
                     : ::operator new(count * sizeof(GSNode), std::align_val_t{alignof(GSNode)}, std::nothrow);
  if (!page) return nullptr;
  try {
    m_pages.emplace_back(static_cast<GSNode*>(page), count);
  } catch (const std::bad_alloc&) {
    if (large) GiveLargePage(page);
    else ::operator delete(page, std::align_val_t{alignof(GSNode)});
    return nullptr;
  }
  m_page = static_cast<GSNode*>(page);
  m_pageIndex = static_cast<uint32_t>(m_pages.size() - 1);
  m_pageSize = count;
  m_pageUsed = 1;
  ++m_nodeCount;
  return m_page;
}

GSNodePool::Mark GSNodePool::Place() const { return Mark{m_pageIndex, m_pageUsed, m_nodeCount}; }

void GSNodePool::Rewind(const Mark& mark) {
  // A mark taken before the first page leaves that page in place, empty.
  if (m_pages.empty()) return;
  if (mark.page >= m_pages.size() || (mark.page == m_pageIndex && mark.used > m_pageUsed)) return;
  if (m_nodeCount > m_peakNodeCount) m_peakNodeCount = m_nodeCount;
  m_pageIndex = mark.page;
  m_page = m_pages[m_pageIndex].first;
  m_pageSize = m_pages[m_pageIndex].second;
  m_pageUsed = mark.used;
  m_nodeCount = mark.nodes;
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

int32_t TypeCodeFromName(const char* name) { return name ? TypeCodeFromName(std::string_view(name)) : kTypeObject; }

int32_t TypeCodeFromName(std::string_view text) {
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
