#pragma once
// Blocks of many megabytes filled in one go, such as the body of a content
// package read whole. Each fresh page costs a fault on first touch, and on a
// virtual machine that fault is dear: a 50 MB body spent most of its load
// time there. Blocks from kLargeBlockMinimum up are mapped directly and
// asked to come in huge pages where the system offers them; smaller ones
// come from the heap.

#include <cstddef>

inline constexpr size_t kLargeBlockMinimum = size_t{4} << 20;

// At least 16-byte aligned; null when there is no memory. Free the block
// with the same size.
void* AllocateLargeBlock(size_t size);
void FreeLargeBlock(void* block, size_t size);
