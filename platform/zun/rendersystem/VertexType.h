#pragma once
// A vertex layout as the display knows it (Zun::VertexType): a type code,
// the stride of its one stream and the offset of each item. The engine keeps
// one object per code; Find gives it.
//
//   code 18: PackedVertexPNT    code 19: PackedVertexPCT    code 20: PackedVertexPNTA

#include <cstdint>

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

 private:
  uint32_t m_code;
  uint32_t m_stride;
  const int32_t* m_offsets;
};

}  // namespace Zun
