#pragma once
// What a benchmark of whole processes is told from outside: numbers from
// the environment, and the installation root whose programs it measures.

#include <cstddef>
#include <cstdlib>
#include <filesystem>

// The number in the environment variable name, else fallback.
inline size_t SettingOr(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

// The root named by KORVEX_BENCH_ROOT (another build's, to measure that
// build), else the one whose bin/ is builtBin.
inline std::filesystem::path SourceRootOr(const char* builtBin) {
  const char* root = std::getenv("KORVEX_BENCH_ROOT");
  if (root && *root) return root;
  return std::filesystem::path(builtBin).parent_path();
}
