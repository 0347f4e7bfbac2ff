#define KORVEX_TLS_LOADER
#include "foundation/transports/TLSLibrary.h"

#include <openssl/opensslv.h>

#include <iterator>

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
    // The TLS functions live in the library or in the one it needs;
    // looking them up through it finds both.
#define KORVEX_TLS_NAME(name) #name,
    static const char* const names[] = {KORVEX_TLS_FUNCTIONS(KORVEX_TLS_NAME)};
#undef KORVEX_TLS_NAME
    void* slots[std::size(names)] = {};
    if (!OSSupport::FindSystemLibraryFunctions(kLibraryName, names, slots, std::size(names), &why)) return;
    size_t next = 0;
#define KORVEX_TLS_TAKE(name) functions.name = reinterpret_cast<decltype(functions.name)>(slots[next++]);
    KORVEX_TLS_FUNCTIONS(KORVEX_TLS_TAKE)
#undef KORVEX_TLS_TAKE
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
