/*
 * Keeps two process-wide tables of program texts and makes vertex programs and combiners whose
 * calls are written to the display's log. A text has to be registered under a name before a
 * manager will create anything from it. The created object holds the display pointer and its
 * names, not the text, so replacing or resetting a text later does not change it.
 */
#include "platform/zun/rendersystem/ShaderPrograms.h"

#include <map>
#include <mutex>

#include "platform/zun/rendersystem/Display.h"

namespace Zun {
namespace {

struct TextTable {
  std::mutex lock;
  std::map<std::string, std::string> texts;

  void Set(const char* name, const char* text) {
    if (!name) return;
    std::lock_guard<std::mutex> hold(lock);
    // A null text is stored as an empty string, so the name still counts as registered and Get
    // returns a non-null pointer.
    texts[name] = text ? text : "";
  }
  const char* Get(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> hold(lock);
    auto found = texts.find(name);
    // The pointer leads into the stored string and outlives the lock, so it is good only until the
    // name is set again or the table is reset.
    return found == texts.end() ? nullptr : found->second.c_str();
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    texts.clear();
  }
};

// A local static is built on first use, so texts can be registered from other files' static
// initialisers whatever their order.
TextTable& VertexTexts() {
  static TextTable table;
  return table;
}

TextTable& CombinerTexts() {
  static TextTable table;
  return table;
}

// Writes one line of what, name, index and the four floats, separated by spaces; v must hold four
// values. Without a display nothing is recorded.
void LogVector(Display* display, const char* what, const std::string& name, uint32_t index, const float v[4]) {
  if (!display) return;
  std::string line(what);
  line.append(" ").append(name).append(" ").append(std::to_string(index)).append(" ").append(FormatFloats(v, 4));
  display->Record(std::move(line));
}

}  // namespace

void VertexProgram::Bind() {
  if (m_display) m_display->Record(std::string("BindVertexProgram ").append(m_name));
}

void VertexProgram::Unbind() {
  if (m_display) m_display->Record(std::string("UnbindVertexProgram ").append(m_name));
}

void VertexProgram::SetLocalConstant(uint32_t index, const float value[4]) {
  LogVector(m_display, "LocalConstant", m_name, index, value);
}

void TextureCombiner::Bind() {
  if (m_display) m_display->Record(std::string("BindCombiner ").append(m_name));
}

void TextureCombiner::Unbind() {
  if (m_display) m_display->Record(std::string("UnbindCombiner ").append(m_name));
}

void TextureCombiner::SetConstantRegister(uint32_t index, const float value[4]) {
  LogVector(m_display, "ConstantRegister", m_name, index, value);
}

void VertexProgramManager::RegisterBuiltInPrograms(const char* setName, const char* text) {
  VertexTexts().Set(setName, text);
}

const char* VertexProgramManager::GetBuiltInProgramText(const char* setName) { return VertexTexts().Get(setName); }

void VertexProgramManager::ResetBuiltInProgramsForTesting() { VertexTexts().Reset(); }

VertexProgram* VertexProgramManager::CreateVertexProgram(const char* setName, const char* programName, int32_t,
                                                         uint32_t) {
  // The set name is looked up in the text table, but the failing list is matched on the program
  // name. A refused call leaves the count as it was.
  if (!setName || !programName || !GetBuiltInProgramText(setName) || m_failing.count(programName)) return nullptr;
  ++m_created;
  return new VertexProgram(m_display, setName, programName);
}

void TextureCombinerManager::RegisterBuiltInPrograms(const char* name, const char* text) {
  CombinerTexts().Set(name, text);
}

const char* TextureCombinerManager::GetBuiltInProgramText(const char* name) { return CombinerTexts().Get(name); }

void TextureCombinerManager::ResetBuiltInProgramsForTesting() { CombinerTexts().Reset(); }

TextureCombiner* TextureCombinerManager::CreateTextureCombiner(const char* name) {
  if (!name || !GetBuiltInProgramText(name) || m_failing.count(name)) return nullptr;
  ++m_created;
  return new TextureCombiner(m_display, name);
}

}  // namespace Zun
