#pragma once
// KORVEX_SANITIZED_ALLOCATOR is 1 when an address or thread sanitizer's
// allocator takes the C library's place (its figures, bounds and refusals are
// then the sanitizer's), else 0. GCC announces a sanitizer by a macro, clang
// (the sanitizer trees) only through __has_feature.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEX_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVEX_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef KORVEX_SANITIZED_ALLOCATOR
#define KORVEX_SANITIZED_ALLOCATOR 0
#endif
