#include "validation/upgrade/UpgradeMesh.h"

#include <cstring>

#include "foundation/MainThread.h"
#include "foundation/TCXCallback.h"
#include "foundation/ThreadTaskQueue.h"
#include "mesh/MeshData.h"
#include "mesh/MeshFileResult.h"
#include "platform/zun/standard/File.h"

namespace DAVLib {

namespace {

// The validator's mesh and animation jobs: main thread only, waited for.
constexpr uint32_t kMeshJobFlags = kThreadTaskMainThread | kThreadTaskClass2;

// The part of an attachment name after its last '/'.
Zun::PString LastPathPart(const Zun::PString& name) {
  const char* text = name.c_str();
  const char* slash = std::strrchr(text, '/');
  return slash ? Zun::PString(slash + 1) : name;
}

}  // namespace

UpgradeMesh::UpgradeMesh() = default;

UpgradeMesh::~UpgradeMesh() {
  m_data.reset();
  m_definition.reset();
}

bool UpgradeMesh::Load(const Zun::FilePath& path) {
  m_data.reset();
  m_definition.reset();
  m_path = path;
  bool ok = false;
  // Without a registered main thread nothing would ever run a posted job,
  // and a waiting poster would wait for ever.
  if (GetMainThreadId() == 0 || IsMainThread()) {
    LoadJob(reinterpret_cast<uintptr_t>(&ok));
  } else {
    PostThreadTask(ThreadTaskQueue::Singleton(), new TCXCallbackCPPVoidPtr<UpgradeMesh>(this, &UpgradeMesh::LoadJob),
                   kMeshJobFlags, reinterpret_cast<uintptr_t>(&ok));
  }
  return ok;
}

void UpgradeMesh::LoadJob(uintptr_t argument) {
  bool& ok = *reinterpret_cast<bool*>(argument);
  ok = false;
  Zun::File file;
  if (!file.Open(m_path, Zun::File::kRead)) return;
  auto definition = std::make_unique<Zun::KorvexIndexedMeshDefinition>();
  definition->SetName(Zun::PString(m_path.c_str()));
  if (!definition->GetFile().Open(file) || definition->GetFile().IsEmpty()) return;
  int result = Zun::MeshFileResult::Ok;
  definition->Load(result, m_context.display, m_context.manager, this, m_context.defaultColour);
  if (result != Zun::MeshFileResult::Ok) return;

  auto* instance = new Zun::KorvexIndexedMeshInstance(&m_context);
  instance->SetUpFromResource(nullptr, *definition);
  auto data = std::make_unique<Zun::MeshData>(instance, definition.get(), Zun::PString(m_path.c_str()));
  data->AddChild(instance);

  const auto& points = definition->GetAttachments();
  auto& copies = data->GetAttachmentPoints();
  copies.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    float* transform = copies[i].transform.data();
    points[i].rotation.ToArray(transform);
    transform[9] = points[i].position.x;
    transform[10] = points[i].position.y;
    transform[11] = points[i].position.z;
    copies[i].name = LastPathPart(points[i].name);
  }
  m_definition = std::move(definition);
  m_data = std::move(data);
  ok = true;
}

bool UpgradeMesh::HasAttachmentPoint(const Zun::PString& name) const {
  if (!m_data) return false;
  for (const auto& point : m_data->GetAttachmentPoints())
    if (point.name == name) return true;
  return false;
}

bool UpgradeMesh::HasNamedParticle(const Zun::PString& name) const {
  return m_data && m_data->FindByName(name) != nullptr;
}

}  // namespace DAVLib
