#include "render/textures/AsciiTextureCompressor.h"

#include <memory>

#include "foundation/files/LocationResolver.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"

namespace {

struct ReleaseResource {
  void operator()(Zun::CompressAsciiResource* resource) const { resource->ReleaseReference(); }
};
using HeldResource = std::unique_ptr<Zun::CompressAsciiResource, ReleaseResource>;

// One description's conversion. The description is read on loading (on the
// main thread); its images are decoded once, on the worker that compresses
// them, and let go as soon as the texture is written, so a conversion holds
// pixels only while it is in its worker step.
class AsciiTextureConversion : public TextureConversionResource {
 public:
  AsciiTextureConversion(const Zun::Options& options, const Zun::FilePath& name, const Zun::FilePath& path,
                         const Zun::FilePath& shown)
      : m_options(options), m_name(name.c_str()), m_path(path), m_shown(shown) {}

  // Reads the description with the options; false with the failure's key
  // and reason.
  bool Read(Zun::String& failure, Zun::String& reason) {
    HeldResource resource(static_cast<Zun::CompressAsciiResource*>(Zun::CompressAsciiResource::Create(m_name, nullptr)));
    resource->SetOptions(&m_options);
    resource->SetMessageName(m_shown);
    // The images are decoded by LoadImages, on the worker that compresses
    // them.
    resource->SetImagesDeferred(true);
    int result = Zun::Resource::kFailed;
    resource->LoadTxt(result, m_path);
    if (result != Zun::Resource::kLoaded) {
      failure = "$kadtexture_load_error";
      reason = resource->GetLoadError();
      return false;
    }
    m_resource = std::move(resource);
    return true;
  }

  // Decodes the images, once: the compression takes them on from here.
  bool LoadImages(Zun::String& failure, Zun::String& reason) override {
    if (!m_resource) return true;
    const Zun::FilePath primary = m_resource->GetPrimaryPath();
    if (!m_resource->LoadImages()) {
      failure = "$kadtexture_load_error";
      reason = m_resource->GetLoadError();
      m_resource.reset();
      return false;
    }
    // The compression runs once, when the texture is saved, not here too.
    if (!m_resource->AsciiTextureResource::GetMipLock()) {
      failure = "$kadtexture_lock_error";
      reason = m_resource->GetLoadError();
      m_resource.reset();
      return false;
    }
    m_resource->AsciiTextureResource::GetMipUnlock();
    // Converted all the same: the texture is the image's, but the asset
    // would be marked faulty at its next commit, so the creator hears of it
    // now rather than then.
    uint32_t width = 0, height = 0;
    m_resource->GetSize(width, height);
    if (!primary.IsEmpty() && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)))
      m_sizeWarning.Format("The size of the image '%s' (%ux%u) is not a power of two; validation will refuse it.",
                           primary.c_str(), width, height);
    return true;
  }
  Zun::String SizeWarning() const override { return m_sizeWarning; }

  bool CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String&) override {
    if (!m_resource) {
      m_lastError = "the texture was compressed already";
      return false;
    }
    // Decoded here when nobody asked for the images first.
    if (!m_resource->LoadImages()) {
      m_lastError = m_resource->GetLoadError();
      m_resource.reset();
      return false;
    }
    const bool saved = m_resource->CompressAndSave(Zun::PString(), output.c_str(), flag);
    m_lastError = m_resource->GetLastError();
    m_resource.reset();
    return saved;
  }
  Zun::String GetLastError() const override { return m_lastError; }

 private:
  // The resource reads the options while it lives, so they are the
  // conversion's own.
  Zun::Options m_options;
  Zun::PString m_name;
  Zun::FilePath m_path;
  Zun::FilePath m_shown;
  Zun::String m_lastError;
  Zun::String m_sizeWarning;
  HeldResource m_resource;
};

}  // namespace

TextureConversionResource* AsciiTextureCompressor::Load(const Zun::PString& location, const Zun::FilePath& path,
                                                        const Zun::FilePath& name, const Zun::Options& options,
                                                        Zun::String& failure, Zun::String& reason) {
  Zun::FilePath full;
  if (!ResolveLocationPath(location, path, full)) {
    failure = "$kadtexture_open_error";
    return nullptr;
  }
  auto conversion = std::make_unique<AsciiTextureConversion>(options, path, full, name);
  if (!conversion->Read(failure, reason)) return nullptr;
  return conversion.release();
}
