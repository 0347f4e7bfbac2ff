#pragma once
// Bytes as a test lays them out for a reader or a wire: a 32-bit word in
// little-endian order, and parts joined in order.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace TestBytes {

inline std::vector<uint8_t> Word(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace TestBytes
