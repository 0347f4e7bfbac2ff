#pragma once
// An installation root in a temporary folder for the validation suites: its
// "data" folder holds the shipped interface texts (or what a test writes),
// and a definition folder can be filled from a fixture set.

#include <filesystem>
#include <string>

#include "foundation/files/LocationResolver.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/testkit/TempFolder.h"
#include "soup/InterfaceTextDB.h"

class ValidationTestRoot {
 public:
  ValidationTestRoot() : m_resolver(Zun::FilePath(m_root.Path().c_str())) {
    ResetInterfaceTextDB();
    m_previous = SetLocationResolver(&m_resolver);
  }
  ~ValidationTestRoot() {
    ResetInterfaceTextDB();
    SetLocationResolver(m_previous);
  }

  const ZunTest::ScopedTempFolder& Root() const { return m_root; }

  // The shipped interface texts as the table's file.
  void UseShippedTexts() const {
    std::filesystem::create_directories(m_root.Join("data"));
    std::filesystem::copy_file(std::string(KORVEX_TEST_SOURCE_DIR) + "/data/InterfaceText.txt",
                               m_root.Join("data/InterfaceText.txt"));
  }

  // "<root>/bin/DAVData/" filled with the fixture set's files (an empty
  // folder for an empty name); returns the folder, ending in '/'.
  std::string DefinitionFolder(const std::string& fixtureSet = "") const {
    const std::string folder = m_root.Join("bin/DAVData");
    std::filesystem::create_directories(folder);
    if (!fixtureSet.empty()) {
      std::filesystem::copy(std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/validation/" + fixtureSet, folder);
    }
    return folder + "/";
  }

 private:
  ZunTest::ScopedTempFolder m_root;
  InstallationLocationResolver m_resolver;
  LocationResolver* m_previous = nullptr;
};
