#include "script/api/GSOImage.h"

#include <utility>

#include "foundation/LogMessage.h"
#include "platform/zun/standard/BitmapFile.h"
#include "script/api/ScriptObjectSupport.h"

namespace {

bool ReadImageFile(const Zun::FilePath& path, Zun::Bitmap& out) {
  Zun::String error;
  if (Zun::BitmapFile::Load(path, out, error)) return true;
  LogMessage("Image> unable to load '%s': %s", path.c_str(), error.c_str());
  return false;
}

ScriptImageReader g_reader = ReadImageFile;

}  // namespace

GSOImage::GSOImage(GSRuntime::GSContext* context) { BindToNativeScriptClass(*this, NativeScriptClass::kImage, context); }

GSOImage::GSOImage(GSRuntime::GSContext* context, Zun::Bitmap&& bitmap) : m_bitmap(std::move(bitmap)) {
  BindToNativeScriptClass(*this, NativeScriptClass::kImage, context);
}

ScriptImageReader SetScriptImageReader(ScriptImageReader reader) { return std::exchange(g_reader, reader); }

GSOImage* LoadScriptImage(GSRuntime::GSContext* context, const Zun::FilePath& path) {
  Zun::Bitmap bitmap;
  if (!g_reader(path, bitmap)) return nullptr;
  return KeepIfBound(new GSOImage(context, std::move(bitmap)));
}
