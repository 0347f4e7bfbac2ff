/*
 * Checks the built-in shader programs in two ways. The first half treats them as text: line ends,
 * header registers, program and option names, and their registration by name. The second half
 * works out on the CPU what the pixel programs compute and compares it with results worked by
 * hand. Shade selects its formula by program name and never reads the program text, so a change to
 * a program's arithmetic has to be made in both places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zun/rendersystem/ShaderPrograms.h"
#include "render/materials/KorvexBuiltInPrograms.h"
#include "tests/render/RenderTestSupport.h"

namespace {

// --- reading the texts back ---

std::vector<std::string> LinesOf(const std::string& text) {
  // Splits at CR LF only, so a lone LF stays inside its line. A final CR LF adds no empty line:
  // "a\r\nb\r\n" gives "a" and "b".
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// One declared register: its name and its four starting values. The index is kept outside, as the
// key of the map.
struct Register {
  std::string name;
  float value[4];
};

// The "register" lines of a text's header block, by index.
std::map<int, Register> HeaderRegisters(const std::string& text) {
  std::map<int, Register> out;
  bool inHeader = false;
  for (const std::string& line : LinesOf(text)) {
    // Lines count only from the "header " line up to the first line that is just "}", so registers
    // mentioned elsewhere in the text are left out.
    if (line.rfind("header ", 0) == 0) inHeader = true;
    if (inHeader && line == "}") break;
    int index = 0;
    char name[32] = {};
    Register r{};
    // The leading space in the format skips any indentation, and %31s leaves room for the
    // terminator in name. A line counts only if all six fields are read, so the header line and
    // incomplete registers drop out.
    if (inHeader && std::sscanf(line.c_str(), " register %d %31s %f, %f, %f, %f", &index, name, &r.value[0],
                                &r.value[1], &r.value[2], &r.value[3]) == 6) {
      r.name = name;
      // A repeated index replaces the earlier entry, which then shows as a wrong count in the
      // comparison of sizes.
      out[index] = r;
    }
  }
  return out;
}

TEST(BuiltInProgramsTest, EveryTextUsesCrLfAndOpensWithItsFileNameAndVersion) {
  ASSERT_EQ(Zun::KorvexPixelProgramCount(), 6u);
  std::vector<std::pair<std::string, std::string>> texts = {
      {"KorvexBumpMaterial_Vtx", Zun::KorvexBumpVertexProgramText()}};
  for (uint32_t i = 0; i < Zun::KorvexPixelProgramCount(); ++i)
    texts.emplace_back(std::string(Zun::KorvexPixelProgramName(i)) + "_Pxl",
                       Zun::KorvexPixelProgramText(Zun::KorvexPixelProgramName(i)));
  for (const auto& [file, text] : texts) {
    SCOPED_TRACE(file);
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') {
        // The test i > 0 guards the look back at the previous character when the text begins with
        // a line feed.
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
      }
    const auto lines = LinesOf(text);
    // Must stop the test when it fails, because the next checks index into the lines.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "// " + file);
    EXPECT_EQ(lines[1], file == "KorvexBumpMaterial_Vtx" ? "version 2.0" : "version 1.1");
    EXPECT_NE(text.find("API(common)\r\n{"), std::string::npos);
  }
  // The lookup knows pixel programs only: the name of the vertex set gives null, and so does a
  // null name.
  EXPECT_EQ(Zun::KorvexPixelProgramText("KorvexBumpMaterial_Vtx"), nullptr);
  EXPECT_EQ(Zun::KorvexPixelProgramText(nullptr), nullptr);
}

TEST(BuiltInProgramsTest, PixelHeadersDeclareTheRegistersTheMaterialsSet) {
  // The position in each list below is the register index. Lerp and RustColor take index 2 and so
  // move Specular from 2 to 3 in the gloss and rust programs.
  const Register diff{"LightDiff", {0, 0, 0, 1}}, amb{"LightAmb", {0, 0, 0, 1}},
      spec{"Specular", {0.9f, 0.9f, 0.9f, 0.75f}}, lerp{"Lerp", {0, 0, 1, 1}}, rust{"RustColor", {0, 0, 1, 1}};
  const std::map<std::string, std::vector<Register>> expected = {
      {"KorvexBumpMat_ParallelLight", {diff, amb, spec}},
      {"KorvexBumpEnvMat_ParallelLight", {diff, amb, spec}},
      {"KorvexBumpEnvMat_SpotLight", {diff, amb, spec}},
      {"KorvexBumpGlossMat_ParallelLight", {diff, amb, lerp, spec}},
      {"KorvexBumpGlossMat_SpotLight", {diff, amb, lerp, spec}},
      {"KorvexBumpRustMat_ParallelLight", {diff, amb, rust, spec}},
  };
  for (const auto& [name, registers] : expected) {
    SCOPED_TRACE(name);
    const char* text = Zun::KorvexPixelProgramText(name.c_str());
    ASSERT_NE(text, nullptr);
    // The CR LF in the searched string makes the name match up to its end, so a longer name that
    // begins the same way does not pass.
    EXPECT_NE(std::string(text).find("header " + name + "\r\n"), std::string::npos);
    const auto found = HeaderRegisters(text);
    ASSERT_EQ(found.size(), registers.size());
    for (size_t i = 0; i < registers.size(); ++i) {
      ASSERT_TRUE(found.count(static_cast<int>(i)));
      const Register& got = found.at(static_cast<int>(i));
      EXPECT_EQ(got.name, registers[i].name) << i;
      // Exact comparison works here: 0, 1 and 0.75 have exact binary forms, and a written 0.9
      // reads as the same float as 0.9f.
      for (int c = 0; c < 4; ++c) EXPECT_EQ(got.value[c], registers[i].value[c]) << i << "," << c;
    }
  }
}

TEST(BuiltInProgramsTest, VertexSetDeclaresSixProgramsAndLocalsFourToThirteen) {
  const std::string text = Zun::KorvexBumpVertexProgramText();
  const char* programs[] = {
      "program KorvexBump_ParallelLight ParallelLight, OneTex, Fog",
      "program KorvexBump_SpotLight SpotLight, OneTex, Fog",
      "program KorvexBumpGloss_ParallelLight ParallelLight, OneTex, SphereMap, Fog",
      "program KorvexBumpGloss_SpotLight SpotLight, OneTex, SphereMap, Fog",
      "program KorvexBumpEnv_ParallelLight ParallelLight, OneTex, cubeMap, Fog",
      "program KorvexBumpEnv_SpotLight SpotLight, OneTex, cubeMap, Fog",
  };
  // Indentation and line end are part of the search, so the option list must match completely and
  // in order.
  for (const char* p : programs) EXPECT_NE(text.find(std::string("    ") + p + "\r\n"), std::string::npos) << p;
  const char* locals[] = {"lightColor", "lightPos", "invLightRadius", "lightDir", "lightAmb",
                          "basisX",     "basisY",   "basisZ",         "globalAmb", "viewPos"};
  // The position in the array plus 4 is the register: lightColor is local 4 and viewPos is local
  // 13.
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(text.find("    local " + std::to_string(i + 4) + " " + locals[i] + "\r\n"), std::string::npos) << i;
  for (const char* option : {"ParallelLight", "SpotLight", "OneTex", "SphereMap", "cubeMap", "Fog"})
    EXPECT_NE(text.find(std::string("option ") + option + "\r\nAPI(common)\r\n{"), std::string::npos) << option;
}

// Gives the registry fixture a name of its own for this file's test.
class BuiltInRegistryTest : public render_test::RegistryTest {};

TEST_F(BuiltInRegistryTest, RegisteringANameTwiceKeepsOneProgram) {
  const char* name = "KorvexBumpRustMat_ParallelLight";
  Zun::TextureCombinerManager::RegisterBuiltInPrograms(name, Zun::KorvexPixelProgramText(name));
  Zun::TextureCombinerManager::RegisterBuiltInPrograms(name, Zun::KorvexPixelProgramText(name));
  ASSERT_NE(Zun::TextureCombinerManager::GetBuiltInProgramText(name), nullptr);
  // Compares the characters and not the pointers, so it holds whether the registry keeps a copy or
  // the pointer it was given.
  EXPECT_STREQ(Zun::TextureCombinerManager::GetBuiltInProgramText(name), Zun::KorvexPixelProgramText(name));
}

// --- what the pixel programs compute, on the CPU ---

struct Rgba {
  float r, g, b, a;
};

// Everything one pixel needs. Bump, half angle and light arrive squeezed into 0..1 and are
// expanded in Shade, while the registers are used as they stand.
struct PixelInputs {
  Rgba bump;      // texture 1, 0..1 encoded normal, alpha
  Rgba halfAngle;  // texture coordinate 2, 0..1 encoded
  Rgba light;      // colour 0, 0..1 encoded
  float vertexSpecular;  // blue of colour 1
  Rgba bitmap;     // texture 0
  Rgba third;      // texture 3 (cube or gloss), when read
  Rgba lightDiff, lightAmb, extra, specular;  // registers; extra is Lerp or RustColor
};

float Sat(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The weight f belongs to the first value, the reverse of std::lerp: Lerp(0.2, 0.5, 0) is 0.1.
float Lerp(float f, float a, float b) { return f * a + (1 - f) * b; }
// Undoes the 0..1 encoding: 0 becomes -1, 0.5 becomes 0 and 1 stays 1.
float Expand(float v) { return 2 * v - 1; }

// Programs not named in the branches below, such as the two spot light ones, get the common
// formula without a cube, gloss or rust step.
Rgba Shade(const std::string& program, const PixelInputs& in) {
  const float n[3] = {Expand(in.bump.r), Expand(in.bump.g), Expand(in.bump.b)};
  const float hv[3] = {Expand(in.halfAngle.r), Expand(in.halfAngle.g), Expand(in.halfAngle.b)};
  const float lv[3] = {Expand(in.light.r), Expand(in.light.g), Expand(in.light.b)};
  // Clamping makes a normal that faces away count as 0 instead of giving negative light.
  const float h = Sat(n[0] * hv[0] + n[1] * hv[1] + n[2] * hv[2]);
  const float d = Sat(n[0] * lv[0] + n[1] * lv[1] + n[2] * lv[2]);
  // k is the threshold for both the slope test and the highlight. Outside the plain bump program
  // the bump alpha selects it: alpha 1 gives Specular's alpha, alpha 0 gives LightAmb's.
  const float k = program == "KorvexBumpMat_ParallelLight" ? in.specular.a
                                                            : Lerp(in.bump.a, in.specular.a, in.lightAmb.a);
  // Reaches 1 where the normal points straight out and falls to 0 as it tilts: with k = 0.75, a z
  // of 0.8 gives 0.2 and a z of 0.75 or less gives 0.
  const float f = Sat(4 * (n[2] - k));
  const float cd[3] = {Sat(d * in.lightDiff.r + in.lightAmb.r), Sat(d * in.lightDiff.g + in.lightAmb.g),
                       Sat(d * in.lightDiff.b + in.lightAmb.b)};
  float p = h * h;
  // p already holds h squared, so p * p is the fourth power of h; only what rises above k is left
  // as highlight.
  p = Sat(4 * (p * p - k));
  // Flat spots take the specular from the vertices, strongly tilted ones the highlight computed
  // here.
  p = Lerp(f, in.vertexSpecular, p);
  const float bitmap[3] = {in.bitmap.r, in.bitmap.g, in.bitmap.b};
  const float third[3] = {in.third.r, in.third.g, in.third.b};
  const float extra[3] = {in.extra.r, in.extra.g, in.extra.b};
  const float spec[3] = {in.specular.r, in.specular.g, in.specular.b};
  const bool rust = program == "KorvexBumpRustMat_ParallelLight";
  // The weight of the rust colour rises as the bitmap alpha falls: alpha 1 means none, alpha 0.25
  // gives 0.75 when the register's alpha is 1.
  const float r = rust ? Sat((1 - in.bitmap.a) * in.extra.a) : 0;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float surfaceBase = rust ? Lerp(r, extra[c], bitmap[c]) : bitmap[c];
    float colour = 2 * cd[c] * surfaceBase;
    float specular = spec[c];
    if (program == "KorvexBumpMat_ParallelLight") specular *= in.bump.a;
    if (program == "KorvexBumpEnvMat_ParallelLight") colour = Lerp(in.bitmap.a, third[c], colour);
    if (program == "KorvexBumpGlossMat_ParallelLight") colour = Lerp(extra[c], third[c], colour);
    // Rust dulls the highlight by the same weight, so a fully rusted pixel has none.
    if (rust) specular *= 1 - r;
    // The sum is not clamped, so results above 1, such as 1.45, are expected in the cases.
    out[c] = colour + p * specular;
  }
  // Only the plain bump program lets the bitmap alpha through; the others output the alpha of
  // LightDiff alone.
  const float alpha = program == "KorvexBumpMat_ParallelLight" ? in.bitmap.a * in.lightDiff.a : in.lightDiff.a;
  return {out[0], out[1], out[2], alpha};
}

// Encodes a unit vector as a texture colour.
Rgba Encoded(float x, float y, float z, float a = 1) { return {(x + 1) / 2, (y + 1) / 2, (z + 1) / 2, a}; }

// The starting point of all the cases: a flat normal with light and eye straight above, and
// half-grey bitmap. Fields not set here are zero, among them the vertex specular and the third
// texture, so each case states only what differs.
PixelInputs Flat() {
  PixelInputs in{};
  in.bump = Encoded(0, 0, 1);
  in.halfAngle = Encoded(0, 0, 1);
  in.light = Encoded(0, 0, 1);
  in.bitmap = {0.5f, 0.5f, 0.5f, 1};
  in.lightDiff = {1, 1, 1, 1};
  in.lightAmb = {0, 0, 0, 1};
  in.specular = {0.9f, 0.9f, 0.9f, 0.75f};
  in.extra = {0, 0, 1, 1};
  return in;
}

TEST(PixelReferenceTest, HandWorkedCases) {
  struct Case {
    const char* name;
    const char* program;
    PixelInputs in;
    Rgba want;
  };
  std::vector<Case> cases;
  // Flat normal facing light and eye: h = d = 1, k = 0.75, f = 1, so the
  // specular is the vertex one (0): 2 x 1 x 0.5.
  cases.push_back({"flat, no vertex specular", "KorvexBumpMat_ParallelLight", Flat(), {1, 1, 1, 1}});
  {
    PixelInputs in = Flat();
    in.vertexSpecular = 0.5f;  // p = 0.5, specular 0.9 x bump alpha 1
    cases.push_back({"flat, vertex specular", "KorvexBumpMat_ParallelLight", in, {1.45f, 1.45f, 1.45f, 1}});
  }
  {
    // N = (0.6, 0, 0.8): h = 0.8, d = 1, f = sat(4 x 0.05) = 0.2,
    // p = sat(4 x (0.4096 - 0.75)) = 0, then lerp(0.2, 0.5, 0) = 0.1.
    PixelInputs in = Flat();
    in.bump = Encoded(0.6f, 0, 0.8f);
    in.light = Encoded(0.6f, 0, 0.8f);
    in.vertexSpecular = 0.5f;
    in.bitmap.a = 0.5f;
    // Colour is 2 x 1 x 0.5 = 1, plus 0.1 x 0.9 = 0.09 of specular. Alpha is the bitmap's 0.5
    // times LightDiff's 1.
    cases.push_back({"tilted normal", "KorvexBumpMat_ParallelLight", in, {1.09f, 1.09f, 1.09f, 0.5f}});
  }
  {
    // Rust weight r = sat(0.75 x 1) = 0.75; Cd = 0.5; k = 0.75 (bump alpha 1).
    PixelInputs in = Flat();
    in.bitmap = {0.5f, 0.5f, 0.5f, 0.25f};
    in.lightDiff = {0.5f, 0.5f, 0.5f, 1};
    in.extra = {0.6f, 0.2f, 0, 1};
    in.vertexSpecular = 0.4f;  // p = 0.4, specular 0.9 x 0.25
    // Red: 0.75 x 0.6 + 0.25 x 0.5 = 0.575, times 2 x 0.5, plus 0.4 x 0.225 = 0.09, makes 0.665.
    // Green and blue differ only in the rust colour.
    cases.push_back({"rust", "KorvexBumpRustMat_ParallelLight", in, {0.665f, 0.365f, 0.215f, 1}});
  }
  {
    PixelInputs in = Flat();
    in.bitmap = {0.25f, 0.25f, 0.25f, 1};
    in.third = {1, 1, 1, 1};
    in.extra = {0.5f, 0.5f, 0.5f, 0.5f};  // Lerp
    // The lit bitmap is 2 x 1 x 0.25 = 0.5; half of that and half of the third texture's 1 make
    // 0.75.
    cases.push_back({"gloss half way", "KorvexBumpGlossMat_ParallelLight", in, {0.75f, 0.75f, 0.75f, 1}});
    cases.push_back({"gloss spot has no gloss step", "KorvexBumpGlossMat_SpotLight", in, {0.5f, 0.5f, 0.5f, 1}});
  }
  {
    // Bump alpha 0 makes k = LightAmb alpha = 1: no self-shadow, no
    // specular; bitmap alpha 1 takes the cube texture whole.
    PixelInputs in = Flat();
    in.bump.a = 0;
    in.third = {0.2f, 0.3f, 0.4f, 1};
    // Set to full on purpose: k = 1 makes f = 0, so the vertex specular must vanish from the
    // result.
    in.vertexSpecular = 1;
    cases.push_back({"environment", "KorvexBumpEnvMat_ParallelLight", in, {0.2f, 0.3f, 0.4f, 1}});
    cases.push_back({"environment spot", "KorvexBumpEnvMat_SpotLight", in, {1, 1, 1, 1}});
  }
  {
    // Light from behind the bump: d = 0, Cd = LightAmb.
    PixelInputs in = Flat();
    in.light = Encoded(0, 0, -1);
    in.lightAmb = {0.25f, 0.25f, 0.25f, 1};
    // 2 x 0.25 x 0.5 = 0.25, so the ambient light alone remains.
    cases.push_back({"unlit side", "KorvexBumpMat_ParallelLight", in, {0.25f, 0.25f, 0.25f, 1}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ties the case to a program that really exists, since Shade would accept any name.
    ASSERT_NE(Zun::KorvexPixelProgramText(c.program), nullptr);
    const Rgba got = Shade(c.program, c.in);
    EXPECT_NEAR(got.r, c.want.r, 1e-5f);
    EXPECT_NEAR(got.g, c.want.g, 1e-5f);
    EXPECT_NEAR(got.b, c.want.b, 1e-5f);
    EXPECT_NEAR(got.a, c.want.a, 1e-5f);
  }
}

}  // namespace
