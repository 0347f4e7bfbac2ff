#pragma once
// What start-up and shut-down need of the validation library: its message
// collector (error handler) and its data manager over the definition folder,
// which takes the engine objects and registers the program's vertex types,
// materials and render caches with the engine.
//
// The validation library is not in this build yet. The plain implementation
// keeps the definition folder and registers nothing; the library installs
// its own implementation when it arrives.

#include <string>

struct StartupContext;

class StartupValidation {
 public:
  virtual ~StartupValidation() = default;

  virtual void CreateErrorHandler();
  // True when the data manager exists afterwards.
  virtual bool CreateDataManager(const std::string& definitionFolder);
  virtual bool AttachEngine(const StartupContext& context);
  virtual void RegisterKorvexBumpVertexType();
  // Releases what the registration made, once.
  virtual void ReleaseKorvexBumpVertexTypes();
  virtual void DestroyDataManager();
  virtual void DestroyErrorHandler();

  // The definition folder of the data manager; empty when there is none.
  const std::string& DefinitionFolder() const { return m_definitionFolder; }

 private:
  std::string m_definitionFolder;
};

// The implementation in force (the plain one unless another is installed).
StartupValidation& GetStartupValidation();
// Installs an implementation (null: the plain one); the caller keeps it.
void SetStartupValidation(StartupValidation* validation);
