#include "render/textures/TextureLibrary.h"

#include "platform/os/SystemLibrary.h"

namespace Zun {

namespace {

struct Loaded {
  TextureLibrary entries;
  bool complete = false;
  std::string why;

  Loaded() {
    void* module = OSSupport::OpenProgramLibrary("libkorvex_texturelibrary.so", &why);
    if (!module) return;
    entries.run = reinterpret_cast<KorvexTextureLibraryRunFunction>(
        OSSupport::SystemLibrarySymbol(module, "KorvexTextureLibraryRun", &why));
    entries.errorText = reinterpret_cast<KorvexTextureLibraryErrorTextFunction>(
        OSSupport::SystemLibrarySymbol(module, "KorvexTextureLibraryErrorText", &why));
    complete = entries.run && entries.errorText;
  }
};

}  // namespace

const TextureLibrary* LoadTextureLibrary(std::string* why) {
  static const Loaded loaded;
  if (!loaded.complete && why) *why = loaded.why;
  return loaded.complete ? &loaded.entries : nullptr;
}

}  // namespace Zun
