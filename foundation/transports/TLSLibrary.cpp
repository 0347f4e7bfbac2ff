#define KORVEX_TLS_LOADER
#include "foundation/transports/TLSLibrary.h"

#include <openssl/opensslv.h>

#include "platform/os/SystemLibrary.h"

namespace {

#define KORVEX_TLS_TEXT(x) #x
#define KORVEX_TLS_VERSION(x) KORVEX_TLS_TEXT(x)
// The library of the version the program was built against.
constexpr const char* kLibraryName = "libssl.so." KORVEX_TLS_VERSION(OPENSSL_SHLIB_VERSION);

struct Loaded {
  TLSLibrary functions;
  bool complete = false;
  std::string why;

  Loaded() {
    void* library = OSSupport::OpenSystemLibrary(kLibraryName, &why);
    if (!library) return;
    // The TLS functions live in the library or in the one it needs;
    // looking them up through it finds both.
#define KORVEX_TLS_FIND(name)                                                                   \
  functions.name = reinterpret_cast<decltype(functions.name)>(                                  \
      OSSupport::SystemLibrarySymbol(library, #name, &why));                                    \
  if (!functions.name) return;
    KORVEX_TLS_FUNCTIONS(KORVEX_TLS_FIND)
#undef KORVEX_TLS_FIND
    complete = true;
  }
};

const Loaded& TheLibrary() {
  static const Loaded loaded;
  return loaded;
}

}  // namespace

const TLSLibrary* LoadTLSLibrary(std::string* why) {
  const Loaded& loaded = TheLibrary();
  if (!loaded.complete && why) *why = loaded.why;
  return loaded.complete ? &loaded.functions : nullptr;
}

const TLSLibrary& TLS() { return TheLibrary().functions; }
