/*
 * Gathers the bytes of each announced mip level into one bitmap: beginImage allocates it,
 * writeData appends to it and Flush passes a complete one to the list. Nothing follows the last
 * level to flush it, so the caller must call Flush once more at the end.
 */
#include "render/textures/TextureCompressHandlers.h"

#include <cstring>

#include "render/textures/TextureLibrary.h"

namespace Zun {

void OurOutputHandler::beginImage(int size, int width, int height, int, int, int) {
  Flush();
  if (size < 0 || width <= 0 || height <= 0) return;
  auto bitmap = std::make_unique<Bitmap>();
  if (!bitmap->InitData(static_cast<uint32_t>(width), static_cast<uint32_t>(height), Bitmap::kFormatBlocks,
                        static_cast<size_t>(size)))
    return;
  m_current = std::move(bitmap);
  m_expected = size;
  m_written = 0;
}

bool OurOutputHandler::writeData(const void* data, int size) {
  // Comparing with the room left avoids a sum that could overflow: with 100 expected and 90
  // written, 11 more are refused.
  if (!m_current || size < 0 || size > m_expected - m_written) return false;
  std::memcpy(m_current->Data() + m_written, data, static_cast<size_t>(size));
  m_written += size;
  return true;
}

void OurOutputHandler::Flush() {
  if (m_current && m_written == m_expected) m_list.Append(std::move(m_current));
  m_current.reset();
  m_expected = m_written = 0;
}

void OurErrorHandler::error(nvtt::Error e) {
  if (!m_text) return;
  const TextureLibrary* library = LoadTextureLibrary();
  *m_text = library ? library->errorText(static_cast<int>(e)) : "the texture library failed";
}

}  // namespace Zun
