#include "soup/TDBTagHandle.h"

#include <utility>
#include <vector>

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
  // The nodes still to fill are kept in a list of our own, not on the call
  // stack: a soup may be nested deeper than the stack could follow.
  std::vector<std::pair<ACSChunk*, TDBTagHandle>> pending;
  pending.emplace_back(destination, source);
  while (!pending.empty()) {
    ACSChunk* const to = pending.back().first;
    const TDBTagHandle from = std::move(pending.back().second);
    pending.pop_back();
    if (!to) continue;
    if (!from.IsNull()) to->SetData(from->GetType(), PayloadView(from.Get()));
    while (to->CountChildren() > 0) {
      Zun::PString name;
      TDBTagHandle child;
      to->GetChildAt(0, name, child);
      to->RemoveChild(std::move(child));
    }
    if (from.IsNone()) continue;
    const uint32_t n = from->CountChildren();
    for (uint32_t i = 0; i < n; ++i) {
      Zun::PString name;
      TDBTagHandle child;
      if (!from->GetChildAt(static_cast<int32_t>(i), name, child)) break;
      TDBTagHandle copy;
      to->CreateTag(copy, child->GetType(), {});
      // The parent holds the copy from here on, so the node outlives the list.
      ACSChunk* const node = copy.Get();
      to->AddChild(name, std::move(copy));
      pending.emplace_back(node, std::move(child));
    }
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
