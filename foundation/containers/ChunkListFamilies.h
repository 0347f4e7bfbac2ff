#pragma once

// The families of chunked lists the program keeps its small collections in,
// with the operation names the rest of the program calls them by.

#include <cstdint>

#include "foundation/containers/ChunkList.h"
#include "foundation/containers/KUID.h"

// ---- KUID list: 128 per block, new blocks filled with null KUIDs ----------------
using KUIDList = ChunkList<KUID, 128>;
using KUIDListIterator = KUIDList::Iterator;

inline KUID* KUIDListAppend(KUIDList& list, const KUID& kuid) { return list.Append(kuid); }
inline KUIDListIterator KUIDListFind(const KUIDList& list, const KUID& kuid) {
  return list.FindIf([&](const KUID& k) { return KUIDEquals(k, kuid); });
}
inline uint32_t KUIDListCount(const KUIDList& list) { return list.Count(); }
inline KUID* KUIDListAt(const KUIDList& list, uint32_t n) { return list.At(n); }
inline KUIDListIterator KUIDListErase(KUIDList& list, KUIDListIterator it) { return list.Erase(it); }
inline void KUIDListEraseSwapLast(KUIDList& list, KUIDListIterator it) { list.EraseFillFromLast(it); }
inline void KUIDListIteratorAdvance(const KUIDList& list, KUIDListIterator& it, int32_t n) { list.Advance(it, n); }
inline void KUIDListClear(KUIDList& list) { list.Clear(); }

// ---- record list: five words per record, 13 per block, new blocks zeroed ---------
struct ChunkRecord {
  uint32_t words[5];
};
using RecordList = ChunkList<ChunkRecord, 13>;

// ---- small word list: 4 per block, appends fill the first block with room --------
using SmallWordList = ChunkList<uint32_t, 4, ChunkAppend::FirstWithRoom>;

inline SmallWordList::Iterator FindInChunkedList(const SmallWordList& list, uint32_t value) {
  return list.FindIf([&](uint32_t w) { return w == value; });
}
inline void ChunkList4EraseFillFromLast(SmallWordList& list, SmallWordList::Iterator it) {
  list.EraseFillFromLast(it);
}

// ---- pointer list: 64 per block ------------------------------------------------
template <typename P>
using PointerChunkList = ChunkList<P*, 64>;

template <typename P>
typename PointerChunkList<P>::Iterator ErasePointerChunkListEntry(PointerChunkList<P>& list,
                                                                  typename PointerChunkList<P>::Iterator it) {
  return list.Erase(it);
}
template <typename P>
void MovePointerChunkListIterator(const PointerChunkList<P>& list, typename PointerChunkList<P>::Iterator& it,
                                  int32_t n) {
  list.Advance(it, n);
}
template <typename P>
void RewindPointerChunkListIterator(const PointerChunkList<P>& list, typename PointerChunkList<P>::Iterator& it,
                                    int32_t n) {
  list.Advance(it, -static_cast<int64_t>(n));
}
// Deletes each entry through its virtual destructor, then frees every block.
template <typename P>
void DestroyPointerChunkListOwned(PointerChunkList<P>& list) {
  list.ForEach([](P* p) { delete p; });
  list.Clear();
}

// ---- generic iteration, named as the rest of the program calls it ----------------
template <typename L>
typename L::Iterator ChunkList12IteratorBegin(const L& list) {
  return list.Begin();
}
template <typename L>
void ChunkList12IteratorSetChunk(const L& list, typename L::Iterator& it, typename L::Block* block) {
  list.SetChunk(it, block);
}
template <typename L>
void ChunkList12IteratorNext(const L& list, typename L::Iterator& it) {
  list.Next(it);
}
