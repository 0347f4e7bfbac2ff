/*
 * Holds the shader texts of the bump materials as string literals and hands them out with CR LF
 * line ends. KorvexBumpVertexProgramText gives the one vertex set; KorvexPixelProgramText looks a
 * pixel program up by name in kPixelPrograms, and the count and name functions let a caller walk
 * that table. Conversion happens on first request and the results stay on the heap without being
 * freed, so the returned pointers remain valid to the end of the process. The register and local
 * numbers in the texts are a contract with KorvexBumpMaterial.cpp, which writes the constants by
 * number.
 */
#include "render/materials/KorvexBuiltInPrograms.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace Zun {

const char* const kKorvexBumpVertexProgramSet = "KorvexBumpMaterial_Vtx";

namespace {

// The texts are written here with plain line ends; the engine reads them
// with CR LF, which they get once, on first use.
// Made at every start for the material the validator registers: a line at
// a time into room taken once, not a byte at a time.
std::string WithCrLf(const char* text) {
  const std::string_view in(text);
  std::string out;
  // One extra byte for each line end makes the reserve exact: two lines of one letter take 4 bytes
  // and become 6.
  out.reserve(in.size() + static_cast<size_t>(std::count(in.begin(), in.end(), '\n')));
  for (size_t at = 0; at < in.size();) {
    const size_t end = in.find('\n', at);
    if (end == std::string_view::npos) {
      out.append(in.substr(at));
      break;
    }
    // The line feed itself is left out of the copy and written anew after the carriage return; a
    // text that already had CR LF would come out with two carriage returns, so the literals must
    // keep plain line ends.
    out.append(in.substr(at, end - at)).append("\r\n");
    at = end + 1;
  }
  return out;
}

// Each program line picks one light option, OneTex, at most one source for oT3 (SphereMap or
// cubeMap) and Fog; the options of a line write different outputs, so they can stand together.
// SpotSetup packs invLightRadius as the cosine of the cone angle in x, 1 / radius in y and the
// lowest attenuation in z. At half the radius the attenuation is 1 - 0.25 = 0.75, and a vertex
// outside the cone has its light and half-angle vectors scaled to zero. Lighting combines viewPos,
// lightPos and lightDir directly with the untransformed v0, v2 and v4.
const char kVertexSet[] = R"(// KorvexBumpMaterial_Vtx
version 2.0
header KorvexBumpMaterial_Vtx
{
    vertex PNTA
    input position v0
    input normal v2
    input texcoord0 v8
    input attribute4 v4
    state mvp c0 model-view-projection
    state mv c14 model-view
    state texmatrix1 c18 texture-matrix 1
    local 4 lightColor
    local 5 lightPos
    local 6 invLightRadius
    local 7 lightDir
    local 8 lightAmb
    local 9 basisX
    local 10 basisY
    local 11 basisZ
    local 12 globalAmb
    local 13 viewPos
    constant half 0.5, 0.5, 0.5, 0.5
    constant tiny 0.05, 0.05, 0.05, 0.05
    constant const 0.0, 1.0, 0.0, 0.0
    program KorvexBump_ParallelLight ParallelLight, OneTex, Fog
    program KorvexBump_SpotLight SpotLight, OneTex, Fog
    program KorvexBumpGloss_ParallelLight ParallelLight, OneTex, SphereMap, Fog
    program KorvexBumpGloss_SpotLight SpotLight, OneTex, SphereMap, Fog
    program KorvexBumpEnv_ParallelLight ParallelLight, OneTex, cubeMap, Fog
    program KorvexBumpEnv_SpotLight SpotLight, OneTex, cubeMap, Fog
}
option ParallelLight
API(common)
{
    dp4 oPos.x, v0, c0
    dp4 oPos.y, v0, c1
    dp4 oPos.z, v0, c2
    dp4 oPos.w, v0, c3
    mul r0, v4.zxyw, v2.yzxw          ; binormal = tangent x normal
    mad r0, v4.yzxw, v2.zxyw, -r0
    mov r1, -lightDir                 ; towards the light
    dp3 r2.x, r1, v4
    dp3 r2.y, r1, r0
    dp3 r2.z, r1, v2
    mad oD0, r2, half, half           ; light vector, 0..1
    add r3, viewPos, -v0              ; towards the camera
    dp3 r3.w, r3, r3
    rsq r3.w, r3.w
    mad r3, r3, r3.w, r1              ; half angle
    dp3 r3.w, r3, r3
    rsq r3.w, r3.w
    mul r3, r3, r3.w
    dp3 r4.x, r3, v4
    dp3 r4.y, r3, r0
    dp3 r4.z, r3, v2
    mad oT2, r4, half, half           ; half angle, 0..1
    max r5, r4.z, const.x
    mul r5, r5, r5
    mul r5, r5, r5
    mul r5, r5, r5
    mul r5, r5, r5
    mul oD1, r5, r5                   ; specular, power 32
}
option SpotLight
API(common)
{
    dp4 oPos.x, v0, c0
    dp4 oPos.y, v0, c1
    dp4 oPos.z, v0, c2
    dp4 oPos.w, v0, c3
    mul r0, v4.zxyw, v2.yzxw          ; binormal = tangent x normal
    mad r0, v4.yzxw, v2.zxyw, -r0
    add r1, lightPos, -v0             ; vertex to light
    mul r6, r1, invLightRadius.y
    dp3 r6.w, r6, r6
    add r6.w, const.y, -r6.w
    max r6.w, r6.w, invLightRadius.z  ; attenuation
    dp3 r7.w, r1, r1
    rsq r7.w, r7.w
    mul r1, r1, r7.w
    dp3 r7.x, r1, -lightDir
    sge r7.y, r7.x, invLightRadius.x  ; inside the cone
    mul r7.z, r6.w, r7.y
    mul r7.z, r7.z, r7.x
    dp3 r2.x, r1, v4
    dp3 r2.y, r1, r0
    dp3 r2.z, r1, v2
    mul r2, r2, r7.z
    mad oD0, r2, half, half           ; light vector, 0..1
    add r3, viewPos, -v0
    dp3 r3.w, r3, r3
    rsq r3.w, r3.w
    mad r3, r3, r3.w, -lightDir       ; half angle
    dp3 r3.w, r3, r3
    rsq r3.w, r3.w
    mul r3, r3, r3.w
    dp3 r4.x, r3, v4
    dp3 r4.y, r3, r0
    dp3 r4.z, r3, v2
    mul r4, r4, r7.z
    mad oT2, r4, half, half
    max r5, r4.z, const.x
    mul r5, r5, r5
    mul r5, r5, r5
    mul r5, r5, r5
    mul r5, r5, r5
    mul oD1, r5, r5
}
option OneTex
API(common)
{
    mov oT0, v8
    mov oT1, v8
}
option SphereMap
API(common)
{
    dp3 r8.x, v2, c14
    dp3 r8.y, v2, -c15                ; second row negated
    dp3 r8.z, v2, c16
    mad r8, r8, half, half
    mad oT3.xyz, v8, tiny, r8
    mov oT3.w, const.y
}
option cubeMap
API(common)
{
    dp4 r9.x, v0, c14
    dp4 r9.y, v0, c15
    dp4 r9.z, v0, c16
    dp3 r10.x, v2, c14
    dp3 r10.y, v2, c15
    dp3 r10.z, v2, c16
    dp3 r11.w, r9, r10
    add r11.w, r11.w, r11.w
    mad r11, r10, -r11.w, r9          ; view vector reflected
    dp3 oT3.x, r11, c18
    dp3 oT3.y, r11, c19
    dp3 oT3.z, r11, c20
}
option Fog
API(common)
{
    dp4 r12.x, v0, c14
    dp4 r12.y, v0, c15
    dp4 r12.z, v0, c16
    dp3 r12.w, r12, r12
    rsq r12.w, r12.w
    rcp oFog.x, r12.w                 ; distance from the camera
}
)";

