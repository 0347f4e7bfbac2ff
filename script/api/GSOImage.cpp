/*
 * Lets scripts draw into a bitmap through calls that take their arguments from the script stack by
 * position, starting at 1. The drawing calls turn those integers into points and rectangles, use
 * the colours and font set by earlier calls, and leave the pixel work to Zun::Bitmap. Setting a
 * colour or font therefore affects later drawing only. Clear and Resize can replace the whole
 * bitmap, and the drawing calls do nothing until there are pixels. Operations that get as far as
 * the bitmap raise m_changes, so a reader of ChangeCount can tell that the picture may differ.
 */
#include "script/api/GSOImage.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "foundation/files/LogMessage.h"
#include "foundation/fonts/TTFont.h"
#include "foundation/fonts/TTFontCache.h"
#include "foundation/files/TextUtilities.h"
#include "platform/zun/standard/BitmapFile.h"
#include "script/api/GSOSoup.h"
#include "script/api/KorvexNativeRegistry.h"
#include "script/api/ScriptObjectSupport.h"
#include "script/runtime/GSNativeFunction.h"
#include "script/runtime/GSStack.h"
#include "soup/TDBTagHandle.h"

namespace {

using Zun::BitmapPoint;
using Zun::BitmapRect;

// The modes the bitmap's drawing calls are given.
constexpr uint32_t kModeFrame = Zun::Bitmap::kDrawOutline;
constexpr uint32_t kModeFill = Zun::Bitmap::kDrawFilled;
// Lines and the edges of circles and triangles use this mode, while DrawRect frames its box with
// kModeFrame.
constexpr uint32_t kModeEdge = 2;
constexpr uint32_t kModeCopy = 0;
constexpr uint32_t kModeBlendCopy = Zun::Bitmap::kDrawBlend;

bool ReadImageFile(const Zun::FilePath& path, Zun::Bitmap& out) {
  Zun::String error;
  if (Zun::BitmapFile::Load(path, out, error)) return true;
  LogMessage("Image> unable to load '%s': %s", path.c_str(), error.c_str());
  return false;
}

// One reader for the whole process, swapped by SetScriptImageReader. ReadImageFile does its own
// logging, so a replacement has to log its failures itself.
ScriptImageReader g_reader = ReadImageFile;

uint8_t ColourByte(float component) {
  // A component above 1 is full strength: it must not wrap round to a dark
  // value. NaN counts as nothing.
  if (!(component > 0.0f)) return 0;
  if (component >= 1.0f) return 255;
  // Below 1 the sum stays under 256, so the cast cannot overflow. 0.5 gives 127.5 + 0.5 = 128.
  return static_cast<uint8_t>(static_cast<double>(component) * 255.0 + 0.5);
}

// Clamps instead of wrapping: 4000000000, the distance from -2000000000 to 2000000000, becomes
// 2147483647.
int32_t HeldToInt(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

BitmapPoint PointParams(GSRuntime::GSStack& stack, int first) {
  return BitmapPoint{stack.Param(first).I32(), stack.Param(first + 1).I32()};
}

// Reads four parameters as two corners, not as a corner and a size: 10, 20, 30, 50 gives x 10, y
// 20, width 20 and height 30.
BitmapRect RectParams(GSRuntime::GSStack& stack, int first) {
  return ScriptImageRect(stack.Param(first).I32(), stack.Param(first + 1).I32(), stack.Param(first + 2).I32(),
                         stack.Param(first + 3).I32());
}

uint32_t ColourParams(GSRuntime::GSStack& stack) {
  return ScriptImageColour(stack.Param(1).F32(), stack.Param(2).F32(), stack.Param(3).F32(), stack.Param(4).F32());
}

// The cached font of the face and size, with no style; null when none can
// be had.
TTFont* FontOf(const Zun::PString& face, int32_t size) {
  TTFontKey key;
  key.face = face;
  key.height = static_cast<uint32_t>(size);
  return GetOrCreateTTFont(key);
}

}  // namespace

uint32_t ScriptImageColour(float red, float green, float blue, float alpha) {
  return Zun::MakeColour(ColourByte(red), ColourByte(green), ColourByte(blue), ColourByte(alpha));
}

// The differences are taken in 64 bits, as two ints far apart would overflow in 32. Corners given
// in reverse order yield a negative width or height, which is returned unchanged.
BitmapRect ScriptImageRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return BitmapRect{x1, y1, HeldToInt(int64_t{x2} - x1), HeldToInt(int64_t{y2} - y1)};
}

GSOImage::GSOImage(GSRuntime::GSContext* context) { BindToNativeScriptClass(*this, NativeScriptClass::kImage, context); }

