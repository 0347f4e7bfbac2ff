/*
 * Turns values into little-endian bytes and back, and builds or takes apart the frames made of
 * them. The Put functions append to the caller's vector, and handshake answers, message lists and
 * frames are laid down through them, so the byte order of wider values rests on PutU32 alone. On
 * the way in, GetU32 reads the fixed words and TakeRequestFrame cuts one request at a time from
 * the bytes gathered so far.
 */
#include "daemon/KadProtocol.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/containers/KUIDPacking.h"
#include "soup/KUIDForms.h"

namespace Kad {

namespace {
constexpr size_t kMaxStringBytes = 65535;
}

ssize_t ReadFilePiece(const OutPiece& piece, size_t at, uint8_t* to, size_t size) {
  // Clamped to what the piece has left: 64 bytes asked for at 90 of a 100-byte piece read 10, and
  // an at past the end reads 0 instead of wrapping round.
  size = std::min(size, piece.Size() - std::min(at, piece.Size()));
  size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's own position alone, so pieces that share one open file do not
    // disturb each other.
    const ssize_t n = pread(*piece.file, to + done, size - done, static_cast<off_t>(piece.fileOffset + at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutU8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v));
  PutU32(out, static_cast<uint32_t>(v >> 32));
}

void PutF32(std::vector<uint8_t>& out, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  PutU32(out, bits);
}

void PutBool(std::vector<uint8_t>& out, bool v) { out.push_back(v ? 1 : 0); }

void PutKUID(std::vector<uint8_t>& out, const KUID& kuid) {
  PutU32(out, static_cast<uint32_t>(kuid.content));
  PutU32(out, PackKUIDWord(kuid));
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
  if (text.size() > kMaxStringBytes) {
    PutU32(out, 0);
    return;
  }
  PutU32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

void PutPString(std::vector<uint8_t>& out, const std::string& text) {
  // The bound is one lower than PutString's because the zero byte counts: 65,534 bytes give the
  // length 65,535. A longer text becomes a bare 0 with no zero byte, while an empty one is length
  // 1 and the zero byte.
  if (text.size() >= kMaxStringBytes) {
    PutU32(out, 0);
    return;
  }
  PutU32(out, static_cast<uint32_t>(text.size() + 1));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

HandshakeHeader ParseHandshakeHeader(const uint8_t (&bytes)[kHandshakeHeaderSize]) {
  HandshakeHeader h;
  h.magic = GetU32(bytes);
  h.protocol = GetU32(bytes + 4);
  h.build = GetU32(bytes + 8);
  h.option = GetU32(bytes + 12);
  h.pathLength = GetU32(bytes + 16);
  return h;
}

namespace {
std::vector<uint8_t> BuildAnswer(uint32_t magic) {
  std::vector<uint8_t> out;
  PutU32(out, magic);
  PutU32(out, kProtocolWord);
  PutU32(out, kBuildWord);
  return out;
}
}  // namespace

std::vector<uint8_t> BuildHandshakeAnswer() { return BuildAnswer(kDaemonMagic); }

std::vector<uint8_t> BuildFullRefusal() { return BuildAnswer(kDaemonFullMagic); }

Message MakeMessage(uint32_t type, const std::string& text, const KUID* asset) {
  Message m;
  m.type = type;
  m.text = text;
  if (asset) {
    m.hasAsset = true;
    m.asset = *asset;
  }
  return m;
}

std::vector<uint8_t> BuildFrame(uint32_t tag, uint32_t word, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  out.reserve(12 + payload.size());
  PutU32(out, tag);
  PutU32(out, word);
  PutU32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

FrameTake TakeRequestFrame(const uint8_t* bytes, size_t size, RequestFrame& out, size_t& used, uint32_t maxPayload) {
  used = 0;
  if (size < 4) return FrameTake::kNeedMore;
  out.op = GetU32(bytes);
  // Tested before the 12-byte check, since the closing word comes alone, with no txid or length;
  // waiting for a full header would leave it unanswered.
  if (out.op == kGoodbye) {
    used = 4;
    return FrameTake::kGoodbye;
  }
  if (size < 12) return FrameTake::kNeedMore;
  out.txid = GetU32(bytes + 4);
  out.length = GetU32(bytes + 8);
  // Refused from the header alone, before the payload is waited for or copied; a length equal to
  // maxPayload still passes.
  if (out.length > maxPayload) return FrameTake::kTooLarge;
  // used stays 0, so the caller keeps its bytes and calls again with more; out's op, txid and
  // length are already overwritten.
  if (size - 12 < out.length) return FrameTake::kNeedMore;
  out.payload.assign(bytes + 12, bytes + 12 + out.length);
  used = 12 + static_cast<size_t>(out.length);
  return FrameTake::kRequest;
}

void AppendMessageList(std::vector<uint8_t>& out, const std::vector<Message>& messages) {
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(messages.size()));
  for (const Message& m : messages) {
    PutU32(out, m.type);
    PutString(out, m.text);
    if (m.hasAsset) {
      PutU32(out, 8);
      PutString(out, "AssetID");
      PutString(out, KUIDToString(m.asset).c_str());
    } else {
      PutU32(out, 0);
    }
  }
}

std::vector<uint8_t> BuildMessagesNotePayload(uint32_t txid, const std::vector<Message>& messages) {
  std::vector<uint8_t> out;
  PutU32(out, txid);
  AppendMessageList(out, messages);
  return out;
}

}  // namespace Kad
