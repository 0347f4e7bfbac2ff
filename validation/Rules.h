#pragma once
// The named checks that definition files attach to tags and containers
// through their "validation" entries. Each rule reads the tag or container
// it is given and its parameter soup (which may be null), reports what it
// finds to the ErrorHandler and answers true when satisfied. The writers
// of Container::Export use the three shared functions directly.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "soup/TDBTagHandle.h"
#include "validation/Container.h"
#include "validation/Tag.h"

namespace DAVLib {

// Fields separated by blanks or commas, each read as atof reads it (C
// locale); one entry more than the text has separators, so "1, 2" gives
// 1, 0, 2 and "" gives 0.
std::vector<float> ParseFloatList(const char* text);
// The tag's value must have n entries; not checked below build 2.89.
// False, silently, for a null tag or an empty value.
bool CheckArraySize(Tag* tag, int32_t n);
// Warns about a null KUID value (not inside an "obsolete-table"); true.
bool WarnIfNullKUID(Tag* tag);

// The container-rule registry, in table order.
const ContainerRuleEntry* GetContainerRuleRegistry(size_t& count);

// The rules, by keyword.
bool RuleIsTracksideType(Tag* tag, TDBTagHandle* parameters);
bool RuleIsNotTraincar(Tag* tag, TDBTagHandle* parameters);
bool RuleNeedCollateMeshes(Tag* tag, TDBTagHandle* parameters);
bool RuleIsPositive(Tag* tag, TDBTagHandle* parameters);
bool RuleIsNotZero(Tag* tag, TDBTagHandle* parameters);
bool RuleScriptFileExists(Tag* tag, TDBTagHandle* parameters);
bool RuleFileExists(Tag* tag, TDBTagHandle* parameters);
bool RuleRange(Tag* tag, TDBTagHandle* parameters);
bool RuleArraySize(Tag* tag, TDBTagHandle* parameters);
bool RuleNotOwnParent(Tag* tag, TDBTagHandle* parameters);
bool RuleMustBeOwnParent(Tag* tag, TDBTagHandle* parameters);
bool RuleMustBeInLightContainer(Tag* tag, TDBTagHandle* parameters);
bool RuleMustBePaired(Tag* tag, TDBTagHandle* parameters);

bool RuleUniqueNames(Container* container, TDBTagHandle* parameters);
bool RuleHasValidTextureFile(Container* container, TDBTagHandle* parameters);
bool RuleMeshTableHasShadow(Container* container, TDBTagHandle* parameters);
bool RuleMeshTableHasVisibleMesh(Container* container, TDBTagHandle* parameters);

// The first tag of container (its tags, then its header tags) named name.
Tag* FindOwnedTag(const Container* container, const Zun::PString& name);
// A decimal integer as strtol reads it in base 10 into a 32-bit long (out
// of range gives the nearest limit); 0 when there is none.
int32_t ParseDecimalInt(const char* text);

}  // namespace DAVLib
