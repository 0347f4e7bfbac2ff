#pragma once
// The texture description compiler (resource type "convert-tex.txt"): reads
// a texture description with a creator's option set, chooses the stored
// size, mip count and pixel format, has each slice compressed and writes the
// engine texture file ("ZURF" form "MMTF", platform/zun/doc/texture-file.md).
//
// Option keys: "forceOptions" (the options win over the description),
// "MaxTextureSize" ("w" or "w,h"), "Compression" (up to three of auto, dxt1,
// dxt1a, dxt3, dxt5, none, for alpha hints 0, 2 and 1), and the texture keys
// "Hint", "AlphaHint", "Anisotropy", "AutoMip", "MagFilter", "MinFilter",
// "MipFilter", "Tile".

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/resource/AsciiTextureResource.h"
#include "render/textures/TextureCompress.h"

namespace Zun {

class Options;

class CompressAsciiResource : public AsciiTextureResource {
 public:
  static constexpr uint32_t kDefaultMaxSize = 2048;

  CompressAsciiResource(const PString& name, ResourceSystem* system) : AsciiTextureResource(name, system) {}
  // The resource type's create operation: a new resource with one reference.
  static Resource* Create(const PString& name, ResourceSystem* system);

  // The option set is the creator's and must outlive the resource.
  void SetOptions(Options* options) { m_options = options; }
  Options* GetOptions() const { return m_options; }

  void LoadTxt(int& result, const FilePath& path) override;
  void GetSize(uint32_t& width, uint32_t& height) const override;
  uint32_t GetStoredFormatId() override { return ChooseCompressionFormat(); }
  bool GetStoredAlpha() const override { return m_alphaFlag; }
  uint32_t ChooseCompressionFormat();
  uint32_t GetNumMipLevels() const override;
  bool GetMipLock() override;
  Bitmap* GetMip(uint32_t level, uint32_t slice, uint32_t width, uint32_t height) override;
  bool GetMipUnlock() override;
  // Locks (compressing), writes the texture file and unlocks. False also
  // when the file cannot be made.
  bool SaveToFile(const FilePath& path, void* display);
  // Compresses and writes folder/name (no lock). False when compression
  // fails or the file cannot be made or written; the file then does not
  // exist, as a new file appears only once complete.
  bool CompressAndSave(const PString& folder, const char* name, bool accelerate);

  // The compression pass: one mip list per slice.
  bool CompressSlices(bool accelerate);

  // This resource's last compressor error (empty when none).
  const String& GetLastError() const { return m_lastError; }
  bool GetAlphaFlag() const { return m_alphaFlag; }
  bool GetForceOptions() const { return m_forceOptions; }
  uint32_t GetMaxWidth() const { return m_maxWidth; }
  uint32_t GetMaxHeight() const { return m_maxHeight; }
  uint32_t GetImageCount() const { return static_cast<uint32_t>(m_images.size()); }
  const TextureCompress* GetImage(uint32_t slice) const {
    return slice < m_images.size() ? m_images[slice].get() : nullptr;
  }

 protected:
  ~CompressAsciiResource() override = default;

 private:
  bool WriteTextureFile(const FilePath& path, void* display);

  std::vector<std::unique_ptr<TextureCompress>> m_images;
  Options* m_options = nullptr;
  bool m_forceOptions = false;
  bool m_alphaFlag = false;
  uint32_t m_maxWidth = kDefaultMaxSize;
  uint32_t m_maxHeight = kDefaultMaxSize;
  String m_lastError;
};

}  // namespace Zun
