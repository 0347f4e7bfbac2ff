#pragma once
// One value tag of an asset's configuration under validation: its name, its
// value as text, the type bound from its definition, the container holding
// it, and its definition. Binding, rules and writers fill in the rest.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace DAVLib {

class Container;
class Tag;

// A tag-level rule: true when satisfied; it reports its own findings.
using TagRuleFunction = bool (*)(Tag* tag, TDBTagHandle* parameters);

struct TagRuleEntry {
  Zun::PString keyword;
  TagRuleFunction function;
};

// The tag rules in the order definitions are matched against them.
const TagRuleEntry* GetTagRuleRegistry(size_t& count);

// Type codes a tag is bound to; 2 is never given.
enum TagType : uint32_t {
  kTagFloat = 0,
  kTagString = 1,
  kTagNoType = 2,
  kTagInt = 3,
  kTagBool = 4,
  kTagVector2 = 5,
  kTagVector3 = 6,
  kTagVector4 = 7,
  kTagVector5 = 8,
  kTagFloatList = 9,
  kTagCombobox = 10,
  kTagIntCombobox = 11,
  kTagListbox = 12,
  kTagDoubleString = 13,
  kTagKUID = 14,
  kTagFilePath = 15,
  kTagFilePathEdit = 16,
  kTagStringKUID = 17,
  kTagKUIDBrowser = 18,
  kTagStringKUIDBrowser = 19,
  kTagUndefined = 20,
};

class Tag {
 public:
  Tag();
  virtual ~Tag();
  Tag(const Tag&) = delete;
  Tag& operator=(const Tag&) = delete;

  // Tags alive in the process.
  static int32_t LiveCount();

  // Attaches the tag rules named by the definition's "validation" entries;
  // an entry that is a plain value gets a null parameter soup.
  virtual void ReadRules(const TDBTagHandle& definition);
  // Runs every attached rule in order; true only when all were satisfied.
  bool RunRules();
  // Attaches one rule (ReadRules, and tests with their own rules).
  void AddRule(TagRuleFunction rule, const TDBTagHandle& parameters);
  size_t CountRules() const { return m_rules.size(); }
  TagRuleFunction GetRule(size_t i) const { return m_rules[i]; }
  const TDBTagHandle& GetRuleParameters(size_t i) const { return m_ruleParameters[i]; }

  Zun::PString name;
  Zun::PString value;
  uint32_t typeCode = kTagUndefined;
  int32_t index = -1;
  Container* owner = nullptr;
  Zun::PString datatype;
  bool hasSource = false;
  Zun::PString source;
  // An empty string value is an error rather than a warning.
  bool emptyIsError = true;
  bool disabled = false;
  bool isFile = false;
  TDBTagHandle definition;
  Zun::PString category;
  Zun::PString filter;

 private:
  std::vector<TagRuleFunction> m_rules;
  std::vector<TDBTagHandle> m_ruleParameters;
};

}  // namespace DAVLib
