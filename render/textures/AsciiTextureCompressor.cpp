#include "render/textures/AsciiTextureCompressor.h"

#include <memory>

#include "foundation/LocationResolver.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/CompressAsciiResource.h"

namespace {

class AsciiTextureConversion : public TextureConversionResource {
 public:
  AsciiTextureConversion(const Zun::Options& options, const Zun::FilePath& path)
      : m_options(options),
        m_resource(static_cast<Zun::CompressAsciiResource*>(
            Zun::CompressAsciiResource::Create(Zun::PString(path.c_str()), nullptr))) {
    m_resource->SetOptions(&m_options);
  }
  ~AsciiTextureConversion() override { m_resource->ReleaseReference(); }
  AsciiTextureConversion(const AsciiTextureConversion&) = delete;
  AsciiTextureConversion& operator=(const AsciiTextureConversion&) = delete;

  Zun::CompressAsciiResource& Resource() { return *m_resource; }

  bool CompressAndSave(const Zun::FilePath& output, bool flag, Zun::String&) override {
    return m_resource->CompressAndSave(Zun::PString(), output.c_str(), flag);
  }
  Zun::String GetLastError() const override { return m_resource->GetLastError(); }

 private:
  // The resource reads the options until it goes, so they are declared
  // first and outlive it.
  Zun::Options m_options;
  Zun::CompressAsciiResource* m_resource;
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
  auto conversion = std::make_unique<AsciiTextureConversion>(options, path);
  Zun::CompressAsciiResource& resource = conversion->Resource();
  int result = Zun::Resource::kFailed;
  resource.LoadTxt(result, full);
  if (result != Zun::Resource::kLoaded) {
    failure = "$kadtexture_load_error";
    reason = resource.GetLoadError();
    return nullptr;
  }
  // The images must be there; they are compressed once, when the task
  // saves, not here as well.
  if (!resource.AsciiTextureResource::GetMipLock()) {
    failure = "$kadtexture_lock_error";
    reason = resource.GetLoadError();
    return nullptr;
  }
  resource.AsciiTextureResource::GetMipUnlock();
  return conversion.release();
}