GSOImage::GSOImage(GSRuntime::GSContext* context, Zun::Bitmap&& bitmap) : m_bitmap(std::move(bitmap)) {
  BindToNativeScriptClass(*this, NativeScriptClass::kImage, context);
}

Zun::Bitmap GSOImage::NewBitmap(int32_t width, int32_t height, uint32_t colour, const char* method) {
  // Must come before the casts below, which would turn -1 into 4294967295.
  if (width <= 0 || height <= 0) return Zun::Bitmap();
  // Sizes come from scripts: one beyond the bitmap limits gives no image
  // rather than a byte count that overflows.
  Zun::Bitmap bitmap(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (bitmap.IsEmpty()) {
    LogMessage("Image.%s> %d x %d is beyond the largest image", method, width, height);
    return bitmap;
  }
  bitmap.SetFormat(Zun::Bitmap::kFormatAlpha);
  bitmap.Clear(colour);
  return bitmap;
}

// Leaves the image 0 x 0 when NewBitmap refuses the size, since the old bitmap is gone by then.
// The change is counted in that case too.
void GSOImage::ClearTo(int32_t width, int32_t height, const char* method) {
  m_bitmap = Zun::Bitmap();  // the old pixels go before new ones are asked for
  m_bitmap = NewBitmap(width, height, m_fillColour, method);
  ++m_changes;
}

// "$void@Image::Clear(int,int)"
void GSOImage::Clear(GSRuntime::GSStack& stack) { ClearTo(stack.Param(1).I32(), stack.Param(2).I32(), "Clear"); }

// "$void@Image::Resize(int,int,bool)"
void GSOImage::Resize(GSRuntime::GSStack& stack) {
  const int32_t width = stack.Param(1).I32(), height = stack.Param(2).I32();
  const bool scale = stack.Param(3).I32() != 0;
  // Widened to 64 bits so that a negative argument cannot match an unsigned side. An unchanged
  // size returns without touching the pixels or the change count.
  if (static_cast<int64_t>(m_bitmap.Width()) == width && static_cast<int64_t>(m_bitmap.Height()) == height) return;
  if (width <= 0 || height <= 0 || m_bitmap.IsEmpty()) {
    ClearTo(width, height, "Resize");
    return;
  }
  // Unlike in ClearTo, the old bitmap has to live until the copy is done, so both are in memory
  // for a while. The new one starts at colour 0, not at the fill colour.
  Zun::Bitmap resized = NewBitmap(width, height, 0, "Resize");
  const BitmapRect target{0, 0, width, height};
  // Going from 100 x 50 to 200 x 100 with scale maps the source (0, 0, 100, 50) onto the whole
  // target. Without scale both rectangles are (0, 0, 200, 100), so pixels keep their size and
  // their place from the top left.
  resized.Image(m_bitmap, target, scale ? WholeRect() : target, kModeCopy);
  m_bitmap = std::move(resized);
  ++m_changes;
}

// "$int@Image::GetWidth()"
void GSOImage::GetWidth(GSRuntime::GSStack& stack) { stack.PushInt(static_cast<int32_t>(m_bitmap.Width())); }

// "$int@Image::GetHeight()"
void GSOImage::GetHeight(GSRuntime::GSStack& stack) { stack.PushInt(static_cast<int32_t>(m_bitmap.Height())); }

// "$void@Image::SetLineColor(float,float,float,float)"
void GSOImage::SetLineColor(GSRuntime::GSStack& stack) { m_lineColour = ColourParams(stack); }

// "$void@Image::SetFillColor(float,float,float,float)"
void GSOImage::SetFillColor(GSRuntime::GSStack& stack) { m_fillColour = ColourParams(stack); }

// "$void@Image::DrawPoint(int,int)"
void GSOImage::DrawPoint(GSRuntime::GSStack& stack) {
  if (m_bitmap.IsEmpty()) return;
  const BitmapPoint p = PointParams(stack, 1);
  m_bitmap.BlendPixel(p.x, p.y, m_lineColour);
  ++m_changes;
}

// "$void@Image::DrawRect(int,int,int,int)"
void GSOImage::DrawRect(GSRuntime::GSStack& stack) {
  if (m_bitmap.IsEmpty()) return;
  const BitmapRect rect = RectParams(stack, 1);
  // The fill goes first: drawn after the frame, it could cover the line. DrawCircle and
  // DrawTriangle keep the same order.
  m_bitmap.Box(rect, m_fillColour, kModeFill);
  m_bitmap.Box(rect, m_lineColour, kModeFrame);
  ++m_changes;
}

// "$void@Image::DrawLine(int,int,int,int)"
void GSOImage::DrawLine(GSRuntime::GSStack& stack) {
  if (m_bitmap.IsEmpty()) return;
  m_bitmap.Line(PointParams(stack, 1), PointParams(stack, 3), m_lineColour, kModeEdge);
  ++m_changes;
}

// "$void@Image::DrawCircle(int,int,int)"
void GSOImage::DrawCircle(GSRuntime::GSStack& stack) {
  if (m_bitmap.IsEmpty()) return;
  const BitmapPoint centre = PointParams(stack, 1);
  const int32_t radius = stack.Param(3).I32();
  m_bitmap.Circle(centre, radius, m_fillColour, kModeFill);
  m_bitmap.Circle(centre, radius, m_lineColour, kModeEdge);
  ++m_changes;
}

// "$void@Image::DrawTriangle(int,int,int,int,int,int)"
void GSOImage::DrawTriangle(GSRuntime::GSStack& stack) {
  if (m_bitmap.IsEmpty()) return;
  const BitmapPoint a = PointParams(stack, 1), b = PointParams(stack, 3), c = PointParams(stack, 5);
  m_bitmap.Triangle(a, b, c, m_fillColour, kModeFill);
  m_bitmap.Triangle(a, b, c, m_lineColour, kModeEdge);
  ++m_changes;
}

void GSOImage::CopyFrom(const GSOImage& source, const BitmapRect& to, const BitmapRect& from) {
  if (m_bitmap.IsEmpty() || source.m_bitmap.IsEmpty()) return;
  if (&source == this && (to.width != from.width || to.height != from.height)) return;
  m_bitmap.Image(source.m_bitmap, BitmapPoint{to.x, to.y}, from, kModeBlendCopy);
  ++m_changes;
}

// "$void@Image::DrawImage(int,int,Image)"
void GSOImage::DrawImageAt(GSRuntime::GSStack& stack) {
  GSOImage* source = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 3, source, false)) return;
  const BitmapPoint at = PointParams(stack, 1);
  const BitmapRect whole = source->WholeRect();
  CopyFrom(*source, BitmapRect{at.x, at.y, whole.width, whole.height}, whole);
}

