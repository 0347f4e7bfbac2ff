#pragma once
// Bytes as a test lays them out for a reader or a wire: a 32-bit word in
// little-endian order, parts joined in order, and a string as the streams
// write it (its length as a word, then its bytes).

#include <cstdint>
#include <initializer_list>
#include <string>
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

inline std::vector<uint8_t> StreamString(const std::string& s) {
  return Cat({Word(static_cast<uint32_t>(s.size())), std::vector<uint8_t>(s.begin(), s.end())});
}

}  // namespace TestBytes
