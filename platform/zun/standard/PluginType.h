#pragma once
// Engine plug-in types (Zun::PluginType), found by a 128-bit id (Zun::UId)
// and a name through Zun::PluginBase. The engine's own image types are
// registered when the registry is first used: the bitmap reader "bmp" with
// the id 4C414E80-BBDA-11d4-9AD7-0001025364B8.
//
// A type handed out by LookupPluginType carries one reference for the
// caller, given back through its second virtual operation (Release).

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/zun/standard/String.h"

namespace Zun {

struct UId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  UId() = default;
  // From the text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits in
  // any case); a malformed text gives the all-zero id.
  explicit UId(const char* text);
  bool IsNull() const;
  bool operator==(const UId& other) const;
};

class PluginType {
 public:
  PluginType(const UId& uid, const char* name);
  PluginType(const PluginType&) = delete;
  PluginType& operator=(const PluginType&) = delete;

  // Slot 0: one more reference. Slot 1: one fewer; the registry keeps its own.
  virtual void AddRef();
  virtual void Release();
  virtual ~PluginType();

  const UId& GetUId() const { return m_uid; }
  const char* GetName() const { return m_name.c_str(); }
  int32_t RefCount() const;

 private:
  UId m_uid;
  String m_name;
  std::atomic<int32_t> m_refs{1};
};

class PluginBase {
 public:
  // Finds the type with that id and name (names ignore case). On success
  // stores it in *type with a reference for the caller and returns true;
  // otherwise leaves *type alone and returns false.
  static bool LookupPluginType(PluginType** type, const UId& uid, const char* name);
  // Adds a type (the registry takes the caller's reference). False when a
  // type of that id and name is there already.
  static bool RegisterPluginType(PluginType* type);
  // Every registered type in the order registered (the engine's own
  // first), without new references: the registry keeps them.
  static std::vector<PluginType*> GetPluginTypes();
  // Back to the engine's own types (tests).
  static void ResetRegistry();
};

}  // namespace Zun
