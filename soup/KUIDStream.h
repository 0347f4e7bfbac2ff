#pragma once
// The 8-byte stream form of a KUID: u32 content, then the u32 packed word.

#include "foundation/containers/KUID.h"

class TStream;

void WriteKUIDToStream(const KUID& kuid, TStream& stream);
// A short read gives the null KUID's parts and leaves the stream's error set.
KUID ReadKUIDFromStream(TStream& stream);
