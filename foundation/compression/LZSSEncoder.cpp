// Coding side of LZSSBlock.h: a greedy parse over hash chains, then flag
// groups or adaptive Huffman codes.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "foundation/compression/LZSSBlock.h"
#include "foundation/compression/LZSSFormat.h"
#include "foundation/compression/LZSSHuffmanTree.h"

using namespace LZSSFormat;

namespace {

constexpr uint16_t kNone = 0xFFFF;

// Caller room of fixed size, a vector that grows, or a sink that takes the
// block a part at a time. A write that does not fit the fixed room (for a
// sink, the room the block may take in all) is dropped and the writer marked
// failed, so the coder checks once per item rather than once per byte.
// Positions count from the block's start, whatever has gone to a sink.
class Writer {
 public:
  Writer(uint8_t* data, size_t capacity) : m_data(data), m_capacity(capacity) {}
  explicit Writer(std::vector<uint8_t>& vector) : m_vector(&vector) {
    m_data = vector.data();
    m_capacity = vector.size();
  }
  // part is the writer's buffer; bytes before the mark of KeepFrom go to
  // sink whenever it fills.
  Writer(LZSSSink& sink, size_t room, std::vector<uint8_t>& part) : m_vector(&part), m_sink(&sink), m_room(room) {
    m_data = part.data();
    m_capacity = std::min(part.size(), room);
  }

  void Put(uint8_t byte) {
    if (Room(1)) m_data[m_pos++] = byte;
  }
  void PutBytes(const uint8_t* bytes, size_t n) {
    if (!Room(n)) return;
    std::memcpy(m_data + m_pos, bytes, n);
    m_pos += n;
  }
  void PutU16(unsigned v) {
    if (!Room(2)) return;
    m_data[m_pos] = uint8_t(v);
    m_data[m_pos + 1] = uint8_t(v >> 8);
    m_pos += 2;
  }
  // Leaves n bytes to be patched later.
  void Skip(size_t n) {
    if (Room(n)) m_pos += n;
  }
  // Over bytes already skipped, from the mark of KeepFrom on.
  void PatchU32(size_t at, uint32_t v) {
    if (m_failed) return;
    uint8_t* to = m_data + (at - m_flushed);
    to[0] = uint8_t(v);
    to[1] = uint8_t(v >> 8);
    to[2] = uint8_t(v >> 16);
    to[3] = uint8_t(v >> 24);
  }
  // Bytes from at on may still be patched or dropped: they stay with the
  // writer.
  void KeepFrom(size_t at) { m_keepFrom = at; }
  size_t Position() const { return m_flushed + m_pos; }
  void Rewind(size_t pos) { m_pos = pos - m_flushed; }
  bool Failed() const { return m_failed; }
  bool SinkFailed() const { return m_sinkFailed; }
  void Restart() {
    m_pos = 0;
    m_failed = false;
  }
  // Hands what is left to the sink.
  bool Flush() {
    if (m_failed) return false;
    if (m_sink && m_pos > 0) Drain(m_pos);
    return !m_failed;
  }

 private:
  bool Room(size_t n) { return (n <= m_capacity - m_pos && !m_failed) || Grow(n); }
  __attribute__((noinline)) bool Grow(size_t n) {
    if (m_vector == nullptr || m_failed) {
      m_failed = true;
      return false;
    }
    if (m_sink) {
      if (n > m_room - Position()) {
        m_failed = true;
        return false;
      }
      Drain(std::min(m_keepFrom - m_flushed, m_pos));
      if (m_failed) return false;
      // Only what is kept is left: the part grows only when that is most
      // of it.
      if (n > m_vector->size() - m_pos) m_vector->resize(std::max(m_vector->size() * 2, m_pos + n));
      m_data = m_vector->data();
      m_capacity = std::min(m_vector->size(), m_room - m_flushed);
      return true;
    }
    const size_t wanted = std::max({m_capacity * 2, m_pos + n, size_t(4096)});
    m_vector->resize(wanted);
    m_data = m_vector->data();
    m_capacity = wanted;
    return true;
  }
  // The first n bytes of the buffer go to the sink.
  void Drain(size_t n) {
    if (n == 0) return;
    if (!m_sink->Put(m_data, n)) {
      m_failed = m_sinkFailed = true;
      return;
    }
    std::memmove(m_data, m_data + n, m_pos - n);
    m_pos -= n;
    m_flushed += n;
  }

