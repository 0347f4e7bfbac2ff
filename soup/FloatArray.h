#pragma once
// A growable array of floats, as the float-list getter fills it.

#include <cstdint>

struct FloatArray {
  uint32_t count = 0;
  uint32_t capacity = 0;
  float* data = nullptr;
};

// Capacity becomes n rounded up to a multiple of 8 when n exceeds it; the
// entries already held are kept.
void GrowFloatArray(FloatArray& array, uint32_t n);
void FreeFloatArray(FloatArray& array);
