#pragma once
// A fixture for the tag suites: the "rules" definition set, an interface-
// text table that shows every finding as its key's short name with its
// arguments ("notwithinrange(unit,0,1)"), and a run of one configuration
// through the container's checks, export and container rules.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/ConfigText.h"
#include "soup/TDBTagHandle.h"
#include "validation/Container.h"
#include "validation/DataManager.h"
#include "validation/ErrorHandler.h"
#include "validation/Tag.h"
#include "validation/Validator.h"
#include "tests/validation/FindingKeys.h"
#include "tests/validation/ValidationTestRoot.h"

// The findings of a check, in order: "E " or "W " and the text.
using Findings = std::vector<std::string>;

// The data folder of a content set, in a folder of the test root.
class DataFolderAccess : public DAVLib::ValidatorAssetAccess {
 public:
  explicit DataFolderAccess(std::string folder) : m_folder(std::move(folder)) {}
  Zun::FilePath GetDataFolderPath(const Zun::PString&) override { return Zun::FilePath(m_folder.c_str()); }
  bool CompileAsset(ResultsLog*, const Zun::PString&, const Zun::FilePath&) override { return true; }
  bool LocateAsset(const KUID&, ResultsLog*, Zun::PString&, Zun::FilePath&) override { return false; }

 private:
  std::string m_folder;
};

class CheckedAssetTest : public ::testing::Test {
 protected:
  explicit CheckedAssetTest(const char* definitionSet = "rules") : m_access(m_root.Root().Join("content/local")) {
    WriteArgumentTexts();
    DAVLib::ErrorHandler::Create();
    DAVLib::DataManager::Create(m_root.DefinitionFolder(definitionSet).c_str());
    EXPECT_TRUE(DAVLib::DataManager::Instance()->LoadDefinitions());
    std::filesystem::create_directories(AssetFolder());
    DAVLib::SetValidatorAssetAccess(&m_access);
    DAVLib::DataManager::Instance()->SetCurrentAsset("local", AssetFolder().c_str());
  }
  ~CheckedAssetTest() override {
    m_container.reset();
    DAVLib::SetValidatorAssetAccess(nullptr);
    DAVLib::DataManager::Destroy();
    DAVLib::ErrorHandler::Destroy();
  }

  std::string AssetFolder() const { return m_root.Root().Join("content/local/asset"); }

  // Creates a file (and its folders) under the asset folder.
  void AddAssetFile(const std::string& relative) const {
    const std::filesystem::path path = std::filesystem::path(AssetFolder()) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }

  // A configuration of kind with the header every kind needs, then body.
  static TDBTagHandle Config(const std::string& body, const char* kind = "ruled", const char* build = "3.4") {
    const std::string text = std::string("kuid <kuid:100:1>\nusername \"u\"\nkind \"") + kind +
                             "\"\nkorvex-build " + build + "\n" + body;
    TDBTagHandle soup;
    ReadConfigText(soup, text.c_str(), text.size(), true);
    return soup;
  }

  // Every finding in order: "E " or "W " and its text.
  static std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (const DAVLib::MessageRecord* record : DAVLib::ErrorHandler::Instance()->GetMessages()) {
      if (record->type == DAVLib::kMessagePlain) continue;
      out.push_back((record->type == DAVLib::kMessageError ? "E " : "W ") + std::string(record->text.c_str()));
    }
    return out;
  }

  // Validates the configuration; returns Validate's answer.
  bool Walk(const TDBTagHandle& soup) {
    m_container = std::make_unique<DAVLib::Container>();
    return m_container->Validate(soup);
  }

  // Validates, exports and runs the top level's container rules as the
  // driver does; returns whether all of them passed.
  bool Check(const TDBTagHandle& soup) {
    if (!Walk(soup)) return false;
    return Export();
  }
  bool Export() {
    TDBTagHandle out;
    out.EnsureContainer();
    const bool exported = m_container->Export(out);
    const bool rules = m_container->RunContainerRules();
    m_exported = out;
    return exported && rules;
  }

  // The first tag named name in the container (tags and header tags).
  static DAVLib::Tag* TagOf(const DAVLib::Container* container, const char* name) {
    for (DAVLib::Tag* tag : container->GetTags()) {
      if (std::strcmp(tag->name.c_str(), name) == 0) return tag;
    }
    for (DAVLib::Tag* tag : container->GetHeaderTags()) {
      if (std::strcmp(tag->name.c_str(), name) == 0) return tag;
    }
    return nullptr;
  }
  static const DAVLib::Container* ChildOf(const DAVLib::Container* container, const char* name) {
    for (const DAVLib::Container* child : container->GetChildren()) {
      if (std::strcmp(child->GetName().c_str(), name) == 0) return child;
    }
    return nullptr;
  }

  ValidationTestRoot m_root;
  DataFolderAccess m_access;
  std::unique_ptr<DAVLib::Container> m_container;
  TDBTagHandle m_exported;

 private:
  // Each finding's text: the key without "$dav_" and its group, followed
  // by its arguments in brackets.
  void WriteArgumentTexts() const {
    std::filesystem::create_directories(m_root.Root().Join("data"));
    std::ofstream file(m_root.Root().Join("data/InterfaceText.txt"));
    for (const FindingKey& key : kFindingKeys) {
      std::string name = key.key + 5;  // past "$dav_"
      name = name.substr(name.find('_') + 1);
      std::string text = name;
      if (key.arguments > 0) {
        text += "(";
        for (int i = 0; i < key.arguments; ++i) text += i ? ",%s" : "%s";
        text += ")";
      }
      file << key.key << " \"" << text << "\"\n";
    }
  }
};

// A top level with one nested container "box" (of type "part") to make
// tags in.
class BoxedTagTest : public CheckedAssetTest {
 protected:
  BoxedTagTest() {
    m_box = m_top.CreateChildContainer(Zun::PString("box"), &m_top, Zun::PString("part"), TDBTagHandle(), 0);
    m_top.AddChildContainer(m_box);
  }

  DAVLib::Container m_top;
  DAVLib::Container* m_box = nullptr;
};
