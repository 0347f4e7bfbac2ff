#include "render/materials/KorvexBuiltInPrograms.h"

#include <cstring>

namespace Zun {

const char* const kKorvexBumpVertexProgramSet = "KorvexBumpMaterial_Vtx";

namespace {

struct PixelProgram {
  const char* name;
  const char* text;
};

// Each text opens with its file-name comment and version line.
const PixelProgram kPixelPrograms[] = {
    {"KorvexBumpMat_ParallelLight", "// KorvexBumpMat_ParallelLight_Pxl\r\nversion 1.1\r\n"},
    {"KorvexBumpEnvMat_ParallelLight", "// KorvexBumpEnvMat_ParallelLight_Pxl\r\nversion 1.1\r\n"},
    {"KorvexBumpEnvMat_SpotLight", "// KorvexBumpEnvMat_SpotLight_Pxl\r\nversion 1.1\r\n"},
    {"KorvexBumpGlossMat_ParallelLight", "// KorvexBumpGlossMat_ParallelLight_Pxl\r\nversion 1.1\r\n"},
    {"KorvexBumpGlossMat_SpotLight", "// KorvexBumpGlossMat_SpotLight_Pxl\r\nversion 1.1\r\n"},
    {"KorvexBumpRustMat_ParallelLight", "// KorvexBumpRustMat_ParallelLight_Pxl\r\nversion 1.1\r\n"},
};

}  // namespace

const char* KorvexBumpVertexProgramText() { return "// KorvexBumpMaterial_Vtx\r\nversion 2.0\r\n"; }

const char* KorvexPixelProgramText(const char* name) {
  if (!name) return nullptr;
  for (const PixelProgram& p : kPixelPrograms)
    if (std::strcmp(p.name, name) == 0) return p.text;
  return nullptr;
}

}  // namespace Zun
