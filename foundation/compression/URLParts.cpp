/*
 * Turns URL text into fixed-size fields and joins such fields into text again. ParseURL moves from
 * left to right with two pointers, token at the start of the part being read and stop at the
 * delimiter that ends it, and CopyPart cuts each part to its field. FormatURL writes the fields in
 * the same order, so a part cut during parsing stays cut in the composed text.
 */
#include "foundation/compression/URLParts.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

template <size_t N>
void CopyPart(char (&field)[N], const char* from, const char* to) {
  size_t n = static_cast<size_t>(to - from);
  // One byte is kept for the terminator, so a 40-character scheme is stored as its first 31
  // characters.
  if (n > N - 1) n = N - 1;
  std::memcpy(field, from, n);
  field[n] = '\0';
}

// The first of the stop characters at or after p, or the terminating NUL.
const char* ScanTo(const char* p, const char* stops) {
  while (*p && std::strchr(stops, *p) == nullptr) ++p;
  return p;
}

}  // namespace

void ClearURLParts(URLParts& parts) {
  parts.scheme[0] = parts.user[0] = parts.password[0] = parts.host[0] = '\0';
  parts.path[0] = parts.query[0] = '\0';
  parts.port = 0;
}

void ParseURL(const char* text, URLParts& parts) {
  ClearURLParts(parts);
  if (text == nullptr) text = "";
  const char* token = text;
  const char* stop = ScanTo(token, ":@/");
  if (stop[0] == ':' && stop[1] == '/' && stop[2] == '/') {
    CopyPart(parts.scheme, token, stop);
    token = stop + 3;
    stop = ScanTo(token, ":@/");
  }

  // A ":" here may start a password or a port, and whichever of "@" and "/" comes next decides: in
  // "bob:pw@host" the "@" comes first, while in "host:80/a@b" the "/" does and 80 is read as the
  // port.
  if (*stop == ':' || *stop == '@') {
    const char* at = ScanTo(stop, "@/");
    if (*at == '@') {
      CopyPart(parts.user, token, stop);
      if (*stop == ':') {
        // The password runs to the "@" found above, so a ":" inside it
        // stays part of it.
        CopyPart(parts.password, stop + 1, at);
        token = at + 1;
        stop = ScanTo(token, ":/");
      } else {
        token = stop + 1;
        stop = ScanTo(token, ":@/");
      }
    }
  }

  CopyPart(parts.host, token, stop);
  const char* rest = stop;
  if (*stop == ':') {
    // Digits beyond the field's range saturate instead of overflowing.
    int64_t port = 0;
    rest = stop + 1;
    while (*rest >= '0' && *rest <= '9') {
      port = port * 10 + (*rest - '0');
      // Clamping after each digit keeps the next multiplication well inside 64 bits.
      if (port > INT32_MAX) port = INT32_MAX;
      ++rest;
    }
    parts.port = static_cast<int32_t>(port);
  }

  const char* question = std::strchr(rest, '?');
  if (question) {
    CopyPart(parts.path, rest, question);
    CopyPart(parts.query, question, question + std::strlen(question));
  } else {
    CopyPart(parts.path, rest, rest + std::strlen(rest));
  }
}

Zun::PString FormatURL(const URLParts& parts) {
  // Every part is bounded by its field, so the whole text fits.
  char text[sizeof parts.scheme + sizeof parts.user + sizeof parts.password + sizeof parts.host +
            sizeof parts.path + sizeof parts.query + 32];
  size_t n = 0;
  auto append = [&](const char* format, auto... args) {
    const int wrote = std::snprintf(text + n, sizeof text - n, format, args...);
    if (wrote > 0) n += static_cast<size_t>(wrote);
    // snprintf returns the length it wanted to write, so n is held at the last byte and the
    // remaining size never reaches zero.
    if (n >= sizeof text) n = sizeof text - 1;
  };
  append("%s://", parts.scheme[0] ? parts.scheme : "http");
  if (parts.user[0]) {
    // A password without a user is not written.
    if (parts.password[0]) {
      append("%s:%s@", parts.user, parts.password);
    } else {
      append("%s@", parts.user);
    }
  }
  if (parts.port != 0) {
    append("%s:%d%s", parts.host, static_cast<int>(parts.port), parts.path);
  } else {
    append("%s%s", parts.host, parts.path);
  }
  if (parts.query[0]) append("%s", parts.query);
  return Zun::PString(text);
}

bool IsValidURL(const URLParts& parts) { return parts.scheme[0] != '\0' && parts.host[0] != '\0'; }
