#include "soup/TDBTagHandle.h"

#include <cstring>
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
  // One walk marks the numbers in use: asking for "0", "1", ... in turn
  // walked every child for each number, so a soup that a script filled
  // with twenty thousand unique children took minutes. Among n children
  // a number from 0 to n is always free. As with HasTag, the first child
  // of a name decides, and one of no type leaves the number free.
  enum : uint8_t { kUnseen, kFree, kTaken };
  const uint32_t n = m_ptr ? m_ptr->CountChildren() : 0;
  std::vector<uint8_t> numbers(static_cast<size_t>(n) + 1, kUnseen);
  auto mark = [&](const char* text, const ACSChunk* child) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length == 0 || length > 10 || (length > 1 && text[0] == '0')) return;
    uint64_t value = 0;
    for (size_t k = 0; k < length; ++k) {
      if (text[k] < '0' || text[k] > '9') return;
      value = value * 10 + static_cast<uint64_t>(text[k] - '0');
    }
    if (value > n || numbers[value] != kUnseen) return;
    const bool none = !child || static_cast<const void*>(child) == NullChunkIdentity() ||
                      const_cast<ACSChunk*>(child)->GetType() == kSoupTypeNull;
    numbers[value] = none ? kFree : kTaken;
  };
  if (const auto* container = dynamic_cast<const TDBContainerTag*>(m_ptr)) {
    container->ForEachChild([&](const auto& name, ACSChunk* child) { mark(name.c_str(), child); });
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      Zun::PString name;
      TDBTagHandle child;
      if (m_ptr->GetChildAt(static_cast<int32_t>(i), name, child) && !name.IsNull()) mark(name.c_str(), child.Get());
    }
  }
  uint32_t free = 0;
  while (numbers[free] == kTaken) ++free;
  Zun::PString key;
  key.Setf("%u", free);
  return key;
}
