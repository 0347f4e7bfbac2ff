/*
 * Opens the module that links the texture library and looks up its two entries, giving out both
 * or, when either step fails, null and the kept reason.
 */
#include "render/textures/TextureLibrary.h"

#include "platform/os/SystemLibrary.h"

namespace Zun {

namespace {

struct Loaded {
  TextureLibrary entries;
  bool complete = false;
  std::string why;

  Loaded() {
    static const char* const kNames[] = {"KorvexTextureLibraryRun", "KorvexTextureLibraryErrorText"};
    void* slots[2] = {};
    complete = OSSupport::FindLibraryFunctions(OSSupport::OpenProgramLibrary("libkorvex_texturelibrary.so", &why),
                                               kNames, slots, 2, &why);
    if (!complete) return;
    entries.run = reinterpret_cast<KorvexTextureLibraryRunFunction>(slots[0]);
    entries.errorText = reinterpret_cast<KorvexTextureLibraryErrorTextFunction>(slots[1]);
  }
};

}  // namespace

const TextureLibrary* LoadTextureLibrary(std::string* why) {
  // The language lets one thread build this static while others wait, so conversions starting
  // together share one opening.
  static const Loaded loaded;
  if (!loaded.complete && why) *why = loaded.why;
  return loaded.complete ? &loaded.entries : nullptr;
}

}  // namespace Zun
