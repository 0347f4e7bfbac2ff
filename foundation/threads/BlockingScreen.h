#pragma once
// The full-screen picture the main thread shows while it is blocked in a
// long wait for the program-wide lock, with a pump of the thread's window
// messages. It draws only through an attached display; this tool attaches
// none, so Show, Refresh and Hide change nothing here.

#include <cstdint>

#include "platform/zun/standard/PString.h"

class DisplayInterface;

// Where the picture goes on a target: a rectangle in target pixels and the
// part of the picture (texture coordinates 0..1) that is visible.
struct BlockingScreenLayout {
  float x, y, width, height;
  float u0, v0, u1, v1;
};

class BlockingScreen {
 public:
  static constexpr float kDesignWidth = 1280.0f;
  static constexpr float kDesignHeight = 768.0f;

  // Layout modes: 1 design size centred, 2 largest 5:3 centred, 3 design
  // size scaled to fit and centred; anything else stretches to the target.
  static constexpr uint32_t kDefaultLayoutMode = 3;

  // The one screen, made on first use.
  static BlockingScreen& Instance();
  virtual ~BlockingScreen();
  BlockingScreen(const BlockingScreen&) = delete;
  BlockingScreen& operator=(const BlockingScreen&) = delete;

  void Show();
  void Refresh();
  void Hide();

  int32_t DisplayCount() const { return m_displayCount; }
  uint32_t LayoutMode() const { return m_layoutMode; }
  const Zun::PString& PictureName() const { return m_pictureName; }
  const char* PictureFolder() const { return "data"; }

  static BlockingScreenLayout ComputeLayout(uint32_t mode, float targetWidth, float targetHeight);
  // Throws away pending keyboard and mouse input and dispatches the rest.
  // There are no window messages without a window, so nothing happens here.
  static void PumpMessages();

 private:
  BlockingScreen();

  DisplayInterface* m_display = nullptr;
  Zun::PString m_pictureName;
  uint32_t m_layoutMode = kDefaultLayoutMode;
  int32_t m_displayCount = 0;
};
