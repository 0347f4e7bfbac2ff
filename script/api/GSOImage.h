#pragma once
// The script class "Image": a 32-bit bitmap that scripts clear, resize and
// draw into (points, lines, boxes, circles, triangles, copies of images and
// text in a TrueType face). The bitmap does the pixel work; this class
// decides which drawing operation runs, with which colour, geometry and
// mode, and in which order. An image without pixels is 0 x 0 and drawing
// on it does nothing.

#include <cstdint>

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "script/runtime/GSObject.h"

namespace GSRuntime {
class GSStack;
}

class GSOImage final : public GSRuntime::GSObject {
 public:
  // An empty image bound to "Image" in the context.
  explicit GSOImage(GSRuntime::GSContext* context);
  GSOImage(GSRuntime::GSContext* context, Zun::Bitmap&& bitmap);

  const Zun::Bitmap& Bitmap() const { return m_bitmap; }
  uint32_t LineColour() const { return m_lineColour; }
  uint32_t FillColour() const { return m_fillColour; }
  // Counts every change to the pixels (and Clear, Resize, ImportImage).
  uint32_t ChangeCount() const { return m_changes; }

  void Clear(GSRuntime::GSStack& stack);
  void Resize(GSRuntime::GSStack& stack);
  void GetWidth(GSRuntime::GSStack& stack);
  void GetHeight(GSRuntime::GSStack& stack);
  void SetLineColor(GSRuntime::GSStack& stack);
  void SetFillColor(GSRuntime::GSStack& stack);
  void DrawPoint(GSRuntime::GSStack& stack);
  void DrawRect(GSRuntime::GSStack& stack);
  void DrawLine(GSRuntime::GSStack& stack);
  void DrawCircle(GSRuntime::GSStack& stack);
  void DrawTriangle(GSRuntime::GSStack& stack);
  void DrawImageAt(GSRuntime::GSStack& stack);
  void DrawImageInto(GSRuntime::GSStack& stack);
  void DrawImagePart(GSRuntime::GSStack& stack);
  void SetTextFont(GSRuntime::GSStack& stack);
  void MeasureTextWidth(GSRuntime::GSStack& stack);
  void DrawText(GSRuntime::GSStack& stack);
  void ExportImage(GSRuntime::GSStack& stack);
  void ImportImage(GSRuntime::GSStack& stack);

 private:
  // A new bitmap of the size cleared to colour, or none when either side is
  // not positive or the size is beyond what a bitmap may hold.
  static Zun::Bitmap NewBitmap(int32_t width, int32_t height, uint32_t colour, const char* method);
  void ClearTo(int32_t width, int32_t height, const char* method);
  // Draws the part `from` of source over this image at the top-left of
  // `to`, unscaled; the size of `to` only matters for a copy within one
  // image, which must keep the size.
  void CopyFrom(const GSOImage& source, const Zun::BitmapRect& to, const Zun::BitmapRect& from);
  Zun::BitmapRect WholeRect() const {
    return Zun::BitmapRect{0, 0, static_cast<int32_t>(m_bitmap.Width()), static_cast<int32_t>(m_bitmap.Height())};
  }

  Zun::Bitmap m_bitmap;
  uint32_t m_lineColour = 0xFFFFFFFF;
  uint32_t m_fillColour = 0;
  Zun::PString m_fontFace{"swiss"};
  int32_t m_fontSize = 12;
  uint32_t m_changes = 0;
};

// The packed colour (blue, green, red, alpha bytes) of components in 0 to 1;
// each gives trunc(c * 255 + 0.5), less than 0 gives 0 and more than 1 gives
// 255.
uint32_t ScriptImageColour(float red, float green, float blue, float alpha);

// The engine rectangle of the corners (x1, y1) and (x2, y2): width x2 - x1,
// height y2 - y1, held to what an int holds.
Zun::BitmapRect ScriptImageRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// How an image file becomes a bitmap; tests may put another reader in.
using ScriptImageReader = bool (*)(const Zun::FilePath& path, Zun::Bitmap& out);
ScriptImageReader SetScriptImageReader(ScriptImageReader reader);

// A new Image of the file with its first reference for the caller; null
// when the file cannot be read (logged) or no object could be bound.
GSOImage* LoadScriptImage(GSRuntime::GSContext* context, const Zun::FilePath& path);

void AddImageNatives();