  uint8_t* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_pos = 0;
  bool m_failed = false;
  std::vector<uint8_t>* m_vector = nullptr;
  LZSSSink* m_sink = nullptr;
  size_t m_room = 0;
  size_t m_flushed = 0;
  size_t m_keepFrom = SIZE_MAX;
  bool m_sinkFailed = false;
};

// Length code of each length - 3: the largest code whose base does not
// exceed it.
constexpr std::array<uint8_t, kMaxMatch - kMinMatch + 1> MakeLengthCodeTable() {
  std::array<uint8_t, kMaxMatch - kMinMatch + 1> table{};
  unsigned code = 0;
  for (unsigned v = 0; v < table.size(); ++v) {
    while (code + 1 < kLengthCodeCount && kLengthCodes[code + 1].base <= v) ++code;
    table[v] = uint8_t(code);
  }
  return table;
}
constexpr auto kLengthCodeOf = MakeLengthCodeTable();

inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t start, size_t max) {
  size_t len = start;
  while (len + 8 <= max) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return len + (__builtin_ctzll(x ^ y) >> 3);
#else
      return len + (__builtin_clzll(x ^ y) >> 3);
#endif
    }
    len += 8;
  }
  while (len < max && a[len] == b[len]) ++len;
  return len;
}

// The input in memory around the coder's position: all of it, or for a
// stream the bytes from what the coder may still reach back to (two windows
// of hash chains, a run of literals) up to some look-ahead, refilled from
// the source a part at a time. Positions count from the input's start.
constexpr size_t kLookahead = 2 * kMaxMatch;

class Encoder {
 public:
  Encoder(std::span<const uint8_t> src, unsigned level, unsigned windowClass, Writer& out)
      : Encoder(src.size(), level, windowClass, out) {
    m_src = src.data();
    m_avail = src.size();
  }
  Encoder(LZSSSource& source, size_t size, size_t partBytes, unsigned level, unsigned windowClass, Writer& out)
      : Encoder(size, level, windowClass, out) {
    m_source = &source;
    m_hold.resize(std::min(size, 2 * m_window + 2 * kLookahead + std::max<size_t>(partBytes, 1)));
    m_src = m_hold.data();
  }

  bool Run();
  bool SourceFailed() const { return m_sourceFailed; }

 private:
  Encoder(size_t size, unsigned level, unsigned windowClass, Writer& out)
      : m_size(size),
        m_level(level),
        m_class(kWindowClasses[windowClass]),
        m_classIndex(windowClass),
        m_window(size_t(1) << m_class.offsetBits),
        m_good(kLevels[level].goodLength),
        m_huffman(kLevels[level].huffman),
        m_out(out) {}

  const uint8_t* At(size_t pos) const { return m_src + (pos - m_dropped); }
  // Drops the input before keep and reads on as far as the buffer holds.
  bool Refill(size_t keep);

  // Match finding.
  void SetUpHash();
  uint16_t Insert(size_t pos);
  void Slide(size_t pos);
  // Enters from, from + 1, ... up to before to into the chains, as far as the
  // input holds their three bytes. Every search after this one starts at to
  // or later and stops at the first candidate a window or more behind it: a
  // position that far before to is never compared, nor its chain entry read,
  // and a head left pointing at an older position ends a search just as one
  // pointing at it would. So a long match (a run of zeros) enters only its
  // last window, and the hash is taken up there from the bytes themselves.
  void InsertUpTo(size_t& from, size_t to) {
    to = std::min({to, m_lastInsert + 1, m_avail - 2});
    if (to > from && to - from > m_window + 1) {
      from = to - m_window;
      m_hash = ((uint32_t(*At(from - 1)) << (2 * m_hashShift)) ^ (uint32_t(*At(from)) << m_hashShift) ^
                *At(from + 1)) &
               m_hashMask;
    }
    for (; from < to; ++from) Insert(from);
  }

  // Items.
  bool EmitLiterals(size_t from, size_t to);
  bool EmitMatch(size_t dist, size_t len);
  bool Finish();

  // Flag groups: the current group's flag word is written in place at
  // m_flagAt once its last bit is known.
  void BeginGroup();
  void PutFlag(unsigned bit) {
    m_flags |= uint32_t(bit) << m_flagCount;
    if (++m_flagCount == 32) NextGroup();
  }
  void NextGroup() {
    m_out.PatchU32(m_flagAt, m_flags);
    BeginGroup();
  }

