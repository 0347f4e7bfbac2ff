#pragma once
// The built-in shader program texts of the bump family, registered with the
// engine's program managers by name before the programs are made.

#include <cstdint>

namespace Zun {

// The vertex-program set every bump-family program is made from.
extern const char* const kKorvexBumpVertexProgramSet;

// The text of the vertex-program set.
const char* KorvexBumpVertexProgramText();
// The text of a pixel program (combiner) by its registered name; null for
// a name that is not one of the program's.
const char* KorvexPixelProgramText(const char* name);
// The pixel programs' names, in a fixed order.
uint32_t KorvexPixelProgramCount();
const char* KorvexPixelProgramName(uint32_t i);

}  // namespace Zun
