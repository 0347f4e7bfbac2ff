// A LOD mesh file of fuzzed bytes that loads is saved, and what was saved
// loads again and saves to the same bytes: the writer keeps everything the
// reader took, and writes nothing the reader refuses. (The first byte is the
// display and settings byte of MeshDefinitionChecks.h.)

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/MeshDefinitionChecks.h"
#include "fuzz/ScratchFolder.h"
#include "mesh/KorvexIndexedMeshLODDefinition.h"
#include "platform/zun/standard/File.h"

namespace {

using Zun::KorvexIndexedMeshLODDefinition;

const std::string& SavePath() { return fuzz::ProcessFile("lm-round", "saved.lm"); }

std::string Save(const KorvexIndexedMeshLODDefinition& def) {
  Zun::File file;
  meshfuzz::Check(file.Open(Zun::FilePath(SavePath().c_str()), Zun::File::kCreate | Zun::File::kWrite));
  int result = -1;
  def.Save(result, file);
  meshfuzz::Check(result == Zun::MeshFileResult::Ok && file.Close());
  std::ifstream in(SavePath(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto load = [](KorvexIndexedMeshLODDefinition& def, int& result, Zun::Display* display,
                 Zun::MeshMaterialOwner* owner) { def.Load(result, display, nullptr, owner, 0xFFFFFFFFu); };
  std::string first;
  meshfuzz::RunOneInput<KorvexIndexedMeshLODDefinition>(
      data, size, "meshes/fuzz.lm", load, [&](KorvexIndexedMeshLODDefinition& def) { first = Save(def); });
  if (first.empty()) return 0;
  // The saved file, with the same first byte, loads and saves as it was saved.
  std::string again(1, static_cast<char>(data[0]));
  again += first;
  std::string second;
  meshfuzz::RunOneInput<KorvexIndexedMeshLODDefinition>(
      reinterpret_cast<const uint8_t*>(again.data()), again.size(), "meshes/fuzz.lm",
      [&](KorvexIndexedMeshLODDefinition& def, int& result, Zun::Display* display, Zun::MeshMaterialOwner* owner) {
        load(def, result, display, owner);
        meshfuzz::Check(result == Zun::MeshFileResult::Ok);
      },
      [&](KorvexIndexedMeshLODDefinition& def) { second = Save(def); });
  meshfuzz::Check(second == first);
  return 0;
}