// The steps every pixel program shares: h, d, the threshold k in r1.a,
// the self-shadow factor, Cd and the sharpened specular p blended with
// the per-vertex specular.
#define KORVEX_PIXEL_HEAD(THRESHOLD)                                         \
  "    tex t0                            ; bitmap\n"                         \
  "    tex t1                            ; bump map\n"                       \
  "    texcoord t2                       ; half angle\n"                     \
  "    dp3_sat r0.rgb, t1_bx2, t2_bx2    ; h\n"                              \
  "    dp3_sat r1.rgb, t1_bx2, v0_bx2    ; d\n" THRESHOLD                    \
  "    add_x4_sat r0.a, t1_bx2.b, -r1.a  ; self-shadow f\n"                  \
  "    mad_sat r1.rgb, r1, c0, c1        ; Cd\n"                             \
  "    mul r0.rgb, r0, r0                ; h^2\n"                            \
  "    mul r0.rgb, r0, r0                ; h^4\n"                            \
  "    add_x4_sat r0.rgb, r0, -r1.a      ; p\n"                              \
  "    lrp r0.rgb, r0.a, v1.b, r0        ; p towards the vertex specular\n"

// Takes k straight from the alpha of the Specular register. With the default 0.75, the shared step
// p = 4 x (h^4 - k) turns 0.75 into 0 and 1 into 1, so the highlight starts where h^4 passes 0.75.
// The plain program scales its specular by the bump map's alpha later instead.
#define KORVEX_PLAIN_THRESHOLD "    mov r1.a, c2.a                    ; k\n"
// Lets the bump map's alpha move k between the ambient register's alpha and the Specular
// register's. With 1 and 0.75 there, a bump alpha of 1 gives k = 0.75, 0.5 gives 0.875 and 0 gives
// 1, at which both p and the self-shadow factor saturate to zero and the highlight is gone. The
// parameter is needed because Specular sits in c2 or c3 depending on the program.
#define KORVEX_LERP_THRESHOLD(SPECULAR) "    lrp r1.a, t1.a, " SPECULAR ".a, c1.a   ; k\n"

