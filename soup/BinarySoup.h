#pragma once
// The binary soup form ("ACS$"): compiled soup files, content packages and
// every daemon request and reply body.
//
//   header  u32 magic 0x24534341 | u32 version (1) | u32 0 | u32 body size
//   body    the root's children, each a record:
//           u32 size of the rest | u8 L (name bytes + NUL, 0: no name) |
//           name | u8 type | payload
//
// Reading is lazy: the body is loaded once and the tree is a view of it
// (TDBBinaryFile.h).

#include <cstdint>
#include <functional>

class TStream;
class TDBTagHandle;

inline constexpr uint32_t kBinarySoupMagic = 0x24534341u;  // "ACS$"
inline constexpr uint32_t kBinarySoupVersion = 1;
// A file's header: magic, version, a word, the body's size.
inline constexpr uint32_t kBinarySoupHeaderBytes = 16;
// Deeper nesting than this fails the structure check: a crafted file must
// not be able to run the stack out.
inline constexpr uint32_t kBinarySoupMaxDepth = 256;
// Names of this many bytes or more do not fit the one-byte length; the
// writer leaves such a tag (and its subtree) out and logs a warning.
inline constexpr uint32_t kBinarySoupMaxNameBytes = 254;

// Record type bytes.
enum BinarySoupRecordType : uint8_t {
  kRecordContainer = 0,
  kRecordInt = 1,
  kRecordFloat = 2,
  kRecordString = 3,
  kRecordBinary = 4,
  kRecordNull = 5,
  kRecordAlignedBinary = 12,  // read only: binary starting on a 16-byte boundary
  kRecordKUID = 13,
};

// Aligned payloads start on this boundary of the body.
inline constexpr uint32_t kBinarySoupBodyAlignment = 16;

// The padding before an aligned payload that would start at bodyOffset.
inline uint32_t BinarySoupAlignedPadding(uint64_t bodyOffset) {
  const uint32_t rest = static_cast<uint32_t>(bodyOffset % kBinarySoupBodyAlignment);
  return rest ? kBinarySoupBodyAlignment - rest : 0;
}

// Whether a record whose size field says size, with nameBytes in its length
// byte, fits the left bytes of its run (at least 6): the size must leave room
// for the length byte, the name and the type byte, and stay within the run.
inline bool BinarySoupRecordFits(uint32_t size, uint32_t nameBytes, uint64_t left) {
  return size <= left - 4 && size >= nameBytes + 2;
}

// The largest body a reader takes (2 GiB less one byte).
inline constexpr uint32_t kBinarySoupMaxBodyBytes = 0x7FFFFFFFu;

// The bytes of the body WriteBinarySoup would write, tags it leaves out not
// counted.
uint64_t BinarySoupBodySize(const TDBTagHandle& soup);
// Whether WriteBinarySoup would write every tag of the soup: no name too
// long for the length byte, no container nested too deep.
bool BinarySoupHoldsWhole(const TDBTagHandle& soup);
// Writes the header and the root's children (none for a none handle). The
// stream must be able to move back: sizes are patched in place. False, with
// nothing written and a log line, when the body would pass
// kBinarySoupMaxBodyBytes.
bool WriteBinarySoup(TStream& stream, const TDBTagHandle& soup);

// Payloads of at least this many bytes may be lent rather than written.
inline constexpr uint32_t kBinarySoupLentPayloadBytes = 64 * 1024;
// WriteBinarySoup, except that each payload of kBinarySoupLentPayloadBytes
// or more goes to lend instead of the stream, at its place in the form (the
// stream has received every byte before it): the bytes are the soup's own,
// valid as long as the soup lives unchanged. A large soup is then sent with
// no copy of its data.
// A smaller payload goes to lend too when lendsSmall (when given) says so.
bool WriteBinarySoupLending(TStream& stream, const TDBTagHandle& soup,
                            const std::function<void(const uint8_t* bytes, uint32_t size)>& lend,
                            const std::function<bool(const uint8_t* bytes)>& lendsSmall = nullptr);

// Reads a soup from the stream's position. out receives the root, or none
// when the file holds no usable root (empty, unknown version, truncated or
// broken body: those still return true). False for a wrong magic, an
// impossible body size or an allocation failure.
bool ReadBinarySoupFromStream(TDBTagHandle& out, TStream& stream);
