/*
 * Prepares messages for their receivers: one function copies a payload soup without its private
 * tags, and the other turns a message into a script object. That object is filled with the
 * router's type names and nodes and with what the payload wrapper makes; a value that cannot be
 * found becomes reference 0.
 */
#include "script/runtime/GSMessage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "script/runtime/GSContext.h"
#include "script/runtime/GSGameObject.h"
#include "script/runtime/GSLibrary.h"
#include "script/runtime/GSObject.h"
#include "script/runtime/GSRouter.h"
#include "script/runtime/GSScriptInstance.h"
#include "script/runtime/GSString.h"

namespace GSRuntime {

PayloadWrapper g_payloadWrapper = nullptr;

GSSoupCarrier::~GSSoupCarrier() = default;

TDBTagHandle CopyMessagePayload(const TDBTagHandle& soup) {
  TDBTagHandle copy;
  if (soup.IsNull()) return copy;
  copy.CopySoupFrom(soup);
  // The index stays put after a removal because the next tag moves into its place. With "__a",
  // "__b" and "c", position 0 is removed twice and then "c" is kept there.
  for (int32_t i = 0; i < static_cast<int32_t>(copy.CountTags());) {
    Zun::PString name;
    TDBTagHandle child;
    copy->GetChildAt(i, name, child);
    if (std::strncmp(name.c_str(), "__", 2) == 0 && !child.IsNone()) copy.RemoveChildTag(child);
    else ++i;
  }
  return copy;
}

uint64_t CreateScriptMessage(GSContext* context, const GSMessage& message) {
  const GSClass* cls = GetMessageClass();
  if (!cls) return 0;
  auto* object = new GSObject;
  if (!object->BindScriptInstance(cls, context)) {
    delete object;
    return 0;
  }
  GSScriptInstance* instance = object->ScriptInstance();
  // Sorting puts the members in slot order. With slots 4, 0 and 2, the major type goes to 0, the
  // minor type to 2 and the source to 4, and the destination and payload are released for want of
  // a slot.
  std::vector<uint32_t> slots(cls->record->referenceMembers.begin(), cls->record->referenceMembers.end());
  std::sort(slots.begin(), slots.end());
  const GSRouter* router = context ? context->Router() : nullptr;
  const auto typeName = [&](uint16_t id) -> uint64_t {
    const char* text = router ? router->TypeName(id) : nullptr;
    return text ? (new GSString(context, text))->Reference() : 0;
  };
  const auto node = [&](int32_t id) -> uint64_t {
    GSGameObject* game = router ? AsGameObject(router->FindNode(id)) : nullptr;
    const uint64_t ref =
        game ? ReferenceTo(GSScriptInstanceGetClassData(game->ScriptInstance(), GetGameObjectClass())) : 0;
    // A node is an existing object, so a count is added for the new member that will hold it.
    AddReference(ref);
    return ref;
  };
  uint64_t payload = 0;
  if (!message.payload.IsNull() && g_payloadWrapper)
    if (GSObject* soup = g_payloadWrapper(context, message.payload)) payload = ReferenceTo(soup->GetScriptInstance());
  const uint64_t values[] = {typeName(message.majorType), typeName(message.minorType), node(message.sourceId),
                             node(message.destinationId), payload};
  for (size_t i = 0; i < std::size(values); ++i) {
    if (i < slots.size() && slots[i] < instance->data.size()) StoreReferenceSlot(instance, instance->data[slots[i]], values[i], false);
    else ReleaseReference(values[i]);
  }
  return ReferenceTo(GSScriptInstanceGetClassData(instance, cls));
}

}  // namespace GSRuntime
