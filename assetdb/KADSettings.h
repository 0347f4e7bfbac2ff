#pragma once
// The daemon's settings: named sections of key and value texts.
//
// Operation 102 (read one setting), request: section, key (pooled strings);
// reply: the value (a pooled string).

#include "platform/zun/standard/PString.h"

// The value of key in section. False when the request fails; value is then
// left as it was. An absent setting reads as the empty text.
bool KADReadSetting(const Zun::PString& section, const Zun::PString& key, Zun::PString& value);
