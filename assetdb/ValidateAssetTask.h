#pragma once
// The hand-off of one asset validation from the command host to the
// validation library. The host fills a record and has it run on the main
// thread (a TCXCallbackCPPVoidPtr<ValidateAssetTask> bound to Run); the
// answer is read back from the record afterwards.
//
// The validation library sits above this one: the program installs its
// validation with SetAssetValidation at start-up. Until one is installed a
// validation answers false.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class ResultsLog;

// Validates the asset in `folder` (relative to the location word's folder),
// posting what it finds to the log; true when the asset passes.
using AssetValidation = bool (*)(ResultsLog* log, const Zun::PString& location, Zun::FilePath folder);
// Returns the validation installed before (null for none).
AssetValidation SetAssetValidation(AssetValidation validation);

class ValidateAssetTask {
 public:
  // The record holds its own counted reference to the location word.
  ValidateAssetTask(const Zun::PString& location, const Zun::FilePath& folder, ResultsLog& log)
      : m_folder(folder), m_location(location), m_log(log) {}

  // The callback body: runs the validation over its own copies of the
  // folder and the location word and stores the answer. The argument is
  // not used.
  void Run(uintptr_t argument);

  bool Result() const { return m_result; }

 private:
  Zun::FilePath m_folder;
  Zun::PString m_location;
  ResultsLog& m_log;
  bool m_result = false;
};

// Interns a zero-terminated text (null gives the null string) and stores it
// in a text field of the validation's own records.
void AssignPStringFromText(Zun::PString& field, const char* text);
