#pragma once
// The two callbacks the texture library reports through while it compresses
// one image: the output handler turns each level into a bitmap of exactly the
// announced size and hands it to the list, the error handler keeps the
// library's error text for the one conversion it belongs to.

#include <nvtt/nvtt.h>  // the error codes alone: the library is opened when first used

#include <memory>

#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/String.h"
#include "render/textures/TextureCompress.h"

namespace Zun {

class OurOutputHandler {
 public:
  explicit OurOutputHandler(TextureCompress& list) : m_list(list) {}

  // Hands over the level before; a level of a bad size is not begun.
  void beginImage(int size, int width, int height, int depth, int face, int miplevel);
  // False when the bytes would run past the announced size (nothing copied).
  bool writeData(const void* data, int size);
  // Hands the current level to the list when all its bytes arrived; a level
  // that did not receive them is dropped.
  void Flush();

 private:
  TextureCompress& m_list;
  std::unique_ptr<Bitmap> m_current;
  int m_expected = 0;
  int m_written = 0;
};

class OurErrorHandler {
 public:
  // text (may be null) is cleared now and receives the library's error text.
  explicit OurErrorHandler(String* text) : m_text(text) {
    if (m_text) m_text->Clear();
  }
  void error(nvtt::Error e);

 private:
  String* m_text;
};

}  // namespace Zun
