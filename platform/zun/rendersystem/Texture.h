#pragma once
// The engine's counted display texture (Zun::Texture). Two kinds exist: the
// stock textures of the shared collection, known by a small id and loaded
// from the start, and textures read from a content file, known by their
// name, which are loaded once their file is there. Nothing is drawn: a
// texture keeps its state, what it was given and what was asked of it, so
// a test can read it.
//
// Load states: not loaded (the file is not there yet), loaded, or failed
// (asked to load and the file was not there). A texture may belong to a
// resource of its own, which answers for it while it is not loaded.

#include <cstdint>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/ReferenceCount.h"

namespace Zun {

class Bitmap;
class Resource;

// The format a display keeps a texture's pixels in (Zun::DisplayFormat).
struct DisplayFormat {
  uint32_t id = 0;
  void Set(uint32_t formatId) { id = formatId; }
};

class Texture : public ReferenceCount {
 public:
  // The id of a texture that is not one of the shared collection's.
  static constexpr uint32_t kNoSharedId = 0xFFFFFFFFu;

  // A stock texture: loaded, named by nothing.
  explicit Texture(uint32_t id);
  // A texture read from file: loaded when the file is there now.
  Texture(const PString& name, const FilePath& file);

  uint32_t GetId() const { return m_id; }
  const PString& GetName() const { return m_name; }
  const FilePath& GetFileName() const { return m_file; }

  bool IsLoaded() const { return m_state == State::kLoaded; }
  // True once a load was asked for and could not be done.
  bool HasError() const { return m_state == State::kError; }
  // Reads the texture's file: loaded when it is there, failed otherwise. A
  // loaded texture and a stock texture stay as they are.
  void Load();
  // Loaded when the file has arrived by now; otherwise nothing changes.
  void Refresh();
  // The resource the texture belongs to (null when none); holds one
  // reference.
  Resource* GetResource() const { return m_resource; }
  void SetResource(Resource* resource);

  // A new texture (one reference) of the same name, file, state, priority
  // and pixels, belonging to nobody: changes to it leave this one alone.
  Texture* Duplicate() const;

  // How much its holders want it kept while memory is short.
  void SetResourcePriority(float priority) { m_priority = priority; }
  float GetResourcePriority() const { return m_priority; }
  // Activation for the mip level culling asks for; each activation takes
  // the next number of one program-wide sequence, so the order in which
  // textures were activated can be read back.
  void Activate(int mipLevel);
  int GetActivatedMipLevel() const { return m_mipLevel; }
  uint32_t ActivationCount() const { return m_activations; }
  uint64_t GetActivationStamp() const { return m_activationStamp; }

  // Takes a bitmap's pixels in a display format with the two arguments of
  // the call (the level and the face the pixels are for); the texture is
  // then loaded. False, nothing taken, for an empty bitmap or format 0.
  bool TakeBitmap(uint32_t level, uint32_t face, const Bitmap& bitmap, const DisplayFormat& format);
  uint32_t GetDisplayFormat() const { return m_displayFormat; }
  uint32_t GetWidth() const { return m_width; }
  uint32_t GetHeight() const { return m_height; }
  uint32_t BitmapsTaken() const { return m_bitmapsTaken; }

  // How much the texture is still wanted, 0.0 when its holder lets it go.
  void SetUsage(float usage) { m_usage = usage; }
  float GetUsage() const { return m_usage; }

 protected:
  ~Texture() override;

 private:
  enum class State : uint8_t { kNotLoaded, kLoaded, kError };

  Texture(const Texture& other);

  uint32_t m_id = kNoSharedId;
  PString m_name;
  FilePath m_file;
  State m_state = State::kNotLoaded;
  Resource* m_resource = nullptr;
  float m_priority = 0.0f;
  int m_mipLevel = 0;
  uint32_t m_activations = 0;
  uint64_t m_activationStamp = 0;
  uint32_t m_displayFormat = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  uint32_t m_bitmapsTaken = 0;
  float m_usage = 1.0f;
};

}  // namespace Zun
