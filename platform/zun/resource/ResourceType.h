#pragma once
// Resource types (Zun::ResourceTypeBase, Zun::ResourceType<T>): the
// factories the resource system keeps per file extension. A type is counted;
// the system holds one reference for every extension it is registered under.
//
// A type built with an extension, a type id and an owner id is a plug-in:
// its constructor enters it in the process-wide list of plug-in resource
// types, which keeps the reference of creation, so whoever made it keeps no
// pointer. Every resource system finds those types after its own.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/PluginType.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class ResourceSystem;

class ResourceTypeBase : public ReferenceCount {
 public:
  ResourceTypeBase() = default;
  // A plug-in type for the extension (given without its dot, letter case
  // kept), entered in the plug-in list at once.
  ResourceTypeBase(const char* extension, const UId& typeId, const UId& ownerId);

  const std::string& GetExtension() const { return m_extension; }
  const UId& GetTypeId() const { return m_typeId; }
  const UId& GetOwnerId() const { return m_ownerId; }

  // The plug-in types in the order made, without new references.
  static std::vector<ResourceTypeBase*> GetPluginTypes();
  // The plug-in type of the longest extension the name ends in after a
  // '.', letter case ignored; null when none.
  static ResourceTypeBase* FindPluginType(const char* name);
  // Drops every plug-in type (tests).
  static void ResetPluginTypes();

  // A new resource with one reference, or null.
  virtual Resource* Create(const PString& name, ResourceSystem* system) = 0;
  // The size of the objects it makes.
  virtual uint64_t GetObjectSize() const = 0;
  // A resource made for a name that has no file yet; the base makes it as Create does.
  virtual Resource* CreateOnTheFly(const PString& name, ResourceSystem* system) { return Create(name, system); }

 protected:
  ~ResourceTypeBase() override = default;

 private:
  std::string m_extension;
  UId m_typeId;
  UId m_ownerId;
};

template <typename T>
class ResourceType : public ResourceTypeBase {
 public:
  ResourceType() = default;
  ResourceType(const char* extension, const UId& typeId, const UId& ownerId)
      : ResourceTypeBase(extension, typeId, ownerId) {}
  Resource* Create(const PString& name, ResourceSystem* system) override { return new T(name, system); }
  uint64_t GetObjectSize() const override { return sizeof(T); }
};

}  // namespace Zun
