#pragma once
// A target a view draws into (Zun::ViewPort). Nothing is drawn on this
// system; a view port knows its display and the camera it is seen from.

namespace Zun {

class Camera;
class Display;

class ViewPort {
 public:
  explicit ViewPort(Display* display = nullptr) : m_display(display) {}
  Display* GetDisplay() const { return m_display; }
  // Null until set; the caller keeps the camera alive.
  const Camera* GetCamera() const { return m_camera; }
  void SetCamera(const Camera* camera) { m_camera = camera; }

 private:
  Display* m_display;
  const Camera* m_camera = nullptr;
};

}  // namespace Zun
