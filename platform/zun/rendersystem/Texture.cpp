/*
 * Tracks what a texture was given and asked to do; no pixels are kept. A file texture turns loaded
 * when its file is found by the constructor, Refresh or Load, and of these only Load records an
 * error. Taking a bitmap also makes a texture loaded, whatever its file.
 */
#include "platform/zun/rendersystem/Texture.h"

#include <atomic>

#include "platform/zun/resource/Resource.h"
#include "platform/zun/standard/Bitmap.h"
#include "platform/zun/standard/File.h"

namespace Zun {

namespace {
std::atomic<uint64_t> g_activations{0};
}  // namespace

Texture::Texture(uint32_t id) : m_id(id), m_state(State::kLoaded) {}

Texture::Texture(const PString& name, const FilePath& file) : m_name(name), m_file(file) { Refresh(); }

// A failed texture is looked at again too, so an error ends once the file turns up.
void Texture::Refresh() {
  if (m_state != State::kLoaded && !m_file.IsEmpty() && File::Exists(m_file)) m_state = State::kLoaded;
}

// A duplicate is a texture of its own: it shares no resource.
Texture::Texture(const Texture& other)
    : ReferenceCount(),
      m_id(kNoSharedId),
      m_name(other.m_name),
      m_file(other.m_file),
      m_state(other.m_state),
      m_priority(other.m_priority),
      m_displayFormat(other.m_displayFormat),
      m_width(other.m_width),
      m_height(other.m_height) {
  if (other.m_id != kNoSharedId) m_state = State::kLoaded;
}

Texture::~Texture() { SetResource(nullptr); }

void Texture::Load() {
  if (m_id != kNoSharedId) return;
  Refresh();
  if (m_state != State::kLoaded) m_state = State::kError;
}

void Texture::SetResource(Resource* resource) {
  // The new reference is taken before the old one is released: if both are the same resource,
  // releasing first could drop its last reference.
  if (resource) resource->AddReference();
  if (m_resource) m_resource->ReleaseReference();
  m_resource = resource;
}

Texture* Texture::Duplicate() const { return new Texture(*this); }

void Texture::Activate(int mipLevel) {
  m_mipLevel = mipLevel;
  ++m_activations;
  // fetch_add gives the count before the addition, so the first activation is stamped 1 and 0 is
  // left for a texture never activated.
  m_activationStamp = g_activations.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Texture::TakeBitmap(uint32_t, uint32_t, const Bitmap& bitmap, const DisplayFormat& format) {
  if (format.id == 0 || bitmap.Width() == 0 || bitmap.Height() == 0) return false;
  m_displayFormat = format.id;
  m_width = bitmap.Width();
  m_height = bitmap.Height();
  ++m_bitmapsTaken;
  m_state = State::kLoaded;
  return true;
}

}  // namespace Zun
