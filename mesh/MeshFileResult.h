#pragma once
// Result codes of the mesh file readers and writers and of material making,
// handed back through a result out-parameter.

namespace Zun {
namespace MeshFileResult {

constexpr int Ok = 0;
constexpr int NothingToWrite = 1;  // a LOD definition without levels
constexpr int NoData = 2;          // no file, or an empty image
constexpr int BadFormat = 3;       // wrong tag, bad position, index out of range, unbuildable chunk
constexpr int BadVersion = 4;
constexpr int NoContext = 5;
// The material manager could not supply a material and no substitute may
// be used: 6 when it knows no such type, 7 for any other failure.
constexpr int MaterialTypeUnknown = 6;
constexpr int MaterialNotMade = 7;
constexpr int MissingVertexItem = 8;
// A definition's materials cannot all draw yet (a texture still missing).
constexpr int MaterialsNotReady = 9;

}  // namespace MeshFileResult
}  // namespace Zun