  // Huffman bits, written out in 16-bit little-endian units.
  void PutBits(uint64_t value, unsigned n) {
    while (n > 32) {
      PutBits(value & 0xFFFFFFFFu, 32);
      value >>= 32;
      n -= 32;
    }
    m_acc |= value << m_accBits;
    m_accBits += n;
    while (m_accBits >= 16) {
      m_out.PutU16(unsigned(m_acc & 0xFFFF));
      m_acc >>= 16;
      m_accBits -= 16;
    }
  }
  bool PutSymbol(LZSSHuffmanTree& tree, unsigned symbol) {
    uint64_t code;
    const unsigned n = tree.Code(symbol, code);
    PutBits(code, n);
    return tree.Update(symbol);
  }

  const uint8_t* m_src = nullptr;  // the byte at position m_dropped
  size_t m_size;
  size_t m_dropped = 0;
  size_t m_avail = 0;  // position of the end of what is in
  size_t m_lastInsert = 0;
  LZSSSource* m_source = nullptr;
  std::vector<uint8_t> m_hold;
  bool m_sourceFailed = false;

  unsigned m_level;
  WindowClass m_class;
  unsigned m_classIndex;
  size_t m_window;
  size_t m_good;
  bool m_huffman;
  Writer& m_out;

  unsigned m_hashShift = 0;
  uint32_t m_hashMask = 0;
  uint32_t m_hash = 0;
  size_t m_base = 0;  // input position of relative position 0
  std::vector<uint16_t> m_head;
  std::vector<uint16_t> m_chain;

  uint32_t m_flags = 0;
  unsigned m_flagCount = 0;
  size_t m_flagAt = 0;

  uint64_t m_acc = 0;
  unsigned m_accBits = 0;
  std::unique_ptr<LZSSHuffmanTree> m_symbols;
  std::unique_ptr<LZSSHuffmanTree> m_distances;
};

bool Encoder::Refill(size_t keep) {
  const size_t kept = m_avail - keep;
  std::memmove(m_hold.data(), At(keep), kept);
  m_dropped = keep;
  const size_t n = std::min(m_hold.size() - kept, m_size - m_avail);
  if (!m_source->Get(m_hold.data() + kept, n)) {
    m_sourceFailed = true;
    return false;
  }
  m_avail += n;
  return true;
}

void Encoder::SetUpHash() {
  const size_t lookahead = std::min(m_size, 2 * m_window + kMaxMatch);
  m_hashShift = lookahead < 2000 ? 3 : (lookahead < 24000 ? 4 : 5);
  m_hashMask = (1u << (3 * m_hashShift)) - 1;
  m_head.assign(size_t(1) << (3 * m_hashShift), kNone);
  m_chain.assign(std::min(m_size, 2 * m_window), kNone);
  m_hash = ((uint32_t(*At(0)) << m_hashShift) ^ *At(1)) & m_hashMask;
}

// Positions are kept relative to m_base in 16 bits; once a position reaches
// two windows the base moves on by the distance past one window.
void Encoder::Slide(size_t pos) {
  const size_t shift = pos - m_base - m_window;
  m_base += shift;
  auto moved = [shift](uint16_t entry) -> uint16_t {
    return (entry == kNone || entry < shift) ? kNone : uint16_t(entry - shift);
  };
  for (uint16_t& entry : m_head) entry = moved(entry);
  // After a skipped stretch the shift may pass the whole table.
  const size_t kept = shift < m_chain.size() ? m_chain.size() - shift : 0;
  for (size_t i = 0; i < kept; ++i) m_chain[i] = moved(m_chain[i + shift]);
  std::fill(m_chain.begin() + kept, m_chain.end(), kNone);
}

// Enters pos (which has at least three bytes from it) into its hash chain;
// returns the previous head, the first candidate.
uint16_t Encoder::Insert(size_t pos) {
  if (pos - m_base >= 2 * m_window) Slide(pos);
  m_hash = ((m_hash << m_hashShift) ^ *At(pos + 2)) & m_hashMask;
  const size_t rel = pos - m_base;
  const uint16_t previous = m_head[m_hash];
  m_chain[rel] = previous;
  m_head[m_hash] = uint16_t(rel);
  return previous;
}

void Encoder::BeginGroup() {
  m_flagAt = m_out.Position();
  m_out.KeepFrom(m_flagAt);
  m_out.Skip(4);
  m_flags = 0;
  m_flagCount = 0;
}