struct PixelProgram {
  const char* name;
  const char* text;
};

// Registers 0 and 1 hold light colour and ambient in each program, but the gloss and rust programs
// use 2 for Lerp and RustColor and keep Specular in 3, so the C++ side must pass the matching
// register. The two spot programs leave out the reflection or gloss blend that their parallel
// partners do. The rust program weighs by r = (1 - bitmap alpha) x RustColor alpha: a bitmap alpha
// of 0.25 and a RustColor alpha of 1 give 0.75, which leaves a quarter of the bitmap and of the
// specular.
const PixelProgram kPixelPrograms[] = {
    {"KorvexBumpMat_ParallelLight",
     "// KorvexBumpMat_ParallelLight_Pxl\nversion 1.1\nheader KorvexBumpMat_ParallelLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n}\nAPI(common)\n{\n"
     "    ps.1.1\n" KORVEX_PIXEL_HEAD(KORVEX_PLAIN_THRESHOLD)
     "    mul_x2 r1.rgb, r1, t0             ; surface 2 Cd B\n"
     "    mul r1.a, t0.a, c0.a              ; alpha\n"
     "    mul t3.rgb, c2, t1.a              ; specular x bump alpha\n"
     "    mad r0.rgb, r0, t3, r1\n    +mov r0.a, r1.a\n}\n"},
    {"KorvexBumpEnvMat_ParallelLight",
     "// KorvexBumpEnvMat_ParallelLight_Pxl\nversion 1.1\nheader KorvexBumpEnvMat_ParallelLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n"
     "    texture 3 reflection cube\n}\nAPI(common)\n{\n"
     "    ps.1.1\n    tex t3                            ; cube reflection\n" KORVEX_PIXEL_HEAD(
         KORVEX_LERP_THRESHOLD("c2"))
     "    mul_x2 r1.rgb, r1, t0             ; surface 2 Cd B\n"
     "    lrp r1.rgb, t0.a, t3, r1          ; reflection where the bitmap's alpha says\n"
     "    mad r0.rgb, r0, c2, r1\n    +mov r0.a, c0.a\n}\n"},
    {"KorvexBumpEnvMat_SpotLight",
     "// KorvexBumpEnvMat_SpotLight_Pxl\nversion 1.1\nheader KorvexBumpEnvMat_SpotLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n}\nAPI(common)\n{\n"
     "    ps.1.1\n" KORVEX_PIXEL_HEAD(KORVEX_LERP_THRESHOLD("c2"))
     "    mul_x2 r1.rgb, r1, t0             ; surface 2 Cd B\n"
     "    mad r0.rgb, r0, c2, r1\n    +mov r0.a, c0.a\n}\n"},
    {"KorvexBumpGlossMat_ParallelLight",
     "// KorvexBumpGlossMat_ParallelLight_Pxl\nversion 1.1\nheader KorvexBumpGlossMat_ParallelLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 Lerp 0.0, 0.0, 1.0, 1.0\n    register 3 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n"
     "    texture 3 gloss\n}\nAPI(common)\n{\n"
     "    ps.1.1\n    tex t3                            ; gloss\n" KORVEX_PIXEL_HEAD(
         KORVEX_LERP_THRESHOLD("c3"))
     "    mul_x2 r1.rgb, r1, t0             ; surface 2 Cd B\n"
     "    lrp r1.rgb, c2, t3, r1            ; gloss by its weight\n"
     "    mad r0.rgb, r0, c3, r1\n    +mov r0.a, c0.a\n}\n"},
    {"KorvexBumpGlossMat_SpotLight",
     "// KorvexBumpGlossMat_SpotLight_Pxl\nversion 1.1\nheader KorvexBumpGlossMat_SpotLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 Lerp 0.0, 0.0, 1.0, 1.0\n    register 3 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n}\nAPI(common)\n{\n"
     "    ps.1.1\n" KORVEX_PIXEL_HEAD(KORVEX_LERP_THRESHOLD("c3"))
     "    mul_x2 r1.rgb, r1, t0             ; surface 2 Cd B\n"
     "    mad r0.rgb, r0, c3, r1\n    +mov r0.a, c0.a\n}\n"},
    {"KorvexBumpRustMat_ParallelLight",
     "// KorvexBumpRustMat_ParallelLight_Pxl\nversion 1.1\nheader KorvexBumpRustMat_ParallelLight\n{\n"
     "    register 0 LightDiff 0.0, 0.0, 0.0, 1.0\n    register 1 LightAmb 0.0, 0.0, 0.0, 1.0\n"
     "    register 2 RustColor 0.0, 0.0, 1.0, 1.0\n    register 3 Specular 0.9, 0.9, 0.9, 0.75\n"
     "    texture 0 bitmap\n    texture 1 bumpmap\n    texture 2 halfangle texcoord\n}\nAPI(common)\n{\n"
     "    ps.1.1\n" KORVEX_PIXEL_HEAD(KORVEX_LERP_THRESHOLD("c3"))
     "    mul_sat t2.a, 1-t0.a, c2.a        ; rust weight r\n"
     "    lrp t2.rgb, t2.a, c2, t0          ; rusted bitmap\n"
     "    mul_x2 r1.rgb, r1, t2             ; surface 2 Cd lerp(r, RustColor, B)\n"
     "    mul t3.rgb, c3, 1-t2.a            ; specular x (1 - r)\n"
     "    mad r0.rgb, r0, t3, r1\n    +mov r0.a, c0.a\n}\n"},
};

