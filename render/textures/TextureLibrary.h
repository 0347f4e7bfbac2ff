#pragma once
// The texture library (NVIDIA Texture Tools) behind one plain entry of a
// module of the program's own, libkorvex_texturelibrary.so beside it, which
// alone links the library. It is opened the first time an image is
// compressed: loading the library and what it needs (the shared C++ runtime
// and a handful of image libraries) cost every start of the program several
// times a small command's own work.

#include <cstdint>
#include <string>

extern "C" {

// One run of the library over one image. The callbacks receive sink.
struct KorvexTextureLibraryJob {
  const uint8_t* pixels;  // width x height pixels of four bytes, rows one after another
  int32_t width, height;
  int32_t format;      // an nvtt::Format
  int32_t mipFilter;   // an nvtt::MipmapFilter
  uint8_t wrap, normalMap, mips, accelerate;
  void* sink;
  // Each level: announced with its size in bytes, then its bytes in parts.
  void (*beginImage)(void* sink, int size, int width, int height, int depth, int face, int mipLevel);
  bool (*writeData)(void* sink, const void* data, int size);
  // The library's error code.
  void (*error)(void* sink, int code);
};

// The module's two entries, by these names.
using KorvexTextureLibraryRunFunction = bool (*)(const KorvexTextureLibraryJob* job);
using KorvexTextureLibraryErrorTextFunction = const char* (*)(int code);
}

namespace Zun {

struct TextureLibrary {
  KorvexTextureLibraryRunFunction run = nullptr;
  KorvexTextureLibraryErrorTextFunction errorText = nullptr;
};

// The opened module, or null (why says what failed; kept from the first
// try, which is not repeated).
const TextureLibrary* LoadTextureLibrary(std::string* why = nullptr);

}  // namespace Zun
