#pragma once
// The program's block compressor, the engine compression plug-in "LZSS".
// Content packages store their compressed members with it and compiled
// script sources are packed with it at level 9.

#include "platform/zun/kernel/Compress.h"

namespace Zun {

class LZSSCompress : public Compress {
 public:
  static constexpr const char* kPluginName = "LZSS";

  // Registers the plug-in with the engine's compression registry; calling it
  // again changes nothing.
  static bool Register();
  // A new instance holding one reference.
  static Compress* Create();

  bool CompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, int level,
                    size_t& written) override;
  bool DecompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, size_t& produced) override;
  bool DecompressData(std::vector<uint8_t>& dest, std::span<const uint8_t> src, size_t limit) override;
  // Keeps only a window's worth of the result in memory.
  bool DecompressData(Sink& dest, std::span<const uint8_t> src, size_t limit, size_t& produced) override;
  // Work tables live only for the length of one call, so there is nothing
  // to free between blocks.
  void Reset() override {}

 private:
  LZSSCompress() = default;
  ~LZSSCompress() override = default;
};

// An instance taken from the engine's registry by name for one use and
// released when the holder goes; registers the plug-in first.
class ScopedLZSS {
 public:
  ScopedLZSS() {
    LZSSCompress::Register();
    m_codec = Compress::Create(LZSSCompress::kPluginName);
  }
  ~ScopedLZSS() {
    if (m_codec) m_codec->Release();
  }
  ScopedLZSS(const ScopedLZSS&) = delete;
  ScopedLZSS& operator=(const ScopedLZSS&) = delete;
  Compress* get() const { return m_codec; }
  Compress* operator->() const { return m_codec; }
  explicit operator bool() const { return m_codec != nullptr; }

 private:
  Compress* m_codec = nullptr;
};

}  // namespace Zun
