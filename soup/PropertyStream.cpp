/*
 * Writes a property handle as a self-contained stream record and rebuilds it, though only an asset
 * id comes back as an object.
 */
#include "soup/PropertyStream.h"

#include "foundation/files/TStream.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/KUIDParse.h"
#include "soup/KorvexProperty.h"
#include "soup/PropertyHandle.h"

void WritePropertyToStream(TStream& stream, const PropertyHandle& property) {
  if (property.IsNull()) {
    stream.WriteU32(0);
    return;
  }
  stream.WriteU32(property->TypeCode());
  stream.WriteString(Zun::String(property->Name().c_str()));
  stream.WriteString(Zun::String(property.GetValueText().c_str()));
}

void ReadPropertyFromStream(TStream& stream, PropertyHandle& property) {
  property.Release();
  uint32_t code = 0;
  if (!stream.ReadU32(code, 0) || code == 0) return;
  Zun::String name, value;
  stream.ReadString(name);
  stream.ReadString(value);
  // Tested only after both strings are read, so a code it cannot rebuild still leaves the stream
  // past the whole record.
  if (code != kPropertyTypeAssetID) return;
  // Wrap takes over the new object's first count; sharing it instead would leak one.
  property = PropertyHandle::Wrap(
      new KorvexPropertyAssetID(Zun::PString(name.c_str()), ParseKUID(value.c_str(), false)));
}
