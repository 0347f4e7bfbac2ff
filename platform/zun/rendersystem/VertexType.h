#pragma once
// A vertex layout as the display knows it (Zun::VertexType): a type code,
// the stride of its one stream and the offset of each item. The engine keeps
// one object per code; Find gives it.
//
//   code 18: PackedVertexPNT    code 19: PackedVertexPCT    code 20: PackedVertexPNTA

#include <cstdint>
#include <vector>

namespace Zun {

class VertexType {
 public:
  static constexpr uint32_t kPNT = 18;
  static constexpr uint32_t kPCT = 19;
  static constexpr uint32_t kPNTA = 20;

  // The layout of a code, or null for a code the engine does not know.
  static const VertexType* Find(uint32_t code);

  VertexType(uint32_t code, uint32_t stride, const int32_t* offsets)
      : m_code(code), m_stride(stride), m_offsets(offsets) {}

  uint32_t GetCode() const { return m_code; }
  uint32_t GetNumStreams() const { return 1; }
  uint32_t GetStride(uint32_t stream) const { return stream == 0 ? m_stride : 0; }
  // The stream that carries item (always 0 here), -1 when the layout lacks it.
  int32_t GetItemStream(uint32_t item) const;
  // Byte offset of item inside its stream's vertex, -1 when absent.
  int32_t GetItemOffset(uint32_t item) const;
  // True when vertices of other can be used as vertices of this layout:
  // the same stride and every item at the same place.
  bool Accepts(const VertexType& other) const;

  // What a layout declares to the display it is registered with: its
  // streams, then its items in order, each on a stream or as an alias of
  // an earlier item type.
  struct ItemDeclaration {
    int32_t stream;     // -1 for an alias
    uint32_t type;
    uint32_t aliasOf;   // the item type an alias reads, 0 for a plain item
  };
  void CreateStreams(uint32_t count) { m_declaredStreams = count; }
  void CreateItems(uint32_t first, uint32_t count) { m_declared.reserve(first + count); }
  void AddItem(uint32_t stream, uint32_t type) { m_declared.push_back({static_cast<int32_t>(stream), type, 0}); }
  void AddAliasItem(uint32_t type, uint32_t aliasOf) { m_declared.push_back({-1, type, aliasOf}); }
  uint32_t GetNumDeclaredStreams() const { return m_declaredStreams; }
  const std::vector<ItemDeclaration>& GetDeclaredItems() const { return m_declared; }

 private:
  uint32_t m_code;
  uint32_t m_stride;
  const int32_t* m_offsets;
  uint32_t m_declaredStreams = 0;
  std::vector<ItemDeclaration> m_declared;
};

}  // namespace Zun
