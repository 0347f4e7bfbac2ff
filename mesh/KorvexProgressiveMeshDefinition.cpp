#include "mesh/KorvexProgressiveMeshDefinition.h"

#include "platform/zun/standard/FilePath.h"

namespace Zun {

KorvexProgressiveMeshDefinition::KorvexProgressiveMeshDefinition(const MeshConfig& config)
    : KorvexIndexedMeshDefinition(config) {
  m_progressive = true;
}

void KorvexProgressiveMeshDefinition::Load(int& result, Display* display, MaterialManager* manager,
                                           MeshMaterialOwner* owner, uint32_t defaultColour) {
  uint64_t fileEnd = 0;
  result = MeshFileResult::Ok;
  ReadHeadAndChunks(result, display, manager, owner, defaultColour, fileEnd);
  if (result != MeshFileResult::Ok) return;
  // The trailing chunks' own results do not count: whatever they leave
  // unread or read too far shows in the end check.
  int ignored = MeshFileResult::Ok;
  if (m_file.Position() < fileEnd) ReadInfluences(ignored);
  if (m_file.Position() < fileEnd) ReadAttachments(ignored);
  if (m_file.Position() < fileEnd) ReadProgressiveInfo(ignored);
  // Counts beyond the file were refused before anything was read for
  // them; the file is just as bad as one read past its end.
  if (m_trailerOverrun) return Fail(result, MeshFileResult::BadFormat, "the PMIN chunk runs past the file");
  const String path(m_file.Name());
  FinishRead(result, fileEnd);
  if (result == MeshFileResult::Ok && !path.IsEmpty()) SetName(PString(FilePath(path.c_str()).GetFileName()));
}

}  // namespace Zun
