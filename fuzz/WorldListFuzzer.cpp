// Loads fuzzed bytes as a world list's list record and saved-state section,
// into a list holding items of the tags the records name, with a factory
// that makes more. The stream must stay within the input and the list must
// save again.

#include <cstdint>

#include "foundation/files/TBuffer.h"
#include "foundation/files/TStream.h"
#include "script/api/WorldList.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// Reads as much as its data claims, in words, and keeps it.
struct GreedyItem : WorldListItem {
  explicit GreedyItem(uint32_t tag) : tag(tag) {}
  uint32_t GetFactoryTag() const override { return tag; }
  uint32_t GetFlags() const override { return 5; }
  void ReadCreationData(TStream& s) override { ReadWords(s); }
  void WriteCreationData(TStream& s) override { s.WriteU32(words); }
  void ReadState(TStream& s) override { ReadWords(s); }
  void ReadSavedState(TStream& s) override { ReadWords(s); }
  void GetBounds(WorldBounds& b) const override {
    b = WorldBounds{};
    b.xMin = static_cast<float>(words) * -97.0f;
    b.xMax = static_cast<float>(words) * 1301.0f;
  }
  void ReadWords(TStream& s) {
    uint32_t count = 0;
    s.ReadU32(count);
    for (uint32_t i = 0; i < count && i < 4096 && s.Error() == TStream::kErrorNone; ++i) s.ReadU32(words);
  }
  uint32_t tag;
  uint32_t words = 0;
};

struct GreedyFactory : WorldItemFactory {
  GreedyFactory() : WorldItemFactory(0x67736C62u, "greedy") {}
  WorldBaseItem* Create(void*, TStream& stream) override {
    auto* item = new GreedyItem(Tag());
    item->ReadCreationData(stream);
    return item;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GreedyFactory factory;
  TBuffer stream;
  if (size) stream.WriteBytes(data, static_cast<uint32_t>(size));
  stream.Rewind();
  WorldList list;
  list.EnableCellMap();
  list.AddItem(new GreedyItem(0x67736C62u));
  list.AddItem(new GreedyItem(0x20202020u));
  list.AddItem(new GreedyItem(WorldList::kSavedStateTag));
  list.Load(stream, false, 4);
  Check(stream.Tell() <= size);
  list.ReadSavedState(stream);
  Check(stream.Tell() <= size);
  TBuffer out;
  list.Save(out, 4, 4);
  list.DeleteItems(1, 1);
  return 0;
}
