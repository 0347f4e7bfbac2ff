#pragma once
// The daemon's side of the wire: handshake, request frames, 'repl' and
// 'note' frames, and the message list of a results-log note. Every value is
// little-endian with its exact width; frames are built whole in memory and
// written with one send loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <string>
#include <vector>

#include "foundation/containers/KUID.h"

namespace Kad {

constexpr uint32_t kClientMagic = 0x4B414443u;  // "CDAK" on the wire
constexpr uint32_t kDaemonMagic = 0x4B414444u;  // "DDAK" on the wire
// Sent instead of kDaemonMagic to a client beyond the connection limit.
constexpr uint32_t kDaemonFullMagic = 0x4B414446u;  // "FDAK" on the wire
constexpr uint32_t kProtocolWord = 340;
constexpr uint32_t kBuildWord = 45607;
constexpr uint32_t kReplyTag = 0x7265706Cu;  // bytes "lper"
constexpr uint32_t kNoteTag = 0x6E6F7465u;   // bytes "eton"
constexpr uint32_t kGoodbye = 1;             // a lone opcode word: orderly disconnect
constexpr uint32_t kHandshakeHeaderSize = 20;
constexpr uint32_t kMaxHandshakePath = 4096;
constexpr uint32_t kMaxPayload = 16u << 20;
// The command host's answers carry a validation's findings, which may be
// very many: the connection registered as the host may send frames this
// large (the host cuts its findings to fit).
constexpr uint32_t kMaxHostPayload = 128u << 20;

enum NoteKind : uint32_t {
  kNoteValue = 0,
  kNoteHostCommand = 1,
  kNoteCallbackQuery = 2,
  kNoteMessages = 3,
  kNoteTransfer = 4,
};

enum MessageType : uint32_t { kMessageNote = 1, kMessageWarning = 2, kMessageError = 3, kMessageSuccess = 4 };

// The fixed part of the client's handshake.
struct HandshakeHeader {
  uint32_t magic = 0;
  uint32_t protocol = 0;
  uint32_t build = 0;
  uint32_t option = 0;
  uint32_t pathLength = 0;
  bool MagicOk() const { return magic == kClientMagic; }
  bool PathLengthOk() const { return pathLength <= kMaxHandshakePath; }
};
HandshakeHeader ParseHandshakeHeader(const uint8_t (&bytes)[kHandshakeHeaderSize]);
// "KADD" and the two words the client stores.
std::vector<uint8_t> BuildHandshakeAnswer();
// The same twelve bytes under kDaemonFullMagic: the client reads it where
// it waits for the answer, and the connection ends after it.
std::vector<uint8_t> BuildFullRefusal();

// One request as it came off the wire.
struct RequestFrame {
  uint32_t op = 0;
  uint32_t txid = 0;
  uint32_t length = 0;  // as the header declared it
  std::vector<uint8_t> payload;
};

enum class FrameTake {
  kRequest,   // out holds a request
  kGoodbye,   // the client's closing word
  kNeedMore,  // the bytes hold only part of a frame
  kTooLarge,  // a length over kMaxPayload: the connection must end
};

// The frame at the front of the size bytes read so far; used: how many of
// them it took (kRequest, kGoodbye). The caller keeps only the bytes that
// really arrived, so a header that claims much and sends little costs
// little.
FrameTake TakeRequestFrame(const uint8_t* bytes, size_t size, RequestFrame& out, size_t& used,
                           uint32_t maxPayload = kMaxPayload);

// One entry of a message list; a KUID attaches the "AssetID" property.
struct Message {
  uint32_t type = kMessageNote;
  std::string text;
  bool hasAsset = false;
  KUID asset;
};

// A message of the type, attached to asset when one is given.
Message MakeMessage(uint32_t type, const std::string& text, const KUID* asset = nullptr);

// Bytes on their way to a peer: owned, lent by an object that keep holds
// alive until they are written (an asset's archive goes out from the soup
// that holds its files, not from a copy), or a run of an open file, read
// only as the peer takes it (so an archive's files cost no memory however
// long its client leaves them unread).
struct OutPiece {
  std::vector<uint8_t> owned;
  const uint8_t* lent = nullptr;
  size_t lentSize = 0;
  std::shared_ptr<const void> keep;
  std::shared_ptr<const int> file;  // the descriptor
  uint64_t fileOffset = 0;

  static OutPiece Own(std::vector<uint8_t> bytes) {
    OutPiece piece;
    piece.owned = std::move(bytes);
    return piece;
  }
  static OutPiece Lend(const uint8_t* bytes, size_t size, std::shared_ptr<const void> keep) {
    OutPiece piece;
    piece.lent = bytes;
    piece.lentSize = size;
    piece.keep = std::move(keep);
    return piece;
  }
  // size bytes of the file from offset (lentSize holds the size).
  static OutPiece FromFile(std::shared_ptr<const int> file, uint64_t offset, size_t size) {
    OutPiece piece;
    piece.file = std::move(file);
    piece.fileOffset = offset;
    piece.lentSize = size;
    return piece;
  }
  bool InFile() const { return file != nullptr; }
  // Null for a run of a file: its bytes are read with ReadFilePiece.
  const uint8_t* Data() const { return lent ? lent : InFile() ? nullptr : owned.data(); }
  size_t Size() const { return lent || InFile() ? lentSize : owned.size(); }
};

// Reads up to size bytes of a file piece from its byte at; the count read,
// short of what was asked only when the file has become shorter (0) or
// cannot be read (-1, errno set).
ssize_t ReadFilePiece(const OutPiece& piece, size_t at, uint8_t* to, size_t size);

// tag | word | u32 length | payload.
std::vector<uint8_t> BuildFrame(uint32_t tag, uint32_t word, const std::vector<uint8_t>& payload);
// status 0 | count | entries; the results-log form shared with host answers.
void AppendMessageList(std::vector<uint8_t>& out, const std::vector<Message>& messages);
// The payload of a kind-3 note: txid, then the message list.
std::vector<uint8_t> BuildMessagesNotePayload(uint32_t txid, const std::vector<Message>& messages);

// Little-endian appenders for replies.
void PutU8(std::vector<uint8_t>& out, uint8_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutU64(std::vector<uint8_t>& out, uint64_t v);
void PutF32(std::vector<uint8_t>& out, float v);
void PutBool(std::vector<uint8_t>& out, bool v);
void PutKUID(std::vector<uint8_t>& out, const KUID& kuid);
// u32 byte count + bytes; over 65,535 bytes an empty string, as the
// client's streams write it.
void PutString(std::vector<uint8_t>& out, const std::string& text);
// u32 length + 1, the bytes and a zero byte.
void PutPString(std::vector<uint8_t>& out, const std::string& text);
uint32_t GetU32(const uint8_t* p);

}  // namespace Kad