#undef KORVEX_PIXEL_HEAD
#undef KORVEX_PLAIN_THRESHOLD
#undef KORVEX_LERP_THRESHOLD

constexpr size_t kPixelCount = sizeof kPixelPrograms / sizeof kPixelPrograms[0];

// Built once; the engine keeps pointers to registered texts for the run.
const std::string* ConvertedPixelTexts() {
  // The function-local static is initialised once, even with several threads calling, and turns
  // the entire table over at that moment. Entry i of the result belongs to entry i of
  // kPixelPrograms.
  static const std::string* texts = [] {
    auto* out = new std::string[kPixelCount];
    for (size_t i = 0; i < kPixelCount; ++i) out[i] = WithCrLf(kPixelPrograms[i].text);
    return out;
  }();
  return texts;
}

}  // namespace

const char* KorvexBumpVertexProgramText() {
  // Not freed at exit, so code that runs during static destruction can still read the text.
  static const std::string* text = new std::string(WithCrLf(kVertexSet));
  return text->c_str();
}

const char* KorvexPixelProgramText(const char* name) {
  if (!name) return nullptr;
  // The match is exact and case-sensitive, and an unknown name returns null without triggering the
  // conversion.
  for (size_t i = 0; i < kPixelCount; ++i)
    if (std::strcmp(kPixelPrograms[i].name, name) == 0) return ConvertedPixelTexts()[i].c_str();
  return nullptr;
}

uint32_t KorvexPixelProgramCount() { return static_cast<uint32_t>(kPixelCount); }

// Valid numbers run from 0 to KorvexPixelProgramCount() - 1, in table order; the result can be
// passed straight to KorvexPixelProgramText, which also takes the null given past the end.
const char* KorvexPixelProgramName(uint32_t i) { return i < kPixelCount ? kPixelPrograms[i].name : nullptr; }

}  // namespace Zun
