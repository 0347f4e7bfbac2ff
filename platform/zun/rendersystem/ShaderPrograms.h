#pragma once
// Programmable stages of the display: vertex programs and texture
// combiners (pixel programs), made by name through the display's managers
// from program texts registered beforehand. Nothing runs here: a program
// records binding and the constants set on it into its display's call log.
//
// Registered texts are process-wide (the engine's built-in program table),
// keyed by name, a later registration replacing an earlier one.

#include <cstdint>
#include <set>
#include <string>

#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Display;

class VertexProgram : public ReferenceCount {
 public:
  VertexProgram(Display* display, std::string set, std::string name) :
      m_display(display), m_set(std::move(set)), m_name(std::move(name)) {}
  const std::string& GetSetName() const { return m_set; }
  const std::string& GetName() const { return m_name; }
  void Bind();
  void Unbind();
  void SetLocalConstant(uint32_t index, const float value[4]);

 private:
  Display* m_display;
  std::string m_set;
  std::string m_name;
};

class TextureCombiner : public ReferenceCount {
 public:
  TextureCombiner(Display* display, std::string name) : m_display(display), m_name(std::move(name)) {}
  const std::string& GetName() const { return m_name; }
  void Bind();
  void Unbind();
  void SetConstantRegister(uint32_t index, const float value[4]);

 private:
  Display* m_display;
  std::string m_name;
};

class VertexProgramManager {
 public:
  explicit VertexProgramManager(Display* display) : m_display(display) {}
  static void RegisterBuiltInPrograms(const char* setName, const char* text);
  // The registered text of a set, or null.
  static const char* GetBuiltInProgramText(const char* setName);
  static void ResetBuiltInProgramsForTesting();

  // A program of the registered set, with one reference for the caller;
  // null when the set is not registered or a test made the name fail.
  VertexProgram* CreateVertexProgram(const char* setName, const char* programName, int32_t value, uint32_t flags);
  void SetFailingProgramForTesting(const char* programName) { m_failing.insert(programName); }
  uint32_t ProgramsCreated() const { return m_created; }

 private:
  Display* m_display;
  std::set<std::string> m_failing;
  uint32_t m_created = 0;
};

class TextureCombinerManager {
 public:
  explicit TextureCombinerManager(Display* display) : m_display(display) {}
  static void RegisterBuiltInPrograms(const char* name, const char* text);
  static const char* GetBuiltInProgramText(const char* name);
  static void ResetBuiltInProgramsForTesting();

  // As VertexProgramManager::CreateVertexProgram, for a combiner.
  TextureCombiner* CreateTextureCombiner(const char* name);
  void SetFailingCombinerForTesting(const char* name) { m_failing.insert(name); }
  uint32_t CombinersCreated() const { return m_created; }

 private:
  Display* m_display;
  std::set<std::string> m_failing;
  uint32_t m_created = 0;
};

}  // namespace Zun
