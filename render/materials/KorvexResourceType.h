#pragma once
// A resource type of the program's (the engine's Zun::ResourceType<T> over
// Zun::ResourceTypeBase with an extension, a type id and an owner id): it
// makes its resources through the creator of its class.

#include "platform/zun/resource/ResourceType.h"

namespace Zun {

class KorvexResourceType : public ResourceTypeBase {
 public:
  // A new resource with one reference, or null.
  using Creator = Resource* (*)(const PString& name, ResourceSystem* system);

  KorvexResourceType(const char* extension, const UId& typeId, const UId& ownerId, Creator creator)
      : ResourceTypeBase(extension, typeId, ownerId), m_creator(creator) {}

  Resource* Create(const PString& name, ResourceSystem* system) override {
    return m_creator ? m_creator(name, system) : nullptr;
  }
  uint64_t GetObjectSize() const override { return sizeof(Resource); }
  Creator GetCreator() const { return m_creator; }

 protected:
  ~KorvexResourceType() override = default;

 private:
  Creator m_creator;
};

}  // namespace Zun
