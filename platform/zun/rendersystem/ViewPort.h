#pragma once
// A target a view draws into (Zun::ViewPort). Nothing is drawn on this
// system; a view port only knows its display.

namespace Zun {

class Display;

class ViewPort {
 public:
  explicit ViewPort(Display* display = nullptr) : m_display(display) {}
  Display* GetDisplay() const { return m_display; }

 private:
  Display* m_display;
};

}  // namespace Zun