bool Encoder::EmitLiterals(size_t from, size_t to) {
  size_t count = to - from;
  if (count == 0) return true;
  const uint8_t* bytes = At(from);
  if (m_huffman) {
    for (size_t i = 0; i < count; ++i) {
      if (!PutSymbol(*m_symbols, bytes[i])) return false;
    }
    return !m_out.Failed();
  }
  if (m_classIndex != 0 && count >= kMinRun) {
    PutFlag(0);
    PutFlag(1);
    m_out.Put(uint8_t(count - kMinMatch));
    m_out.PutBytes(bytes, count);
    return !m_out.Failed();
  }
  for (size_t i = 0; i < count; ++i) {
    PutFlag(0);
    if (m_classIndex != 0) PutFlag(0);
    m_out.Put(bytes[i]);
  }
  return !m_out.Failed();
}

bool Encoder::EmitMatch(size_t dist, size_t len) {
  const unsigned lengthValue = unsigned(len - kMinMatch);
  if (m_huffman) {
    const unsigned code = kLengthCodeOf[lengthValue];
    if (!PutSymbol(*m_symbols, kFirstLengthSymbol + code)) return false;
    const LengthCode& lc = kLengthCodes[code];
    if (lc.extraBits) PutBits(lengthValue - lc.base, lc.extraBits);
    const unsigned raw = m_class.rawDistanceBits;
    if (!PutSymbol(*m_distances, unsigned(dist >> raw))) return false;
    PutBits(dist & ((size_t(1) << raw) - 1), raw);
    return !m_out.Failed();
  }
  PutFlag(1);
  if (m_classIndex == 0) {
    const unsigned code = std::min(lengthValue, 7u);
    PutFlag(code & 1);
    PutFlag((code >> 1) & 1);
    PutFlag((code >> 2) & 1);
    if (code == 7) m_out.Put(uint8_t(lengthValue));
    m_out.Put(uint8_t(dist));
  } else {
    const unsigned offsetBits = m_class.offsetBits;
    const unsigned lengthMask = (1u << (16 - offsetBits)) - 1;
    const unsigned code = std::min(lengthValue, lengthMask);
    m_out.PutU16(unsigned(dist) | code << offsetBits);
    if (code == lengthMask) m_out.Put(uint8_t(lengthValue));
  }
  return !m_out.Failed();
}

bool Encoder::Finish() {
  if (m_huffman) {
    uint64_t code;
    const unsigned n = m_symbols->Code(kEndSymbol, code);
    PutBits(code, n);
    if (m_accBits > 0) PutBits(0, 16 - m_accBits);
    return !m_out.Failed();
  }
  // The last group goes out whenever it holds flag bits or bytes.
  if (m_flagCount > 0 || m_out.Position() > m_flagAt + 4) {
    m_out.PatchU32(m_flagAt, m_flags);
  } else {
    m_out.Rewind(m_flagAt);
  }
  return !m_out.Failed();
}

bool Encoder::Run() {
  m_out.Put(uint8_t(m_classIndex << kHeaderClassShift | m_level));
  if (m_huffman) {
    m_symbols = std::make_unique<LZSSHuffmanTree>(kSymbolCount);
    m_distances = std::make_unique<LZSSHuffmanTree>(m_class.distanceSymbols);
  } else {
    BeginGroup();
  }
  if (m_source && !Refill(0)) return false;
  SetUpHash();

  const size_t size = m_size;
  m_lastInsert = size >= kMinMatch ? size - kMinMatch : 0;
  size_t pos = 0;
  size_t pending = 0;  // first literal not yet emitted
  while (pos < size) {
    // Whatever is dropped lies behind both the chains' reach and the
    // literals still to go out.
    if (pos + kLookahead > m_avail && m_avail < size && !Refill(std::min(m_base, pending))) return false;
    if (pos - pending == kMaxRun) {
      if (!EmitLiterals(pending, pos)) return false;
      pending = pos;
    }
    if (size - pos < kMinMatch) {
      ++pos;
      continue;
    }
    uint16_t candidate = Insert(pos);
    const size_t rel = pos - m_base;
    const uint8_t* current = At(pos);
    // A match is measured up to the end of what is in: the look-ahead holds
    // at least a good match, so the search picks the candidate it would
    // pick over the whole input, and a match that reaches the end of what
    // is in is followed further below.
    const size_t maxLen = m_avail - pos;
    const size_t stopLen = std::min(m_good, maxLen);
    size_t best = 0;
    size_t bestDist = 0;
    // The whole chain inside the window is searched: cutting it short would
    // code the same data differently from every other coder of the format.
    while (candidate != kNone) {
      const size_t dist = rel - candidate;
      if (dist >= m_window) break;
      const uint8_t* match = current - dist;
      if (match[best] == current[best] && match[0] == current[0] && match[1] == current[1]) {
        const size_t len = MatchLength(match, current, 2, maxLen);
        if (len > best) {
          best = len;
          bestDist = dist;
          if (best >= stopLen) break;
        }
      }
      candidate = m_chain[candidate];
    }
    if (best < kMinMatch) {
      ++pos;
      continue;
    }

    if (!EmitLiterals(pending, pos)) return false;
    // A match longer than the longest item goes out as items of the longest
    // length while it lasts. One that may go on past what is in is
    // followed as the input comes: the whole of it is known only where it
    // stops (or the input does), yet every item but the last is out by then.
    size_t len = best;
    size_t emitted = 0;
    size_t from = pos + 1;  // the first position of the match not yet in the chains
    for (;;) {
      while (len - emitted > kMaxMatch) {
        if (!EmitMatch(bestDist, kMaxMatch)) return false;
        emitted += kMaxMatch;
      }
      if (m_avail == size || pos + len + kMinMatch <= m_avail) break;
      InsertUpTo(from, pos + emitted);
      if (!Refill(std::min(m_base, pos + emitted))) return false;
      const size_t end = pos + len;
      len += MatchLength(At(end) - bestDist, At(end), 0, m_avail - end);
    }
    const size_t left = len - emitted;
    if (left >= kMinMatch) {
      if (!EmitMatch(bestDist, left)) return false;
      emitted += left;
    }
    const size_t next = pos + emitted;
    InsertUpTo(from, next);
    pos = next;
    pending = pos;
  }
  if (!EmitLiterals(pending, pos)) return false;
  return Finish();
}

