#pragma once

// The archive cache holds the resource layer's archives only by address, so
// its tests open stand-ins instead. A stand-in is a type of its own: a class
// under the archive's name would clash with the real one wherever a test
// program also links the resource layer.

#include <string>

class KorvexResourceDatabase;

struct FakeArchive {
  std::string name;
  std::string folder;
};

inline KorvexResourceDatabase* AsArchive(FakeArchive* fake) { return reinterpret_cast<KorvexResourceDatabase*>(fake); }
inline FakeArchive* AsFake(KorvexResourceDatabase* archive) { return reinterpret_cast<FakeArchive*>(archive); }
