#pragma once
// The lighting colours of a material (Zun::DisplayMaterial), in the order
// mesh files store them: diffuse, ambient, specular, emissive (RGB each),
// then the specular power.

namespace Zun {

struct DisplayMaterial {
  float diffuse[3] = {1.0f, 1.0f, 1.0f};
  float ambient[3] = {1.0f, 1.0f, 1.0f};
  float specular[3] = {0.0f, 0.0f, 0.0f};
  float emissive[3] = {0.0f, 0.0f, 0.0f};
  float power = 0.0f;

  // Colour i of the stored order (0 diffuse .. 3 emissive).
  float* Colour(int i) { return i == 0 ? diffuse : i == 1 ? ambient : i == 2 ? specular : emissive; }
  const float* Colour(int i) const { return const_cast<DisplayMaterial*>(this)->Colour(i); }

  friend bool operator==(const DisplayMaterial&, const DisplayMaterial&) = default;
};

}  // namespace Zun
