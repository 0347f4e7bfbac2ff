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
