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

// Caller room of fixed size, or a vector that grows. A write that does not
// fit the fixed room is dropped and the writer marked failed, so the coder
// checks once per item rather than once per byte.
class Writer {
 public:
  Writer(uint8_t* data, size_t capacity) : m_data(data), m_capacity(capacity) {}
  explicit Writer(std::vector<uint8_t>& vector) : m_vector(&vector) {
    m_data = vector.data();
    m_capacity = vector.size();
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
  // Over bytes already skipped.
  void PatchU32(size_t at, uint32_t v) {
    if (m_failed) return;
    m_data[at] = uint8_t(v);
    m_data[at + 1] = uint8_t(v >> 8);
    m_data[at + 2] = uint8_t(v >> 16);
    m_data[at + 3] = uint8_t(v >> 24);
  }
  size_t Position() const { return m_pos; }
  void Rewind(size_t pos) { m_pos = pos; }
  bool Failed() const { return m_failed; }
  void Restart() {
    m_pos = 0;
    m_failed = false;
  }

 private:
  bool Room(size_t n) { return (n <= m_capacity - m_pos && !m_failed) || Grow(n); }
  __attribute__((noinline)) bool Grow(size_t n) {
    if (m_vector == nullptr || m_failed) {
      m_failed = true;
      return false;
    }
    const size_t wanted = std::max({m_capacity * 2, m_pos + n, size_t(4096)});
    m_vector->resize(wanted);
    m_data = m_vector->data();
    m_capacity = wanted;
    return true;
  }

  uint8_t* m_data = nullptr;
  size_t m_capacity = 0;
  size_t m_pos = 0;
  bool m_failed = false;
  std::vector<uint8_t>* m_vector = nullptr;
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

class Encoder {
 public:
  Encoder(std::span<const uint8_t> src, unsigned level, unsigned windowClass, Writer& out)
      : m_src(src.data()),
        m_size(src.size()),
        m_level(level),
        m_class(kWindowClasses[windowClass]),
        m_classIndex(windowClass),
        m_window(size_t(1) << m_class.offsetBits),
        m_good(kLevels[level].goodLength),
        m_huffman(kLevels[level].huffman),
        m_out(out) {}

  bool Run();

 private:
  // Match finding.
  void SetUpHash();
  uint16_t Insert(size_t pos);
  void Slide(size_t pos);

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
    m_flagAt = m_out.Position();
    m_out.Skip(4);
    m_flags = 0;
    m_flagCount = 0;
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

  const uint8_t* m_src;
  size_t m_size;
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

void Encoder::SetUpHash() {
  const size_t lookahead = std::min(m_size, 2 * m_window + kMaxMatch);
  m_hashShift = lookahead < 2000 ? 3 : (lookahead < 24000 ? 4 : 5);
  m_hashMask = (1u << (3 * m_hashShift)) - 1;
  m_head.assign(size_t(1) << (3 * m_hashShift), kNone);
  m_chain.assign(std::min(m_size, 2 * m_window), kNone);
  m_hash = ((uint32_t(m_src[0]) << m_hashShift) ^ m_src[1]) & m_hashMask;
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
  const size_t kept = m_chain.size() - shift;
  for (size_t i = 0; i < kept; ++i) m_chain[i] = moved(m_chain[i + shift]);
  std::fill(m_chain.begin() + kept, m_chain.end(), kNone);
}

// Enters pos (which has at least three bytes from it) into its hash chain;
// returns the previous head, the first candidate.
uint16_t Encoder::Insert(size_t pos) {
  if (pos - m_base >= 2 * m_window) Slide(pos);
  m_hash = ((m_hash << m_hashShift) ^ m_src[pos + 2]) & m_hashMask;
  const size_t rel = pos - m_base;
  const uint16_t previous = m_head[m_hash];
  m_chain[rel] = previous;
  m_head[m_hash] = uint16_t(rel);
  return previous;
}

void Encoder::BeginGroup() {
  m_flagAt = m_out.Position();
  m_out.Skip(4);
  m_flags = 0;
  m_flagCount = 0;
}

bool Encoder::EmitLiterals(size_t from, size_t to) {
  size_t count = to - from;
  if (count == 0) return true;
  const uint8_t* bytes = m_src + from;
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
  SetUpHash();

  const size_t size = m_size;
  size_t pos = 0;
  size_t pending = 0;  // first literal not yet emitted
  while (pos < size) {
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
    const uint8_t* current = m_src + pos;
    const size_t maxLen = size - pos;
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
    size_t emitted = 0;
    size_t left = best;
    while (left > kMaxMatch) {
      if (!EmitMatch(bestDist, kMaxMatch)) return false;
      emitted += kMaxMatch;
      left -= kMaxMatch;
    }
    if (left >= kMinMatch) {
      if (!EmitMatch(bestDist, left)) return false;
      emitted += left;
    }
    const size_t next = pos + emitted;
    const size_t lastInsert = size >= kMinMatch ? size - kMinMatch : 0;
    for (size_t q = pos + 1; q < next && q <= lastInsert; ++q) Insert(q);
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

// Codes src into out; false when out has no room even for the stored form.
bool Code(std::span<const uint8_t> src, int requested, Writer& out) {
  unsigned level = ClampLevel(requested);
  const size_t size = src.size();
  if (level == 0 || size <= kMaxStoredOnly) return Store(src, out);
  unsigned windowClass = kLevels[level].windowClass;
  if (size < 256) {
    windowClass = 0;
    if (kLevels[level].huffman) level = 6;
  } else if (size <= (size_t(1) << kWindowClasses[windowClass - 1].offsetBits)) {
    --windowClass;
  }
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
