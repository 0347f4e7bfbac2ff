#pragma once
// The stream form of a property: u32 type code (a lone 0 for a null handle),
// then its name and its text as stream strings.

class TStream;
class PropertyHandle;

void WritePropertyToStream(TStream& stream, const PropertyHandle& property);
// Replaces what the handle holds. Code 8 gives an asset id whose text is read
// leniently; any other code reads both strings and leaves the handle null. A
// short read of the code reads nothing more; as with every record, the
// stream's error word tells the caller whether all of it came.
void ReadPropertyFromStream(TStream& stream, PropertyHandle& property);
