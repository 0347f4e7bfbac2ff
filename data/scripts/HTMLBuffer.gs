//
// HTMLBuffer.gs: a text buffer that scripts fill with HTML.
//

include "gs.gs"

class HTMLBuffer isclass GSObject
{
  public native void Clear(void);
  // True until text was escaped into the buffer.
  public native bool IsEmpty(void);
  public native string AsString(void);
  // Appends the text as it is.
  public native void Print(string text);
  // Appends the text with "<", ">" and "&" escaped and line breaks as "<br>".
  public native void Escape(string text);
};

static class HTMLBufferStatic
{
  public native HTMLBuffer Construct(void);
};
