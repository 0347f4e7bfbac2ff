#pragma once
// Request payloads written and replies read the way the client does it,
// through its own stream class, for tests that drive the daemon's
// operations in-process.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace KadTest {

// Request payloads as the client builds them, through its own stream class.
class Request {
 public:
  Request& U32(uint32_t v) {
    m_buffer.WriteU32(v);
    return *this;
  }
  Request& U8(uint8_t v) {
    m_buffer.WriteU8(v);
    return *this;
  }
  Request& Kuid(const KUID& k) {
    m_buffer.WriteKUID(k);
    return *this;
  }
  Request& U64(uint64_t v) {
    m_buffer.WriteInt64(v);
    return *this;
  }
  Request& Str(const std::string& text) {
    m_buffer.WriteString(Zun::String(text.c_str()));
    return *this;
  }
  Request& PStr(const char* text) {
    m_buffer.WritePString(Zun::PString(text));
    return *this;
  }
  Request& Soup(const TDBTagHandle& soup) {
    WriteBinarySoup(m_buffer, soup);
    return *this;
  }
  std::vector<uint8_t> Bytes() {
    const Zun::DynamicBuffer* b = m_buffer.GetBuffer();
    return std::vector<uint8_t>(b->Data(), b->Data() + b->DataLength());
  }

 private:
  TBuffer m_buffer;
};

// A reply read back the way the client reads it.
class Reply {
 public:
  explicit Reply(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) m_buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    m_buffer.Rewind();
  }
  uint32_t U32() {
    uint32_t v = 0;
    m_buffer.ReadU32(v);
    return v;
  }
  bool Bool() {
    bool v = false;
    m_buffer.ReadBool(v);
    return v;
  }
  float F32() {
    float v = 0;
    m_buffer.ReadF32(v);
    return v;
  }
  uint64_t U64() {
    uint64_t v = 0;
    m_buffer.ReadInt64(v);
    return v;
  }
  KUID Kuid() {
    KUID k;
    m_buffer.ReadKUID(k);
    return k;
  }
  std::string Str() {
    Zun::String s;
    m_buffer.ReadString(s);
    return s.c_str();
  }
  TDBTagHandle Soup() {
    TDBTagHandle soup;
    EXPECT_TRUE(ReadBinarySoupFromStream(soup, m_buffer));
    return soup;
  }
  std::string PStr() {
    Zun::PString s;
    m_buffer.ReadPString(s);
    return s.IsNull() ? std::string() : std::string(s.c_str());
  }
  bool Clean() { return m_buffer.Error() == TStream::kErrorNone && m_buffer.AtEnd(); }

 private:
  TBuffer m_buffer;
};

}  // namespace KadTest
