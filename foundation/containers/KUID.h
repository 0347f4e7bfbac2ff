#pragma once

#include <cstdint>

// The identity of an asset: three signed 32-bit words. The text and binary
// forms live with the soup code; this is the plain value the lower layers
// (chunked lists, streams) carry around.
struct KUID {
  int32_t user = -1;
  int32_t content = -1;
  int32_t version = 127;

  constexpr KUID() = default;
  constexpr KUID(int32_t u, int32_t c, int32_t v = 0) : user(u), content(c), version(v) {}

  constexpr bool IsNull() const { return user == -1 && content == -1 && version == 127; }
};

inline constexpr KUID kNullKUID{};

// All three words compared.
constexpr bool KUIDEquals(const KUID& a, const KUID& b) {
  return a.user == b.user && a.content == b.content && a.version == b.version;
}
constexpr bool KUIDNotEquals(const KUID& a, const KUID& b) { return !KUIDEquals(a, b); }
constexpr bool operator==(const KUID& a, const KUID& b) { return KUIDEquals(a, b); }