// "$void@Image::DrawImage(int,int,int,int,Image)"
void GSOImage::DrawImageInto(GSRuntime::GSStack& stack) {
  GSOImage* source = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 5, source, false)) return;
  // The target rectangle does not scale the copy: a 64 x 64 source drawn into (10, 10) to (42, 42)
  // is still copied as 64 x 64 pixels from (10, 10). If the source is this same image, 32 against
  // 64 makes CopyFrom draw nothing.
  CopyFrom(*source, RectParams(stack, 1), source->WholeRect());
}

// "$void@Image::DrawImage(int,int,int,int,Image,int,int,int,int)"
void GSOImage::DrawImagePart(GSRuntime::GSStack& stack) {
  GSOImage* source = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 5, source, false)) return;
  // Parameters 6 to 9 are the corners of the part to take, so 16, 0, 48, 32 picks 32 x 32 pixels
  // starting at x 16.
  CopyFrom(*source, RectParams(stack, 1), RectParams(stack, 6));
}

// "$void@Image::SetTextFont(string,int)"
void GSOImage::SetTextFont(GSRuntime::GSStack& stack) {
  Zun::PString face;
  if (!GSRuntime::GetNativeParamPString(stack, 1, face, false)) return;
  // Lower case makes "Swiss" and "swiss" ask the font cache for the same face. The font itself is
  // looked up later, when text is measured or drawn, so an unknown face shows no error here.
  m_fontFace = face.ToLower();
  m_fontSize = stack.Param(2).I32();
}

// "$int@Image::MeasureTextWidth(string)"
void GSOImage::MeasureTextWidth(GSRuntime::GSStack& stack) {
  std::string text;
  if (!GSRuntime::GetNativeParamString(stack, 1, text, false)) return;
  TTFont* font = FontOf(m_fontFace, m_fontSize);
  stack.PushInt(font ? font->MeasureText(text.c_str()) : 0);
}

