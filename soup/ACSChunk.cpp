/*
 * Gives the do-nothing answers of a soup node and the one shared instance that stands for "nothing
 * found", so a failed lookup still yields a node whose methods can be called. VisitChildren is the
 * exception: it builds a real walk from the virtual CountChildren and GetChildAt, so a subclass
 * that overrides those two can be visited as well.
 */
#include "soup/ACSChunk.h"

#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

ACSChunk* NullChunk() {
  static ACSChunk* const chunk = new ACSChunk;  // held for the whole run
  return chunk;
}

const ReferenceCountMP* NullChunkIdentity() { return NullChunk(); }

TDBTagHandle GetNullChunk() { return TDBTagHandle::Share(NullChunk()); }

void ACSChunk::FindChild(TDBTagHandle& out, const Zun::PString&) { out = GetNullChunk(); }

void ACSChunk::FindChildByKey(TDBTagHandle& out, const Zun::PString&) { out = GetNullChunk(); }

uint32_t ACSChunk::CountChildren() { return 0; }

bool ACSChunk::GetChildAt(int32_t, Zun::PString& name, TDBTagHandle& tag) {
  // Both outputs are overwritten on failure too, so a caller that reuses them keeps nothing of an
  // earlier child.
  name.Reset();
  tag = GetNullChunk();
  return false;
}

void ACSChunk::SortChildren() {}

void ACSChunk::SwapChildren(TDBTagHandle, TDBTagHandle) {}

void ACSChunk::AddChild(const Zun::PString&, TDBTagHandle) {}

void ACSChunk::RemoveChild(TDBTagHandle) {}

void ACSChunk::CreateTag(TDBTagHandle& out, int32_t, RawDataRef) { out = GetNullChunk(); }

const uint8_t* ACSChunk::DataPointer() { return nullptr; }

uint32_t ACSChunk::DataSize() { return 0; }

int32_t ACSChunk::GetType() { return kSoupTypeNull; }

void ACSChunk::SetData(int32_t, RawDataRef) {}

SoupChild SoupChildOfNode(const char* name, uint32_t nameLength, ACSChunk* node) {
  SoupChild child;
  child.m_name = name;
  child.m_nameLength = nameLength;
  child.m_node = node;
  // Type and payload are read once, here; the name and data pointers are borrowed and must outlive
  // the child.
  child.m_type = node->GetType();
  child.m_data = node->DataPointer();
  child.m_size = node->DataSize();
  return child;
}

void SoupChild::VisitChildren(Visit visit, void* context) const {
  if (m_node)
    m_node->VisitChildren(visit, context);
  else if (m_source)
    m_source(*this, visit, context);
}

void ACSChunk::VisitChildren(SoupChild::Visit visit, void* context) {
  const uint32_t n = CountChildren();
  // Name and tag keep the current child's data alive during its visit. The next round overwrites
  // them, which is why a visitor must not keep the SoupChild.
  Zun::PString name;
  TDBTagHandle tag;
  for (uint32_t i = 0; i < n; ++i) {
    if (!GetChildAt(static_cast<int32_t>(i), name, tag)) break;
    // An empty handle is shown as the null chunk, since SoupChildOfNode calls the node's methods
    // without a test.
    ACSChunk* node = tag.IsNone() ? NullChunk() : tag.Get();
    visit(context, SoupChildOfNode(name.c_str(), name.Length(), node));
  }
}
