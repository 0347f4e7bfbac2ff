#pragma once
// Reading a KUID from any of its text forms. Keywords and the letters of the
// null forms match in either case. Strict mode, for KUIDs a user typed,
// takes only the keyword forms and only users the binary forms can carry;
// lenient mode, for soup text, also takes "u:c", "<u:c>" and a bare content
// number of the old numbering. Every text not accepted, an absent text and
// every number out of range give the null KUID.

#include "foundation/KUID.h"

KUID ParseKUID(const char* text, bool strict);