// "$void@Image::DrawText(int,int,string)"
void GSOImage::DrawText(GSRuntime::GSStack& stack) {
  std::string text;
  if (!GSRuntime::GetNativeParamString(stack, 3, text, false)) return;
  if (m_bitmap.IsEmpty()) return;
  TTFont* font = FontOf(m_fontFace, m_fontSize);
  if (!font) return;
  // The pen only moves right along one line; kept wide so a long text that
  // starts near the edge of the int range cannot overflow it.
  int64_t penX = stack.Param(1).I32();
  const int32_t y = stack.Param(2).I32();
  for (const char* p = text.c_str(); *p;) {
    uint32_t length = 0;
    const uint32_t character = DecodeUTF8Character(p, &length);
    // At least one byte is consumed even if the decoder reports a length of 0; otherwise the loop
    // would never end.
    p += std::max<uint32_t>(length, 1);
    TTGlyphLayout glyph;
    if (!font->LayoutCharacter(character, glyph)) continue;
    // The leading space moves the pen before the glyph is drawn, the rest after it. From 10, with
    // leading 1, advance 7 and trailing 2, the glyph goes to x 11 and the next one starts from 20.
    penX += glyph.leading;
    font->CopyGlyphToBitmap(m_bitmap, glyph, HeldToInt(penX), y, m_lineColour);
    penX += int64_t{glyph.advance} + glyph.trailing;
  }
  font->ReleaseDeviceContext();
  ++m_changes;
}

// "$Soup@Image::ExportImage()"
void GSOImage::ExportImage(GSRuntime::GSStack& stack) {
  TDBTagHandle empty;
  empty.EnsureContainer();
  PushScriptObject(stack, NewScriptSoup(ScriptContext(), empty, false));
}

// "$void@Image::ImportImage(Soup)"
void GSOImage::ImportImage(GSRuntime::GSStack& stack) {
  GSOSoup* soup = nullptr;
  if (!GSRuntime::GetNativeParamObject(stack, 1, soup, false)) return;
  ++m_changes;
}

// Returns the reader that was in place, so that a caller can put it back afterwards.
ScriptImageReader SetScriptImageReader(ScriptImageReader reader) { return std::exchange(g_reader, reader); }

GSOImage* LoadScriptImage(GSRuntime::GSContext* context, const Zun::FilePath& path) {
  Zun::Bitmap bitmap;
  if (!g_reader(path, bitmap)) return nullptr;
  return KeepIfBound(new GSOImage(context, std::move(bitmap)));
}

void AddImageNatives() {
  using Node = GSRuntime::GSCPPNativeFunction<GSOImage>;
  const char* const kClass = "Image";
  BindApiNative<Node>(kClass, "$void@Image::Clear(int,int)", &GSOImage::Clear);
  BindApiNative<Node>(kClass, "$void@Image::Resize(int,int,bool)", &GSOImage::Resize);
  BindApiNative<Node>(kClass, "$int@Image::GetWidth()", &GSOImage::GetWidth);
  BindApiNative<Node>(kClass, "$int@Image::GetHeight()", &GSOImage::GetHeight);
  BindApiNative<Node>(kClass, "$void@Image::SetLineColor(float,float,float,float)", &GSOImage::SetLineColor);
  BindApiNative<Node>(kClass, "$void@Image::SetFillColor(float,float,float,float)", &GSOImage::SetFillColor);
  BindApiNative<Node>(kClass, "$void@Image::DrawPoint(int,int)", &GSOImage::DrawPoint);
  BindApiNative<Node>(kClass, "$void@Image::DrawRect(int,int,int,int)", &GSOImage::DrawRect);
  BindApiNative<Node>(kClass, "$void@Image::DrawLine(int,int,int,int)", &GSOImage::DrawLine);
  BindApiNative<Node>(kClass, "$void@Image::DrawCircle(int,int,int)", &GSOImage::DrawCircle);
  BindApiNative<Node>(kClass, "$void@Image::DrawTriangle(int,int,int,int,int,int)", &GSOImage::DrawTriangle);
  // The three DrawImage forms share a name and differ in their parameter lists. Each list must
  // match the positions its method reads: the source image is parameter 3 here and parameter 5 in
  // the two longer forms.
  BindApiNative<Node>(kClass, "$void@Image::DrawImage(int,int,Image)", &GSOImage::DrawImageAt);
  BindApiNative<Node>(kClass, "$void@Image::DrawImage(int,int,int,int,Image)", &GSOImage::DrawImageInto);
  BindApiNative<Node>(kClass, "$void@Image::DrawImage(int,int,int,int,Image,int,int,int,int)",
                      &GSOImage::DrawImagePart);
  BindApiNative<Node>(kClass, "$void@Image::SetTextFont(string,int)", &GSOImage::SetTextFont);
  BindApiNative<Node>(kClass, "$int@Image::MeasureTextWidth(string)", &GSOImage::MeasureTextWidth);
  BindApiNative<Node>(kClass, "$void@Image::DrawText(int,int,string)", &GSOImage::DrawText);
  BindApiNative<Node>(kClass, "$Soup@Image::ExportImage()", &GSOImage::ExportImage);
  BindApiNative<Node>(kClass, "$void@Image::ImportImage(Soup)", &GSOImage::ImportImage);
}
