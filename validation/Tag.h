#pragma once
// One value tag of an asset's configuration under validation: its name, its
// value as text, the type bound from its definition, the container holding
// it, and its definition. Binding, rules and writers fill in the rest.

#include <cstdint>

#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

namespace DAVLib {

class Container;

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

  Zun::PString name;
  Zun::PString value;
  uint32_t typeCode = kTagUndefined;
  int32_t index = -1;
  Container* owner = nullptr;
  TDBTagHandle definition;
};

}  // namespace DAVLib