unsigned ClampLevel(int level) { return level < 0 ? 0u : std::min(unsigned(level), kMaxLevel); }

bool Store(std::span<const uint8_t> src, Writer& out) {
  out.Restart();
  out.Put(0);
  if (!src.empty()) out.PutBytes(src.data(), src.size());
  return !out.Failed();
}

// The coding of size bytes asked for at requested: false when they are
// stored; else level and windowClass are the block's.
bool Choose(size_t size, int requested, unsigned& level, unsigned& windowClass) {
  level = ClampLevel(requested);
  if (level == 0 || size <= kMaxStoredOnly) return false;
  windowClass = kLevels[level].windowClass;
  if (size < 256) {
    windowClass = 0;
    if (kLevels[level].huffman) level = 6;
  } else if (size <= (size_t(1) << kWindowClasses[windowClass - 1].offsetBits)) {
    --windowClass;
  }
  return true;
}

// Codes src into out; false when out has no room even for the stored form.
bool Code(std::span<const uint8_t> src, int requested, Writer& out) {
  unsigned level = 0;
  unsigned windowClass = 0;
  if (!Choose(src.size(), requested, level, windowClass)) return Store(src, out);
  Encoder encoder(src, level, windowClass, out);
  if (encoder.Run()) return true;
  return Store(src, out);
}

}  // namespace

bool LZSSCompressBlock(std::span<const uint8_t> src, int level, std::span<uint8_t> dest, size_t& written) {
  Writer out(dest.data(), dest.size());
  written = 0;
  if (!Code(src, level, out)) return false;
  written = out.Position();
  return true;
}

void LZSSCompressToVector(std::span<const uint8_t> src, int level, std::vector<uint8_t>& dest) {
  dest.resize(src.size() + src.size() / 8 + 64);
  Writer out(dest);
  Code(src, level, out);
  dest.resize(out.Position());
}

LZSSStreamStatus LZSSCompressStream(LZSSSource& source, size_t size, int level, size_t room, LZSSSink& sink,
                                    size_t& written, size_t partBytes) {
  written = 0;
  unsigned method = 0;
  unsigned windowClass = 0;
  if (!Choose(size, level, method, windowClass)) return LZSSStreamStatus::kStored;
  std::vector<uint8_t> part(std::min(room, size_t{64} << 10));
  Writer out(sink, room, part);
  Encoder encoder(source, size, partBytes, method, windowClass, out);
  const bool coded = encoder.Run();
  if (encoder.SourceFailed()) return LZSSStreamStatus::kSourceFailed;
  if (coded) out.Flush();
  if (out.SinkFailed()) return LZSSStreamStatus::kSinkFailed;
  if (!coded) return LZSSStreamStatus::kStored;
  written = out.Position();
  return LZSSStreamStatus::kCoded;
}
