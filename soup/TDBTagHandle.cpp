#include "soup/TDBTagHandle.h"

#include <utility>

#include "soup/TDBContainerTag.h"
#include "soup/TDBDataTag.h"

RawDataRef PayloadView(ACSChunk* chunk) {
  if (!chunk) return {};
  // An in-memory value shares its payload object itself, or lends bytes it
  // never changes: a view of a payload object the tag could drop later
  // would dangle once the tag took new data.
  if (auto* data = dynamic_cast<TDBDataTag*>(chunk)) return data->Payload();
  return ACSRawDataCore::NewView(chunk->DataPointer(), chunk->DataSize(), CountedRef<ReferenceCountMP>::Share(chunk));
}

TDBTagHandle MakeTagHandleFromChunk(TDBTagHandle chunk) {
  if (chunk.IsNull()) return {};
  return chunk;
}

void DeepCopySoup(ACSChunk* destination, const TDBTagHandle& source) {
  if (!destination) return;
  if (!source.IsNull()) destination->SetData(source->GetType(), PayloadView(source.Get()));
  while (destination->CountChildren() > 0) {
    Zun::PString name;
    TDBTagHandle child;
    destination->GetChildAt(0, name, child);
    destination->RemoveChild(std::move(child));
  }
  if (source.IsNone()) return;
  const uint32_t n = source->CountChildren();
  for (uint32_t i = 0; i < n; ++i) {
    Zun::PString name;
    TDBTagHandle child;
    if (!source->GetChildAt(static_cast<int32_t>(i), name, child)) break;
    TDBTagHandle copy;
    destination->CreateTag(copy, child->GetType(), {});
    DeepCopySoup(copy.Get(), child);
    destination->AddChild(name, std::move(copy));
  }
}

TDBTagHandle GetSoupTagByName(const TDBTagHandle& soup, const Zun::PString& name) {
  if (soup.IsNone()) return {};
  TDBTagHandle child;
  soup->FindChild(child, name);
  return MakeTagHandleFromChunk(std::move(child));
}

void CopySoupTagByName(const TDBTagHandle& soup, const Zun::PString& name, TDBTagHandle& out) {
  out = GetSoupTagByName(soup, name);
}

void TDBTagHandle::EnsureContainer() {
  if (!m_ptr) m_ptr = new TDBContainerTag;
}

void TDBTagHandle::EnsureContainer(SoupArena* arena) {
  if (!m_ptr) m_ptr = SoupArena::NewNode<TDBContainerTag>(arena);
}

TDBTagHandle TDBTagHandle::EnsureContainerCopy() {
  EnsureContainer();
  return *this;
}

void TDBTagHandle::CopySoupFrom(const TDBTagHandle& source) {
  // The copy is a tree built in one go: its nodes share one arena.
  SoupArena* arena = SoupArena::Open();
  TDBTagHandle fresh = Adopt(SoupArena::NewNode<TDBContainerTag>(arena));
  DeepCopySoup(fresh.Get(), source);
  arena->Close();
  *this = std::move(fresh);
}

void TDBTagHandle::RemoveChildTag(const TDBTagHandle& tag) {
  if (m_ptr) m_ptr->RemoveChild(tag);
}

int32_t TDBTagHandle::GetTagTypeByName(const Zun::PString& name) const {
  if (!m_ptr) return kSoupTypeNull;
  TDBTagHandle child;
  m_ptr->FindChild(child, name);
  return child.IsNone() ? kSoupTypeNull : child->GetType();
}

Zun::PString TDBTagHandle::GetTagName(int32_t i) const {
  Zun::PString name;
  if (!m_ptr) return name;
  TDBTagHandle child;
  m_ptr->GetChildAt(i, name, child);
  return name;
}

Zun::PString TDBTagHandle::MakeFreeIndexKey() const {
  for (int32_t i = 0;; ++i) {
    Zun::PString key;
    key.Setf("%d", i);
    if (!HasTag(key)) return key;
  }
}
