// Loads fuzzed bytes as a progressive mesh file (see MeshDefinitionChecks.h
// for the first byte), then shows a loaded mesh through two progressive
// instances: every triangle query and a few rays must stay inside the
// chunks, and the instances must share no chunk.

#include <cstdint>

#include "fuzz/MeshDefinitionChecks.h"
#include "mesh/KorvexProgressiveMeshDefinition.h"
#include "mesh/KorvexProgressiveMeshInstance.h"

namespace {

// Each loop deliberately goes one past the valid range: a chunk of 2 triangles is asked for
// triangles 0, 1 and 2, and corner and edge 3 are tried on each. Where GetChunk gives null,
// triangles 0 and 1 are still asked for. The results are ignored; the queries only have to cope
// with such ids.
void QueryEveryTriangle(Zun::KorvexIndexedMeshInstance& instance) {
  for (uint32_t c = 0; c <= instance.GetChunkCount(); ++c) {
    const Zun::GeometryChunk* chunk = instance.GetChunk(c);
    const uint32_t triangles = chunk ? chunk->GetNumTriangles() : 1;
    for (uint32_t t = 0; t <= triangles; ++t) {
      const Zun::TriangleId id{&instance, t, c};
      Zun::Vector3 out;
      for (uint32_t corner = 0; corner < 4; ++corner) instance.GetTriangleVertex(out, id, corner);
      instance.GetTriangleCentre(out, id);
      instance.GetTriangleNormal(out, id);
      Zun::TriangleId neighbour;
      for (uint32_t edge = 0; edge < 4; ++edge) instance.GetFaceNeighbour(neighbour, id, edge);
    }
  }
  // Each ray starts 100 times its direction before the middle of the bounds and points back
  // through it: direction (0, 0, -1) starts 100 higher in z. A hit must name an existing chunk and
  // triangle.
  const Zun::Vector3 middle = (instance.GetBoundsMin() + instance.GetBoundsMax()) * 0.5f;
  for (const Zun::Vector3& direction : {Zun::Vector3(0, 0, -1), Zun::Vector3(1, 1, 1), Zun::Vector3(0, 1, 0)}) {
    float distance = 1e30f;
    Zun::TriangleId hit;
    if (instance.TestCollisionGeometry({middle - direction * 100.0f, direction}, distance, hit))
      meshfuzz::Check(hit.chunk < instance.GetChunkCount() &&
                      hit.triangle < instance.GetChunk(hit.chunk)->GetNumTriangles() && distance >= 0.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The definition type is named so that the second lambda receives the progressive class, while
  // the load goes through a reference to its base.
  return meshfuzz::RunOneInput<Zun::KorvexProgressiveMeshDefinition>(
      data, size, "meshes/fuzz.pm",
      [](Zun::KorvexIndexedMeshDefinition& def, int& result, Zun::Display* display, Zun::MeshMaterialOwner* owner) {
        def.Load(result, display, nullptr, owner, 0xFFFFFFFFu);
      },
      [](Zun::KorvexProgressiveMeshDefinition& def) {
        // Both instances are built on this context, so it is declared before them and they are
        // deleted before it goes.
        Zun::MeshContext context;
        auto* first = new Zun::KorvexProgressiveMeshInstance(&context);
        first->SetUpFromResource(nullptr, def);
        auto* copy = first->CreateInstance();
        // Two nulls compare equal, so a chunk missing from both instances fails here as well.
        for (uint32_t c = 0; c < first->GetChunkCount(); ++c)
          meshfuzz::Check(first->GetChunk(c) != copy->GetChunk(c) && first->GetChunk(c) != def.GetChunk(c));
        QueryEveryTriangle(*first);
        // An uneven scale repeats the queries and rays under a transform that stretches x and
        // flattens y.
        copy->SetScale({2.0f, 0.5f, 1.0f});
        QueryEveryTriangle(*copy);
        delete copy;
        delete first;
      });
}
