#pragma once
// One level of an asset's configuration under validation. The top level is
// checked against the specification of the asset's kind (Validate); nested
// containers are made for container tags as the tags are walked. A container
// merges the definitions that say which tags and sub-containers may appear,
// owns the tags and children made for them, runs its container-level rules
// and can write the validated configuration back into a soup (Export).
//
// Findings go to the process-wide ErrorHandler; operations return only
// whether they succeeded.

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace DAVLib {

class Container;
class HeldResource;
class Tag;

// A container-level rule: true when satisfied; it reports its own findings.
using ContainerRuleFunction = bool (*)(Container* container, TDBTagHandle* parameters);

struct ContainerRuleEntry {
  const char* keyword;
  ContainerRuleFunction function;
};

// The container-rule registry as AttachContainerRules consults it: the
// library's own rules unless a test installs another table (null restores
// the library's).
void SetContainerRuleTable(const ContainerRuleEntry* entries, size_t count);
ContainerRuleFunction FindContainerRule(const Zun::PString& keyword);

// The upgrade of configurations older than 2.9, run by Validate on the asset
// soup once the build is known: UpgradeAssetConfigIfOld unless a test
// installs another (null restores it).
using UpgradeGateFunction = void (*)(TDBTagHandle& assetSoup);
void SetUpgradeGate(UpgradeGateFunction gate);

// A map of compulsory names to the number given by their definition.
using CompulsoryMap = std::map<Zun::PString, float>;

class Container {
 public:
  Container();
  virtual ~Container();
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;

  // Containers alive in the process.
  static int32_t LiveCount();

  virtual bool Validate(TDBTagHandle assetSoup);
  virtual void SetDefinition(TDBTagHandle definition, bool topLevel);
  virtual bool Export(TDBTagHandle& out);
  // Takes ownership; "kuid" and "username" (any case) go to the header tags.
  virtual void AddTag(Tag* tag);
  virtual TDBTagHandle GetContainerDefinition(const Zun::PString& name) const;
  virtual bool CheckTags(TDBTagHandle assetSoup, TDBTagHandle definition, Container* owner);
  virtual void RemoveOptionalTag(const Zun::PString& name);

  // The texture walk of an asset's folder (root) from folder down: compiled
  // textures without their description, leftover texture-conversion
  // descriptions, and every texture description with its images. Findings
  // go to the error handler untied; true when there was none at all.
  bool ValidateTextureFolder(const Zun::FilePath& root, const Zun::FilePath& folder);

  // Per-type writers of Export. These plain forms write the tag's value
  // text under its name; the typed writers override them.
  virtual bool ExportFloat(Tag* tag, TDBTagHandle& out);
  virtual bool ExportString(Tag* tag, TDBTagHandle& out);
  virtual bool ExportInt(Tag* tag, TDBTagHandle& out);
  virtual bool ExportBool(Tag* tag, TDBTagHandle& out);
  virtual bool ExportVector2(Tag* tag, TDBTagHandle& out);
  virtual bool ExportVector3(Tag* tag, TDBTagHandle& out);
  virtual bool ExportVector4(Tag* tag, TDBTagHandle& out);
  virtual bool ExportVector5(Tag* tag, TDBTagHandle& out);
  virtual bool ExportFloatList(Tag* tag, TDBTagHandle& out);
  virtual bool ExportCombobox(Tag* tag, TDBTagHandle& out);
  virtual bool ExportIntCombobox(Tag* tag, TDBTagHandle& out);
  virtual bool ExportListbox(Tag* tag, TDBTagHandle& out);
  virtual bool ExportKUID(Tag* tag, TDBTagHandle& out);
  virtual bool ExportStringKUID(Tag* tag, TDBTagHandle& out);
  virtual bool ExportDoubleString(Tag* tag, TDBTagHandle& out);
  virtual bool ExportFilePath(Tag* tag, TDBTagHandle& out);
  virtual bool ExportFilePathEdit(Tag* tag, TDBTagHandle& out);
  virtual bool ExportKUIDBrowser(Tag* tag, TDBTagHandle& out);
  virtual bool ExportStringKUIDBrowser(Tag* tag, TDBTagHandle& out);
  virtual bool ExportUndefined(Tag* tag, TDBTagHandle& out);

  virtual bool FindChildDefinition(TDBTagHandle definition, const Zun::PString& name, Container* container,
                                   TDBTagHandle& out);
  virtual void ResolveContainerType(Zun::PString& out, TDBTagHandle definition, const Zun::PString& tagName);
  virtual void CollectCompulsoryValues(TDBTagHandle definition, CompulsoryMap& map);
  virtual void CollectCompulsoryElements(TDBTagHandle definition, CompulsoryMap& map);
  virtual void CollectObsoleteTags(TDBTagHandle definition);
  virtual void AttachContainerRules(TDBTagHandle definition, Container* container);
  virtual void GetPossibilityDefinition(TDBTagHandle& out, TDBTagHandle definition, const Zun::PString& name);
  virtual Tag* CreateTag(int32_t index, Container* container, const Zun::PString& name);
  // A tag for name under definition, holding the asset soup's value of
  // that name, or the definition's "default" when there is no asset soup.
  virtual Tag* CreateTagFromDefinition(Container* container, const Zun::PString& name, TDBTagHandle definition,
                                       TDBTagHandle assetSoup);
  // Binds the tag to its definition's type and does what that type asks
  // at binding; false for the types that are not written as given.
  virtual bool BindTagDefinition(Tag* tag, TDBTagHandle definition, TDBTagHandle assetSoup, Container* container);
  // Whether value is in the line list named by the definition's "source"
  // (ignoring case); a listbox value passes when any of its ";" entries is.
  virtual bool IsComboboxPossibility(const Zun::PString& value, const TDBTagHandle& definition);
  virtual bool IsIntComboboxPossibility(const Zun::PString& value, const TDBTagHandle& definition);
  virtual bool IsListboxPossibility(const Zun::PString& value, const TDBTagHandle& definition);
  virtual Container* CreateChildContainer(const Zun::PString& name, Container* parent, const Zun::PString& typeName,
                                          TDBTagHandle assetSoup, int32_t index);
  virtual void SetExtensions(const TDBTagHandle& soup);

  // Compares the data manager's current build with v in whole hundredths.
  bool IsBuildAtLeast(float v) const;
  // Runs every container rule in order; true only when all were satisfied.
  bool RunContainerRules();
  // The specification of a kind (name lower-cased), loading the definition
  // files once more when it is not found; null when it is not a top level.
  TDBTagHandle GetKindSpecification(const Zun::PString& kind);
  void AddElementDefinition(const Zun::PString& name);
  void AddInheritedDefinition(const Zun::PString& name);
  TDBTagHandle FindPossibility(const Zun::PString& name, const std::vector<TDBTagHandle>& definitions) const;
  // The same look-up with definition in place of this container's own.
  static TDBTagHandle FindPossibility(const Zun::PString& name, const TDBTagHandle& definition,
                                      const std::vector<TDBTagHandle>& definitions);
  void MoveHeaderTagsFirst();
  void AddChildContainer(Container* child);
  void AddContainerRule(ContainerRuleFunction rule, const TDBTagHandle& parameters);

  // The specification name a kind is checked against, from the asset soup
  // and the stored build (as Validate chooses it).
  static Zun::PString ChooseSpecificationName(const Zun::PString& kind, const TDBTagHandle& assetSoup, float build);
  // The kind written back on export for a specification name.
  static Zun::PString StoredKindOf(const Zun::PString& specificationName);

  // Whether the tags list holds one of that name.
  bool HoldsTagNamed(const Zun::PString& name) const;
  // Tag names this thread's checks for a tag of the same name have compared
  // so far (the walk's and the unique-names rule's), for tests that count
  // the work of a walk.
  static uint64_t TagNamesCompared();
  static void CountTagNamesCompared(uint64_t n);

  // Read access for the walk, the rules and tests.
  int32_t GetIndex() const { return m_index; }
  const Zun::PString& GetName() const { return m_name; }
  const Zun::PString& GetTypeName() const { return m_typeName; }
  const Zun::PString& GetSavingName() const { return m_savingName; }
  const std::vector<TDBTagHandle>& GetDefinitions() const { return m_definitions; }
  const std::vector<TDBTagHandle>& GetElementDefinitions() const { return m_elementDefinitions; }
  const std::vector<Container*>& GetChildren() const { return m_children; }
  const std::vector<Tag*>& GetTags() const { return m_tags; }
  const std::vector<Tag*>& GetHeaderTags() const { return m_headerTags; }
  const std::vector<Tag*>& GetOptionalTags() const { return m_optionalTags; }
  const std::vector<Zun::PString>& GetObsoleteTagNames() const { return m_obsoleteTagNames; }
  const std::vector<Zun::PString>& GetMergedDefinitionNames() const { return m_mergedDefinitionNames; }
  const TDBTagHandle& GetArrayElements() const { return m_arrayElements; }
  Container* GetParent() const { return m_parent; }
  const TDBTagHandle& GetAssetSoup() const { return m_assetSoup; }
  const TDBTagHandle& GetDefinitionsRoot() const { return m_definitionsRoot; }
  bool IsValidated() const { return m_validated; }
  size_t CountContainerRules() const { return m_containerRules.size(); }
  const TDBTagHandle& GetExtensions() const { return m_extensions; }
  // The mesh the file check answered for a file-path tag of this container
  // (held by the data manager), or null.
  HeldResource* GetMeshData() const { return m_meshData; }
  void SetMeshData(HeldResource* mesh) { m_meshData = mesh; }

 protected:
  // Copies the children of source's "subpossibilities" and "tagarray" and
  // the entries of its "array-element" into the collected soups; a name
  // already there is replaced, so later copies win.
  void CollectPossibilities(const TDBTagHandle& source);
  void MergeInheritedDefinitions(const TDBTagHandle& definition);
  void MergeInheritedValidation(const TDBTagHandle& definition, TDBTagHandle& merged,
                                std::vector<Zun::PString>& visited);
  bool WriteValueText(Tag* tag, TDBTagHandle& out);
  // A tag takes another name (export lower-cases some).
  void RenameTag(Tag* tag, const Zun::PString& name);

  int32_t m_index = -1;
  Zun::PString m_name;
  Zun::PString m_typeName;
  Zun::PString m_savingName;
  std::vector<TDBTagHandle> m_definitions;
  std::vector<TDBTagHandle> m_elementDefinitions;
  std::vector<Container*> m_children;
  std::vector<Tag*> m_tags;
  // How many tags of each name the tags list holds: the walk asks for every
  // tag it makes, and a table has tens of thousands. Counted again after a
  // rename.
  mutable std::unordered_map<const Zun::PStringEntry*, uint32_t> m_tagNameCounts;
  mutable bool m_tagNamesRenamed = false;
  std::vector<Tag*> m_headerTags;
  std::vector<Tag*> m_optionalTags;
  std::vector<Zun::PString> m_obsoleteTagNames;
  std::vector<Zun::PString> m_mergedDefinitionNames;
  TDBTagHandle m_arrayElements;
  Container* m_parent = nullptr;
  TDBTagHandle m_assetSoup;
  TDBTagHandle m_definitionsRoot;
  bool m_validated = false;
  std::vector<ContainerRuleFunction> m_containerRules;
  std::vector<TDBTagHandle> m_ruleParameters;
  TDBTagHandle m_extensions;
  HeldResource* m_meshData = nullptr;

  // Collected while a definition is merged.
  TDBTagHandle m_collectedSubpossibilities;
  TDBTagHandle m_collectedTagarray;
  TDBTagHandle m_collectedArrayElement;
};

}  // namespace DAVLib
