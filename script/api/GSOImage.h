#pragma once
// The script class "Image": a 32-bit bitmap that scripts draw into. Only
// what the asset and constructor natives need is here: an empty image, and
// an image read from a file.

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/FilePath.h"
#include "script/runtime/GSObject.h"

class GSOImage final : public GSRuntime::GSObject {
 public:
  // An empty image bound to "Image" in the context.
  explicit GSOImage(GSRuntime::GSContext* context);
  GSOImage(GSRuntime::GSContext* context, Zun::Bitmap&& bitmap);

  const Zun::Bitmap& Bitmap() const { return m_bitmap; }

 private:
  Zun::Bitmap m_bitmap;
};

// How an image file becomes a bitmap; tests may put another reader in.
using ScriptImageReader = bool (*)(const Zun::FilePath& path, Zun::Bitmap& out);
ScriptImageReader SetScriptImageReader(ScriptImageReader reader);

// A new Image of the file with its first reference for the caller; null
// when the file cannot be read (logged) or no object could be bound.
GSOImage* LoadScriptImage(GSRuntime::GSContext* context, const Zun::FilePath& path);
