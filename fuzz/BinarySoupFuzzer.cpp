// Feeds arbitrary bytes to the binary soup reader and walks what it gives:
// every child by index and by name and through a visit, every payload
// byte, a removal and an addition. Besides crashes it checks that a tree it read writes out to
// bytes that read back and write out the same again.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Sums the payload bytes so that each one is really read, which lets a wrong pointer or size show
// itself. The callers ignore the total.
uint32_t Walk(ACSChunk* chunk) {
  uint32_t sum = 0;
  const uint8_t* data = chunk->DataPointer();
  for (uint32_t i = 0; i < chunk->DataSize(); ++i) sum += data[i];
  const uint32_t count = chunk->CountChildren();
  Zun::PString name;
  TDBTagHandle child, found;
  for (uint32_t i = 0; i < count; ++i) {
    Check(chunk->GetChildAt(static_cast<int32_t>(i), name, child));
    // Only finding some child is required, not this same one, so a tree with a repeated name can
    // pass.
    chunk->FindChildByKey(found, name);
    Check(!found.IsNone());
    sum += Walk(child.Get());
  }
  // The first index past the end must be refused: with 3 children, 0 to 2 answer and 3 does not.
  Check(!chunk->GetChildAt(static_cast<int32_t>(count), name, child));
  return sum;
}

// What a walk by index and a visit must agree on: names, types and payloads.
uint64_t Fold(uint64_t sum, const char* name, uint32_t nameLength, int32_t type, const uint8_t* data, uint32_t size) {
  sum = sum * 31 + nameLength + static_cast<uint32_t>(type) * 7 + size;
  for (uint32_t i = 0; i < nameLength; ++i) sum = sum * 3 + static_cast<uint8_t>(name[i]);
  // Multiplying before each addition makes order count: from 0, the bytes 1, 2 give 7 and 2, 1
  // give 11. Overflow just wraps, alike in both walks.
  for (uint32_t i = 0; data && i < size; ++i) sum = sum * 5 + data[i];
  return sum;
}

uint64_t FoldByIndex(ACSChunk* chunk) {
  uint64_t sum = 1;
  Zun::PString name;
  TDBTagHandle child;
  for (uint32_t i = 0; i < chunk->CountChildren(); ++i) {
    chunk->GetChildAt(static_cast<int32_t>(i), name, child);
    sum = Fold(sum, name.c_str(), name.Length(), child->GetType(), child->DataPointer(), child->DataSize());
    // A nested sum starts at 1, so even an empty container changes the result. FoldChildren must
    // use the same formula, or equal trees would compare as different.
    if (child->GetType() == kSoupTypeContainer) sum = sum * 11 + FoldByIndex(child.Get());
  }
  return sum;
}

// Declared ahead because FoldChildren and FoldVisit call each other, one level of the tree at a
// time.
uint64_t FoldVisit(const SoupChild& parent);

uint64_t FoldChildren(uint64_t sum, const SoupChild& child) {
  sum = Fold(sum, child.Name(), child.NameLength(), child.Type(), child.Data(), child.Size());
  if (child.Type() == kSoupTypeContainer) sum = sum * 11 + FoldVisit(child);
  return sum;
}

uint64_t FoldVisit(const SoupChild& parent) {
  uint64_t sum = 1;
  parent.ForEachChild([&](const SoupChild& child) { sum = FoldChildren(sum, child); });
  return sum;
}

uint64_t FoldByVisit(ACSChunk* chunk) {
  uint64_t sum = 1;
  chunk->ForEachChild([&](const SoupChild& child) { sum = FoldChildren(sum, child); });
  return sum;
}

std::vector<uint8_t> Write(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteBinarySoup(buffer, soup);
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  return std::vector<uint8_t>(b->Data(), b->Data() + b->DataLength());
}

TDBTagHandle Read(const std::vector<uint8_t>& bytes) {
  TBuffer buffer;
  buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // Writing leaves the position at the end, so without the rewind the reader would find no bytes.
  buffer.Rewind();
  TDBTagHandle out;
  // The bytes come from Write, so failing to read them is an error, unlike with the fuzzed input.
  Check(ReadBinarySoupFromStream(out, buffer));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBuffer input;
  input.WriteBytes(data, static_cast<uint32_t>(size));
  input.Rewind();
  TDBTagHandle soup;
  // The result is not used; whether the handle holds a tree decides if there is anything to check.
  ReadBinarySoupFromStream(soup, input);
  if (soup.IsNone()) return 0;
  Walk(soup.Get());
  Check(FoldByVisit(soup.Get()) == FoldByIndex(soup.Get()));

  const std::vector<uint8_t> first = Write(soup);
  const TDBTagHandle again = Read(first);
  // Compares the second writing with the first, not with the input, which may encode the same tree
  // differently.
  Check(Write(again) == first);

  const uint32_t before = soup.CountTags();
  TDBTagHandle child;
  Zun::PString name;
  // A tree without children has no child 0 and skips the removal.
  if (soup->GetChildAt(0, name, child)) {
    soup->RemoveChild(child);
    Check(soup.CountTags() == before - 1);
  }
  // The walks run again because the removal and the addition may have upset what indexes, names
  // and visits agree on.
  soup.SetInt(Zun::PString("added"), 1);
  Walk(soup.Get());
  Check(FoldByVisit(soup.Get()) == FoldByIndex(soup.Get()));
  Read(Write(soup));
  return 0;
}
