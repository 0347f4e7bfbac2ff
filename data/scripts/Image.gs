//
// Image.gs: a picture that scripts draw into.
//

include "Soup.gs"

class Image isclass GSObject
{
  public native void Clear(int width, int height);
  public native void Resize(int width, int height, bool filter);
  public native int GetWidth(void);
  public native int GetHeight(void);
  public native void SetLineColor(float r, float g, float b, float a);
  public native void SetFillColor(float r, float g, float b, float a);
  public native void DrawPoint(int x, int y);
  // A rectangle is given by two corners: (x1, y1) inside it, (x2, y2) just
  // past it, so it is x2 - x1 wide and y2 - y1 high.
  public native void DrawRect(int x1, int y1, int x2, int y2);
  public native void DrawLine(int x1, int y1, int x2, int y2);
  public native void DrawCircle(int x, int y, int radius);
  public native void DrawTriangle(int x1, int y1, int x2, int y2, int x3, int y3);
  public native void DrawImage(int x, int y, Image source);
  public native void DrawImage(int x1, int y1, int x2, int y2, Image source);
  public native void DrawImage(int x1, int y1, int x2, int y2, Image source, int sx1, int sy1, int sx2, int sy2);
  public native void SetTextFont(string fontName, int fontSize);
  public native int MeasureTextWidth(string text);
  public native void DrawText(int x, int y, string text);
  public native Soup ExportImage(void);
  public native void ImportImage(Soup data);
};
