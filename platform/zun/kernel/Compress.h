#pragma once
// Block compression plug-ins (Zun::Compress) and the registry that makes them
// by name. A plug-in codes one whole block at a time from bytes in memory; the
// caller gives the room for the result. Instances are reference-counted:
// Create hands out the first reference and the last Release deletes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/zun/standard/ProtectedLong.h"

namespace Zun {

class Compress {
 public:
  using Factory = Compress* (*)();

  // Adds or replaces the factory for a plug-in name (names compare exactly).
  // False for a null or empty name or a null factory.
  static bool Register(const char* name, Factory factory);
  // A new instance of the named plug-in holding one reference; null when no
  // plug-in of that name is registered.
  static Compress* Create(const char* name);
  // Forgets every registration (tests).
  static void ResetRegistry();

  Compress(const Compress&) = delete;
  Compress& operator=(const Compress&) = delete;

  void AddReference() { m_references.Increment(); }
  void Release();
  int32_t References() const { return m_references.Get(); }

  // Codes size bytes at the given level into at most capacity bytes of dest.
  // Returns the bytes written, 0 when the result does not fit.
  size_t CompressBlock(void* dest, size_t capacity, const void* src, size_t size, int level);
  // Decodes a whole block into at most capacity bytes of dest. Returns the
  // bytes produced, 0 when the block is damaged or its result does not fit
  // (an empty block also gives 0).
  size_t DecompressBlock(void* dest, size_t capacity, const void* src, size_t size);

  // The plug-in's work. CompressData and DecompressData set written or
  // produced to the bytes placed in dest and fail when the block cannot be
  // coded into dest or decoded whole; what was written on failure is
  // unspecified. The growable form replaces dest's contents and fails rather
  // than produce more than limit bytes.
  virtual bool CompressData(std::span<uint8_t> dest, std::span<const uint8_t> src, int level,
                            size_t& written) = 0;
  virtual bool DecompressData(std::span<uint8_t> dest, std::span<const uint8_t> src,
                              size_t& produced) = 0;
  virtual bool DecompressData(std::vector<uint8_t>& dest, std::span<const uint8_t> src,
                              size_t limit) = 0;
  // Takes decoded bytes in order, a piece at a time; false stops decoding.
  class Sink {
   public:
    virtual bool Put(const uint8_t* data, size_t size) = 0;

   protected:
    ~Sink() = default;
  };
  // Decodes a whole block into dest, failing rather than produce more than
  // limit bytes; produced counts the bytes dest took. What dest took before a
  // failure stays there. This form decodes into memory and hands the result
  // over whole; a plug-in that can keep its memory bounded replaces it.
  virtual bool DecompressData(Sink& dest, std::span<const uint8_t> src, size_t limit, size_t& produced);
  // Frees every work table the instance keeps.
  virtual void Reset() = 0;

 protected:
  Compress() = default;
  virtual ~Compress() = default;

 private:
  ProtectedLong m_references{1};
};

}  // namespace Zun
