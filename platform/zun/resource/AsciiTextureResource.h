#pragma once
// A texture described by a text file (Zun::AsciiTextureResource), the
// engine base of the program's texture description compiler. The
// description grammar, its option keys and the texture file body it saves
// are set down in platform/zun/doc/texture-file.md.
//
// Wrap codes: 1 clamp, 2 repeat. Alpha hint: 0 opaque, 1 full alpha, 2 a
// one-bit mask, -1 unknown. Compression setting: 0 uncompressed, 1 DXT1,
// 2 DXT3, 3 DXT5, -1 chosen by the owner.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/String.h"

namespace Zun {

class ConfigData;
class File;

class AsciiTextureResource : public Resource {
 public:
  // The form code of a saved texture file, "MMTF" low byte first.
  static constexpr uint32_t kFormCode = 0x46544D4D;
  static constexpr uint32_t kFileVersion = 1;

  AsciiTextureResource(const PString& name, ResourceSystem* system) : Resource(name, system) {}

  // Reads the description: result 0, or 1 with the reason in GetLoadError.
  void LoadTxt(int& result, const FilePath& path) override;
  // Applies the texture option keys found among config's children; false,
  // with the reason, for a value that does not read.
  bool LoadTextureOptions(const ConfigData& config);
  // Reads a description from its bytes as if from path (images are looked
  // for beside it); false with the reason in GetLoadError.
  bool LoadDescriptionText(const char* text, size_t size, const FilePath& path);
  // With deferred images, reading a description only notes the images it
  // names, and LoadImages decodes them: a reader can then decode on the
  // thread that uses the pixels and hold them only while it does.
  void SetImagesDeferred(bool deferred) { m_imagesDeferred = deferred; }
  // Decodes the images of the description read, once; false with the
  // reason in GetLoadError.
  bool LoadImages();
  const String& GetLoadError() const { return m_loadError; }
  // The primary image the description read names, until LoadImages.
  const FilePath& GetPrimaryPath() const { return m_primaryPath; }
  // The name the load's messages give the description, when the file read
  // is not under its own name (a description being converted); the path
  // read when none is set. Images are still looked for beside the path read.
  void SetMessageName(const FilePath& name) { m_messageName = name; }

  virtual uint32_t GetNormalMapHint() const { return m_normalMap; }
  virtual uint32_t GetWrapS() const { return m_wrapS; }
  virtual uint32_t GetWrapT() const { return m_wrapT; }
  virtual uint32_t GetModifyMap() const { return m_modifyMap; }
  virtual bool UseMipMaps() const { return m_autoMip; }
  virtual uint32_t GetDepth() const { return static_cast<uint32_t>(m_images.size()); }
  virtual void GetSize(uint32_t& width, uint32_t& height) const;
  virtual uint32_t GetNumMipLevels() const;
  virtual uint32_t GetStoredFormatId();
  // Whether the stored format keeps alpha.
  virtual bool GetStoredAlpha() const { return m_alphaHint != 0; }
  // A new bitmap of the slice at that level and size (the caller owns it),
  // or null.
  virtual Bitmap* GetMip(uint32_t level, uint32_t slice, uint32_t width, uint32_t height);
  virtual bool GetMipLock();
  virtual bool GetMipUnlock();
  // Writes the texture file body (INFO and MIP chunks) for the locked mips.
  virtual bool SaveLockedInternal(File& file, void* display);

  int8_t GetAlphaHint() const { return m_alphaHint; }
  void SetAlphaHint(int8_t hint) { m_alphaHint = hint; }
  int8_t GetCompressionSetting() const { return m_compression; }

  // Levels of a full chain for a size: floor(log2(larger side)) + 1.
  static uint32_t DisplayMipLevels(uint32_t width, uint32_t height);

 protected:
  ~AsciiTextureResource() override = default;
  // Adds a slice as the description's images do (for engine-made textures).
  void AddSourceImage(Bitmap image) { m_images.push_back(std::move(image)); }

 private:
  bool ApplyOption(const String& key, const String& value);
  bool ReadDescription(const FilePath& path);
  const char* MessageName(const FilePath& path) const {
    return m_messageName.IsEmpty() ? path.c_str() : m_messageName.c_str();
  }

  int8_t m_alphaHint = -1;
  bool m_alphaHintGiven = false;
  int8_t m_compression = -1;
  uint32_t m_normalMap = 0;
  uint32_t m_modifyMap = 0;
  uint32_t m_wrapS = 2;
  uint32_t m_wrapT = 2;
  bool m_autoMip = true;
  uint32_t m_anisotropy = 1;
  uint32_t m_magFilter = 2;
  uint32_t m_minFilter = 2;
  uint32_t m_mipFilter = 2;
  uint32_t m_locks = 0;
  String m_loadError;
  FilePath m_messageName;
  // What the description read names: its own path (for messages) and its
  // images; cleared once they are decoded.
  FilePath m_descriptionPath;
  FilePath m_primaryPath;
  FilePath m_alphaPath;
  bool m_imagesDeferred = false;
  std::vector<Bitmap> m_images;
};

}  // namespace Zun
