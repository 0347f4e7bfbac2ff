#pragma once
// A tag holding one typed value as a run of bytes; it has no children.

#include <cstdint>

#include "soup/ACSChunk.h"

class TDBDataTag final : public ACSChunk {
 public:
  TDBDataTag() = default;

  const uint8_t* DataPointer() override;
  uint32_t DataSize() override;
  int32_t GetType() override;
  void SetData(int32_t type, RawDataRef raw) override;

  const RawDataRef& RawData() const { return m_raw; }

 private:
  RawDataRef m_raw;
  int32_t m_type = kSoupTypeNull;
};
