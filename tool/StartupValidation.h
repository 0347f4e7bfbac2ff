#pragma once
// What start-up and shut-down need of the validation library: its message
// collector (error handler) and its data manager over the definition folder,
// which takes the engine objects and registers the program's vertex types,
// materials and render caches with the engine. The tool is the top of the
// build, so it calls the library directly; tests replace these calls through
// EngineStartupSteps::Validation.

#include <string>

struct StartupContext;

class StartupValidation {
 public:
  virtual ~StartupValidation() = default;

  virtual void CreateErrorHandler();
  // True when the data manager exists afterwards; the command host's
  // validation hand-off then runs the validator.
  virtual bool CreateDataManager(const std::string& definitionFolder);
  // Hands the engine objects to the data manager; its first use reads the
  // content creator's personal details.
  virtual bool AttachEngine(const StartupContext& context);
  // Asks for the registration, which the checks make when they first need
  // the render kernel.
  virtual void RegisterKorvexBumpVertexType();
  // Releases what the registration made, once.
  virtual void ReleaseKorvexBumpVertexTypes();
  // Takes the validator out of the hand-off, writes the personal details
  // back and ends the data manager.
  virtual void DestroyDataManager();
  virtual void DestroyErrorHandler();
};

// The calls start-up makes (the validation library's own).
StartupValidation& GetStartupValidation();
