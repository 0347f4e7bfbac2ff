#include "render/textures/AsciiTextureCompressor.h"

#include <memory>

#include "foundation/LocationResolver.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"

namespace {

struct ReleaseResource {
  void operator()(Zun::CompressAsciiResource* resource) const { resource->ReleaseReference(); }
};
using HeldResource = std::unique_ptr<Zun::CompressAsciiResource, ReleaseResource>;

// One description's conversion. The decoded images are held only while the
// description is checked and while it compresses, so a folder of many
// textures never holds more images than there are workers compressing.
class AsciiTextureConversion : public TextureConversionResource {
 public:
  AsciiTextureConversion(const Zun::Options& options, const Zun::FilePath& name, const Zun::FilePath& path)
      : m_options(options), m_name(name.c_str()), m_path(path) {}

  // Reads the description with the options and checks its images are
  // there; null with the failure's key and reason.
  HeldResource Read(Zun::String& failure, Zun::String& reason) {
    HeldResource resource(static_cast<Zun::CompressAsciiResource*>(Zun::CompressAsciiResource::Create(m_name, nullptr)));
    resource->SetOptions(&m_options);
    int result = Zun::Resource::kFailed;
    resource->LoadTxt(result, m_path);
    if (result != Zun::Resource::kLoaded) {
      failure = "$kadtexture_load_error";
      reason = resource->GetLoadError();
      return nullptr;
    }
    // The compression runs once, when the texture is saved, not here too.
    if (!resource->AsciiTextureResource::GetMipLock()) {
      failure = "$kadtexture_lock_error";
      reason = resource->GetLoadError();
      return nullptr;
    }
    resource->AsciiTextureResource::GetMipUnlock();
    return resource;
  }

  bool CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String&) override {
    Zun::String failure;
    HeldResource resource = Read(failure, m_lastError);
    if (!resource) return false;
    const bool saved = resource->CompressAndSave(Zun::PString(), output.c_str(), flag);
    m_lastError = resource->GetLastError();
    return saved;
  }
  Zun::String GetLastError() const override { return m_lastError; }

 private:
  // The resources read the options while they live, so they are the
  // conversion's own.
  Zun::Options m_options;
  Zun::PString m_name;
  Zun::FilePath m_path;
  Zun::String m_lastError;
};

}  // namespace

TextureConversionResource* AsciiTextureCompressor::Load(const Zun::PString& location, const Zun::FilePath& path,
                                                        const Zun::Options& options, Zun::String& failure,
                                                        Zun::String& reason) {
  Zun::FilePath full;
  if (!ResolveLocationPath(location, path, full)) {
    failure = "$kadtexture_open_error";
    return nullptr;
  }
  auto conversion = std::make_unique<AsciiTextureConversion>(options, path, full);
  if (!conversion->Read(failure, reason)) return nullptr;
  return conversion.release();
}
