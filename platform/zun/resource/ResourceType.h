#pragma once
// Resource types (Zun::ResourceTypeBase, Zun::ResourceType<T>): the
// factories the resource system keeps per file extension. A type is counted;
// the system holds one reference for every extension it is registered under.

#include <cstdint>

#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class ResourceSystem;

class ResourceTypeBase : public ReferenceCount {
 public:
  // A new resource with one reference, or null.
  virtual Resource* Create(const PString& name, ResourceSystem* system) = 0;
  // The size of the objects it makes.
  virtual uint64_t GetObjectSize() const = 0;
  // A resource made for a name that has no file yet; the base makes it as Create does.
  virtual Resource* CreateOnTheFly(const PString& name, ResourceSystem* system) { return Create(name, system); }

 protected:
  ~ResourceTypeBase() override = default;
};

template <typename T>
class ResourceType : public ResourceTypeBase {
 public:
  Resource* Create(const PString& name, ResourceSystem* system) override { return new T(name, system); }
  uint64_t GetObjectSize() const override { return sizeof(T); }
};

}  // namespace Zun
