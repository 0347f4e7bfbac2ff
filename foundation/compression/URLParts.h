#pragma once
// A URL split into fixed-size parts, as the download-service and transfer code
// keep their request addresses. Every text part is NUL-terminated inside its
// field; parsing cuts a longer part to the field's size minus one.

#include <cstdint>

#include "platform/zun/standard/PString.h"

struct URLParts {
  char scheme[32];
  char user[64];
  char password[64];
  char host[128];
  int32_t port;     // 0 when absent
  char path[256];   // with its leading "/"
  char query[512];  // with its leading "?"
};

// Every text empty, port 0.
void ClearURLParts(URLParts& parts);
// Splits text (null reads as empty) into parts:
//   [scheme "://"] [user [":" password] "@"] host [":" port] [path] ["?" query]
// The scheme counts only when "://" follows it, user information only when an
// "@" comes before the next "/". A port beyond the range of its field stays at
// the largest value it can hold.
void ParseURL(const char* text, URLParts& parts);
// The parts composed again; an empty scheme gives "http".
Zun::PString FormatURL(const URLParts& parts);
// True when scheme and host are both non-empty.
bool IsValidURL(const URLParts& parts);
