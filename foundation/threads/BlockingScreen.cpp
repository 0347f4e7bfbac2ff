/*
 * Works out where a picture lands on a target and counts shows against hides, with the count
 * moving only while a display is attached. ComputeLayout is static and reads no object state: it
 * picks a size and offset by mode, then copies them into the layout.
 */
#include "foundation/threads/BlockingScreen.h"

#include <algorithm>

namespace {

struct Vector2 {
  float x, y;
};

Vector2 Vector2Scale(Vector2 v, float s) { return {v.x * s, v.y * s}; }
Vector2 Vector2Add(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
Vector2 Vector2Subtract(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }

// The rectangle of `size` centred in `target`.
Vector2 CentredOffset(Vector2 target, Vector2 size) { return Vector2Scale(Vector2Subtract(target, size), 0.5f); }

}  // namespace

BlockingScreen::BlockingScreen() : m_pictureName("BlockingScreen.jpg") {}

BlockingScreen::~BlockingScreen() = default;

BlockingScreen& BlockingScreen::Instance() {
  static BlockingScreen screen;
  return screen;
}

// Drawing needs a display; with none attached the screen stays untouched,
// the display count included.
void BlockingScreen::Show() {
  if (!m_display) return;
  ++m_displayCount;
}

void BlockingScreen::Refresh() {
  if (!m_display) return;
  PumpMessages();
}

void BlockingScreen::Hide() {
  if (!m_display) return;
  --m_displayCount;
}

BlockingScreenLayout BlockingScreen::ComputeLayout(uint32_t mode, float targetWidth, float targetHeight) {
  const Vector2 target{targetWidth, targetHeight};
  const Vector2 design{kDesignWidth, kDesignHeight};
  Vector2 size = target;
  Vector2 offset{0.0f, 0.0f};
  BlockingScreenLayout layout{};
  layout.u1 = layout.v1 = 1.0f;
  switch (mode) {
    case 1:
      size = design;
      // On a target smaller than the design the offset goes negative: 1024 by 600 gives -128 and
      // -84, and the rectangle is not clipped.
      offset = CentredOffset(target, size);
      break;
    case 2:
      // The target's tighter side decides: 1600 by 900 gives 1500 by 900 at x 50, while 1000 by
      // 900 gives 1000 by 600 at y 150.
      if (targetHeight * 1.6666667f <= targetWidth) size = {targetHeight * 1.6666667f, targetHeight};
      else size = {targetWidth, targetWidth * 0.6f};
      offset = CentredOffset(target, size);
      break;
    case 3: {
      // The smaller ratio keeps the whole picture inside: 1920 by 1080 gives min(1.5, 1.40625), so
      // 1800 by 1080 at x 60.
      const float scale = std::min(targetWidth / kDesignWidth, targetHeight / kDesignHeight);
      size = Vector2Scale(design, scale);
      offset = CentredOffset(target, size);
      // Only what falls inside the target is drawn.
      const Vector2 end = Vector2Add(offset, size);
      // An empty target gives a zero size, and the divisions below would then yield no usable
      // number.
      if (size.x > 0.0f && size.y > 0.0f) {
        layout.u0 = (std::max(offset.x, 0.0f) - offset.x) / size.x;
        layout.v0 = (std::max(offset.y, 0.0f) - offset.y) / size.y;
        layout.u1 = (std::min(end.x, targetWidth) - offset.x) / size.x;
        layout.v1 = (std::min(end.y, targetHeight) - offset.y) / size.y;
      }
      break;
    }
    default:
      break;
  }
  layout.x = offset.x;
  layout.y = offset.y;
  layout.width = size.x;
  layout.height = size.y;
  return layout;
}

void BlockingScreen::PumpMessages() {}
