#pragma once
// Bytes no coder shrinks, for tests and benchmarks that need data to stay
// the size it is when it is packed, coded or stored: an xorshift stream,
// the same for the same seed on every run and every machine.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace TestNoise {

// The state a seed starts its stream from; never 0, where the stream
// would stay.
inline uint64_t StateOf(uint64_t seed) {
  const uint64_t state = 0x9E3779B97F4A7C15u ^ (seed * 0xBF58476D1CE4E5B9u);
  return state != 0 ? state : 0x9E3779B97F4A7C15u;
}

// The stream's next eight bytes; state moves on past them.
inline uint64_t Next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Writes size bytes of the stream from state at out, eight at a time (the
// last few from a word of their own); state moves on past them.
inline void Fill(void* out, size_t size, uint64_t& state) {
  auto* bytes = static_cast<unsigned char*>(out);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = Next(state);
    std::memcpy(bytes + i, &word, 8);
  }
  if (i < size) {
    const uint64_t word = Next(state);
    std::memcpy(bytes + i, &word, size - i);
  }
}

// size bytes of the stream of seed: different for every seed.
inline std::string Bytes(size_t size, uint64_t seed = 0) {
  std::string out(size, '\0');
  uint64_t state = StateOf(seed);
  Fill(out.data(), size, state);
  return out;
}

}  // namespace TestNoise
