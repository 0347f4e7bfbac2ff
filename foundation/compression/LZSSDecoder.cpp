// Decoding side of LZSSBlock.h.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/compression/LZSSBlock.h"
#include "foundation/compression/LZSSFormat.h"
#include "foundation/compression/LZSSHuffmanTree.h"

using namespace LZSSFormat;

namespace {

// Where decoded bytes go: caller room of fixed size, a vector that grows up
// to a limit, or a sink that takes the bytes in pieces. The decode loops keep
// data, position and capacity in locals and sync them only when they need
// more room.
struct Output {
  uint8_t* data;
  size_t capacity;
  std::vector<uint8_t>* vector;  // the growing form, else null
  size_t limit;
  LZSSSink* sink = nullptr;      // the streaming form, else null
  size_t flushed = 0;            // bytes handed to the sink before data[0]
  LZSSStatus failure = LZSSStatus::kOutputTooSmall;
};

// A match reaches at most this far back, so a sink's buffer keeps this much
// of what it has handed on.
constexpr size_t kHistoryBytes = size_t{1} << 14;
constexpr size_t kSinkBufferBytes = size_t{256} << 10;

// A buffer of one thread, kept from block to block, as a package decodes
// hundreds of members one after the other and a fresh buffer each time
// would be zeroed or mapped anew. Its bytes are not cleared: each is written
// before it is read. A block decoded while the thread's buffer is in use
// (by a sink that itself decodes), or one that asks another size, gets a
// buffer of its own.
template <int kRole, size_t kKeptBytes>
class KeptBuffer {
 public:
  explicit KeptBuffer(size_t bytes) {
    if (!t_busy && bytes == kKeptBytes) {
      if (!t_kept) t_kept.reset(new (std::nothrow) uint8_t[bytes]);
      if (t_kept) {
        data = t_kept.get();
        t_busy = m_shared = true;
        return;
      }
    }
    m_own.reset(new (std::nothrow) uint8_t[bytes]);
    data = m_own.get();
  }
  ~KeptBuffer() {
    if (m_shared) t_busy = false;
  }
  KeptBuffer(const KeptBuffer&) = delete;
  KeptBuffer& operator=(const KeptBuffer&) = delete;

  uint8_t* data = nullptr;

 private:
  static thread_local std::unique_ptr<uint8_t[]> t_kept;
  static thread_local bool t_busy;
  std::unique_ptr<uint8_t[]> m_own;
  bool m_shared = false;
};
template <int kRole, size_t kKeptBytes>
thread_local std::unique_ptr<uint8_t[]> KeptBuffer<kRole, kKeptBytes>::t_kept;
template <int kRole, size_t kKeptBytes>
thread_local bool KeptBuffer<kRole, kKeptBytes>::t_busy = false;

using SinkBuffer = KeptBuffer<0, kSinkBufferBytes>;

// Makes room for need more bytes after pos. A sink's buffer hands on all but
// the history and moves that to the front, so pos changes.
__attribute__((noinline)) bool Grow(Output& out, size_t& pos, size_t need) {
  if (out.sink != nullptr) {
    out.failure = LZSSStatus::kOutputTooSmall;
    if (need > out.limit - out.flushed - pos) return false;
    if (pos > kHistoryBytes) {
      const size_t handed = pos - kHistoryBytes;
      if (!out.sink->Put(out.data, handed)) {
        out.failure = LZSSStatus::kSinkFailed;
        return false;
      }
      std::memmove(out.data, out.data + handed, kHistoryBytes);
      out.flushed += handed;
      pos = kHistoryBytes;
    }
    // The room never reaches past the limit, so the loops' own room check
    // is the limit check.
    out.capacity = std::min(kSinkBufferBytes, out.limit - out.flushed);
    return need <= out.capacity - pos;
  }
  if (out.vector == nullptr || need > out.limit - pos) return false;
  size_t wanted = std::max(pos + need, out.capacity < out.limit / 2 ? out.capacity * 2 : out.limit);
  wanted = std::max<size_t>(wanted, 4096);
  wanted = std::min(wanted, out.limit);
  out.vector->resize(wanted);
  out.data = out.vector->data();
  out.capacity = wanted;
  return true;
}

#define KV_RESERVE(n)                                                    \
  do {                                                                   \
    if ((n) > cap - pos) {                                               \
      if (!Grow(out, pos, (n))) return out.failure;                      \
      dst = out.data;                                                    \
      cap = out.capacity;                                                \
    }                                                                    \
  } while (0)

inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t LoadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies len bytes from dist bytes back; source and target may overlap, in
// which case the copy repeats the bytes just written.
inline void CopyMatch(uint8_t* to, size_t dist, size_t len) {
  const uint8_t* from = to - dist;
  if (dist >= len) {
    std::memcpy(to, from, len);
  } else if (dist == 1) {
    std::memset(to, *from, len);
  } else {
    if (dist >= 8) {
      while (len >= 8) {
        std::memcpy(to, from, 8);
        to += 8;
        from += 8;
        len -= 8;
      }
    }
    while (len--) *to++ = *from++;
  }
}

// Room past the end of a copy that the fast copies below may write (and, for
// literal runs, read) beyond what the item needs.
constexpr size_t kCopySlack = 32;

// Copies len bytes in 16-byte steps, writing up to 15 bytes past to + len;
// to may lie 16 or more bytes after from.
inline void CopyWide(uint8_t* to, const uint8_t* from, size_t len) {
  uint8_t* const stop = to + len;
  do {
    std::memcpy(to, from, 16);
    to += 16;
    from += 16;
  } while (to < stop);
}

// CopyMatch for a target with kCopySlack bytes of room past the match.
inline void CopyMatchWide(uint8_t* to, size_t dist, size_t len) {
  if (dist >= 16) {
    CopyWide(to, to - dist, len);
  } else if (dist == 1) {
    std::memset(to, to[-1], len);
  } else {
    const uint8_t* from = to - dist;
    for (size_t i = 0; i < len; ++i) to[i] = from[i];
  }
}

// The next flag bit; as soon as bit 31 is used the next word is read, so the
// rest of the current item comes after it.
#define KV_FLAG_BIT(bit)                                      \
  do {                                                        \
    (bit) = flags & 1u;                                       \
    flags >>= 1;                                              \
    if (--flagBits == 0) {                                    \
      if (end - in < 4) return LZSSStatus::kTruncated;        \
      flags = LoadU32(in);                                    \
      in += 4;                                                \
      flagBits = 32;                                          \
    }                                                         \
  } while (0)

// KV_FLAG_BIT's step for the unchecked path: the caller has made sure a
// whole flag word is there.
#define KV_FAST_FLAG()        \
  do {                        \
    flags >>= 1;              \
    if (--flagBits == 0) {    \
      flags = LoadU32(in);    \
      in += 4;                \
      flagBits = 32;          \
    }                         \
  } while (0)

// The most one item of the unchecked path reads: up to two flag words (a
// class 0 match takes four bits), a run's count byte and 258 literals, and
// the slack its copy reads past them; and the most it writes.
constexpr size_t kFastInput = 8 + 1 + kMaxRun + kCopySlack;
constexpr size_t kFastOutput = kMaxMatch + kCopySlack;

// Where the block's bytes come from: all in memory (no source), or a source
// read into a buffer a part at a time. The decode loops keep in and end in
// locals and hand them to Refill when they run short.
struct Input {
  const uint8_t* in;
  const uint8_t* end;
  LZSSSource* source = nullptr;
  uint64_t left = 0;           // bytes the source still holds
  uint8_t* buffer = nullptr;
  size_t part = 0;             // the most read at once
  bool failed = false;         // the source could not give its bytes
};

// Room for a part and the unread tail that moves in front of it.
constexpr size_t SourceBufferBytes(size_t part) { return part + kFastInput; }
using SourceBuffer = KeptBuffer<1, SourceBufferBytes(kLZSSStreamPartBytes)>;

// Moves the unread bytes to the buffer's front and reads behind them until
// want bytes are there or the source is done. A source that fails ends the
// block there, which the decoder finds truncated; the caller tells it apart
// by input.failed.
__attribute__((noinline)) void Refill(Input& input, const uint8_t*& in, const uint8_t*& end, size_t want) {
  const size_t kept = static_cast<size_t>(end - in);
  if (kept) std::memmove(input.buffer, in, kept);
  in = input.buffer;
  end = input.buffer + kept;
  while (static_cast<size_t>(end - in) < want && input.left != 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(input.left, input.part));
    if (!input.source->Get(const_cast<uint8_t*>(end), n)) {
      input.failed = true;
      input.left = 0;
      return;
    }
    end += n;
    input.left -= n;
  }
}

// Flag groups of every window class. Class 0 has no runs and codes a match
// as three more flag bits and a one-byte distance.
// One copy of the loop per window class, so that the class's fields are
// constants in it.
template <unsigned windowClass>
LZSSStatus DecodeGroupsOf(Input& input, Output& out, size_t& produced) {
  const uint8_t* in = input.in;
  const uint8_t* end = input.end;
  uint8_t* dst = out.data;
  size_t cap = out.capacity;
  size_t pos = 0;
  constexpr bool class0 = windowClass == 0;
  constexpr unsigned offsetBits = kWindowClasses[windowClass].offsetBits;
  constexpr unsigned distMask = (1u << offsetBits) - 1;
  constexpr unsigned lenMask = class0 ? 7u : (1u << (16 - offsetBits)) - 1;
  if (end - in < 4) return LZSSStatus::kTruncated;
  uint32_t flags = LoadU32(in);
  in += 4;
  unsigned flagBits = 32;
  for (;;) {
    // While the block and the room hold more than any one item can take
    // (a flag word, a run of 258 and the copies' slack), items are decoded
    // without checking either end; only the distance, which depends on the
    // bytes, is still checked. Near either end the checked path below
    // takes over item by item.
    while (size_t(end - in) >= kFastInput && cap - pos >= kFastOutput) {
      if constexpr (!class0) {
        // Both bits of a literal or a run in the current word: one test
        // tells the three items apart.
        if (flagBits > 2) {
          const unsigned pair = flags & 3u;
          if (pair == 0) {
            flags >>= 2;
            flagBits -= 2;
            dst[pos++] = *in++;
            continue;
          }
          if (pair == 2) {
            flags >>= 2;
            flagBits -= 2;
            const size_t count = size_t(*in++) + kMinMatch;
            CopyWide(dst + pos, in, count);
            in += count;
            pos += count;
            continue;
          }
        }
      }
      unsigned bit = flags & 1u;
      KV_FAST_FLAG();
      if (bit) {
        unsigned code;
        size_t dist;
        if constexpr (class0) {
          code = 0;
          for (unsigned k = 0; k < 3; ++k) {
            code |= (flags & 1u) << k;
            KV_FAST_FLAG();
          }
        } else {
          const unsigned word = unsigned(in[0]) | unsigned(in[1]) << 8;
          in += 2;
          dist = word & distMask;
          code = (word >> offsetBits) & lenMask;
        }
        size_t len = code + kMinMatch;
        if (code == lenMask) len = size_t(*in++) + kMinMatch;
        if (class0) dist = *in++;
        if (dist - 1 >= pos) return LZSSStatus::kBadDistance;  // 0, or before the start
        CopyMatchWide(dst + pos, dist, len);
        pos += len;
      } else {
        unsigned run = 0;
        if constexpr (!class0) {
          run = flags & 1u;
          KV_FAST_FLAG();
        }
        if (run) {
          const size_t count = size_t(*in++) + kMinMatch;
          CopyWide(dst + pos, in, count);
          in += count;
          pos += count;
        } else {
          dst[pos++] = *in++;
        }
      }
    }
    // A streamed block is read on before an item near the end of what is
    // there: the checked path below then meets the end of the buffer only
    // where the block ends.
    if (size_t(end - in) < kFastInput && input.left != 0) {
      Refill(input, in, end, kFastInput);
      if (size_t(end - in) >= kFastInput && cap - pos >= kFastOutput) continue;
    }
    unsigned bit;
    KV_FLAG_BIT(bit);
    if (bit) {
      unsigned code;
      size_t dist;
      if constexpr (class0) {
        unsigned b0, b1, b2;
        KV_FLAG_BIT(b0);
        KV_FLAG_BIT(b1);
        KV_FLAG_BIT(b2);
        code = b0 | b1 << 1 | b2 << 2;
      } else {
        if (end - in < 2) return LZSSStatus::kTruncated;
        const unsigned word = unsigned(in[0]) | unsigned(in[1]) << 8;
        in += 2;
        dist = word & distMask;
        code = (word >> offsetBits) & lenMask;
      }
      size_t len = code + kMinMatch;
      if (code == lenMask) {
        if (in == end) return LZSSStatus::kTruncated;
        len = size_t(*in++) + kMinMatch;
      }
      if constexpr (class0) {
        if (in == end) return LZSSStatus::kTruncated;
        dist = *in++;
      }
      if (dist == 0 || dist > pos) return LZSSStatus::kBadDistance;
      KV_RESERVE(len);
      CopyMatch(dst + pos, dist, len);
      pos += len;
    } else {
      unsigned run = 0;
      if constexpr (!class0) KV_FLAG_BIT(run);
      if (in == end) return LZSSStatus::kTruncated;
      if (run) {
        const size_t count = size_t(*in++) + kMinMatch;
        if (size_t(end - in) < count) return LZSSStatus::kTruncated;
        KV_RESERVE(count);
        std::memcpy(dst + pos, in, count);
        in += count;
        pos += count;
      } else {
        KV_RESERVE(1);
        dst[pos++] = *in++;
      }
    }
    if (in == end && input.left == 0) break;
  }
  produced = pos;
  return LZSSStatus::kOk;
}

LZSSStatus DecodeGroups(Input& input, unsigned windowClass, Output& out, size_t& produced) {
  switch (windowClass) {
    case 0: return DecodeGroupsOf<0>(input, out, produced);
    case 1: return DecodeGroupsOf<1>(input, out, produced);
    default: return DecodeGroupsOf<2>(input, out, produced);
  }
}

// The Huffman bit stream, from bit 0 of each byte upwards. The decode loop
// keeps it in locals, so that it stays in registers: the bytes the loop
// writes might alias anything it kept in memory.
struct BitState {
  uint64_t bits;
  unsigned count;
  const uint8_t* in;
  const uint8_t* end;
};

// BitState's refill near the end of what is in memory: reads on from a
// source, or takes the block's last bytes one by one.
__attribute__((noinline)) BitState RefillBitsSlowly(Input& input, BitState s) {
  if (s.end - s.in < 8 && input.left != 0) Refill(input, s.in, s.end, 8);
  if (s.end - s.in >= 8) {
    s.bits |= LoadU64(s.in) << s.count;
    s.in += (63 - s.count) >> 3;
    s.count |= 56;
  } else {
    while (s.count <= 56 && s.in < s.end) {
      s.bits |= uint64_t(*s.in++) << s.count;
      s.count += 8;
    }
  }
  return s;
}

// At least 56 bits buffered, or every bit the block has left.
#define KV_BITS_REFILL()                                            \
  do {                                                              \
    if (end - in >= 8) {                                            \
      bits |= LoadU64(in) << count;                                 \
      in += (63 - count) >> 3;                                      \
      count |= 56;                                                  \
    } else {                                                        \
      const BitState s = RefillBitsSlowly(input, {bits, count, in, end}); \
      bits = s.bits;                                                \
      count = s.count;                                              \
      in = s.in;                                                    \
      end = s.end;                                                  \
    }                                                               \
  } while (0)

// n raw bits (at most 8) into value.
#define KV_BITS_RAW(n, value)                                       \
  do {                                                              \
    if (count < (n)) {                                              \
      KV_BITS_REFILL();                                             \
      if (count < (n)) return LZSSStatus::kTruncated;               \
    }                                                               \
    (value) = unsigned(bits & ((1u << (n)) - 1u));                  \
    bits >>= (n);                                                   \
    count -= (n);                                                   \
  } while (0)

// The leaf of the next code of tree: its table, whose entries are the node
// reached by the next tableBits bits or the leaf of a shorter code, then a
// walk for longer codes (for every code before the tree has a table). Past
// the block's last bit the table read zeros: the code must end within the
// bits there are.
#define KV_BITS_LEAF(tree, table, tableBits, leaf)                  \
  do {                                                              \
    if (table) {                                                    \
      const uint32_t entry = (table)[bits & ((1u << (tableBits)) - 1u)]; \
      const unsigned used = LZSSHuffmanTree::EntryBits(entry);      \
      if (used > count) return LZSSStatus::kTruncated;              \
      bits >>= used;                                                \
      count -= used;                                                \
      (leaf) = LZSSHuffmanTree::EntryNode(entry);                   \
    } else {                                                        \
      (leaf) = (tree).Root();                                       \
    }                                                               \
    while (!(tree).IsLeaf(leaf)) {                                  \
      if (count == 0) {                                             \
        KV_BITS_REFILL();                                           \
        if (count == 0) return LZSSStatus::kTruncated;              \
      }                                                             \
      (leaf) = (tree).Step((leaf), unsigned(bits & 1u));            \
      bits >>= 1;                                                   \
      --count;                                                      \
    }                                                               \
  } while (0)

// Grow for the Huffman loop, which keeps pos in a register: the new pos, or
// SIZE_MAX when there is no room.
__attribute__((noinline)) size_t GrowAt(Output& out, size_t pos, size_t need) {
  return Grow(out, pos, need) ? pos : SIZE_MAX;
}

#define KV_RESERVE_AT(n)                                                 \
  do {                                                                   \
    if ((n) > cap - pos) {                                               \
      pos = GrowAt(out, pos, (n));                                       \
      if (pos == SIZE_MAX) return out.failure;                           \
      dst = out.data;                                                    \
      cap = out.capacity;                                                \
    }                                                                    \
  } while (0)

constexpr unsigned kSymbolTableBits = LZSSHuffmanTree::kSymbolTableBits;
constexpr unsigned kDistanceTableBits = LZSSHuffmanTree::kDistanceTableBits;
// Items decoded by walking the trees before their tables are made: a young
// tree's weights are all alike, so nearly every update moves nodes near the
// root, which the tables would have to follow; and a small block is done
// before tables would pay for themselves.
constexpr unsigned kItemsBeforeTables = 1024;

LZSSStatus DecodeHuffman(Input& input, const WindowClass& wc, Output& out, size_t& produced) {
  uint8_t* dst = out.data;
  size_t cap = out.capacity;
  size_t pos = 0;
  LZSSHuffmanTree symbols(kSymbolCount);
  LZSSHuffmanTree distances(wc.distanceSymbols);
  const uint32_t* symbolTable = nullptr;
  const uint32_t* distanceTable = nullptr;
  unsigned itemsBeforeTables = kItemsBeforeTables;
  const unsigned rawBits = wc.rawDistanceBits;
  uint64_t bits = 0;
  unsigned count = 0;
  const uint8_t* in = input.in;
  const uint8_t* end = input.end;
  for (;;) {
    // Enough for a whole item with codes no longer than the tables: a
    // symbol, 7 extra bits, a distance and 8 raw bits.
    KV_BITS_REFILL();
    if (itemsBeforeTables != 0 && --itemsBeforeTables == 0) {
      symbols.KeepDecodeTable(kSymbolTableBits);
      distances.KeepDecodeTable(kDistanceTableBits);
      symbolTable = symbols.Table();
      distanceTable = distances.Table();
    }
    unsigned leaf;
    KV_BITS_LEAF(symbols, symbolTable, kSymbolTableBits, leaf);
    const unsigned symbol = symbols.SymbolAt(leaf);
    if (symbol < kFirstLengthSymbol) {
      if (!symbols.UpdateLeaf(leaf)) return LZSSStatus::kTreeBroken;
      KV_RESERVE_AT(1);
      dst[pos++] = uint8_t(symbol);
      continue;
    }
    if (symbol == kEndSymbol) break;
    if (symbol >= kSymbolCount) return LZSSStatus::kBadSymbol;
    if (!symbols.UpdateLeaf(leaf)) return LZSSStatus::kTreeBroken;
    const LengthCode& lc = kLengthCodes[symbol - kFirstLengthSymbol];
    unsigned extra = 0;
    if (lc.extraBits) KV_BITS_RAW(lc.extraBits, extra);
    const size_t len = lc.base + extra + kMinMatch;
    unsigned distLeaf, raw;
    KV_BITS_LEAF(distances, distanceTable, kDistanceTableBits, distLeaf);
    const unsigned distSymbol = distances.SymbolAt(distLeaf);
    if (!distances.UpdateLeaf(distLeaf)) return LZSSStatus::kTreeBroken;
    KV_BITS_RAW(rawBits, raw);
    const size_t dist = (size_t(distSymbol) << rawBits) + raw;
    if (dist - 1 >= pos) return LZSSStatus::kBadDistance;  // 0, or before the start
    if (cap - pos >= kFastOutput) {
      CopyMatchWide(dst + pos, dist, len);
    } else {
      KV_RESERVE_AT(len);
      CopyMatch(dst + pos, dist, len);
    }
    pos += len;
  }
  produced = pos;
  return LZSSStatus::kOk;
}

LZSSStatus DecodeInput(Input& input, Output& out, size_t& produced) {
  produced = 0;
  if (input.left != 0) Refill(input, input.in, input.end, kFastInput);
  if (input.in == input.end) return input.failed ? LZSSStatus::kSourceFailed : LZSSStatus::kEmptyBlock;
  const uint8_t header = *input.in++;
  const unsigned method = header & kHeaderMethodMask;
  const unsigned windowClass = (header >> kHeaderClassShift) & 3u;
  if ((header & kHeaderReservedMask) != 0 || windowClass == 3) return LZSSStatus::kBadHeader;
  if (method == 0) {
    const uint64_t count = static_cast<uint64_t>(input.end - input.in) + input.left;
    if (out.sink != nullptr) {
      if (count > out.limit) return LZSSStatus::kOutputTooSmall;
      // Handed on as it is read.
      for (;;) {
        const size_t piece = static_cast<size_t>(input.end - input.in);
        if (piece && !out.sink->Put(input.in, piece)) return LZSSStatus::kSinkFailed;
        out.flushed += piece;
        input.in = input.end;
        if (input.left == 0) break;
        Refill(input, input.in, input.end, 1);
        if (input.failed) return LZSSStatus::kSourceFailed;
      }
      return LZSSStatus::kOk;
    }
    size_t start = 0;
    if (count > out.capacity && !Grow(out, start, count)) return LZSSStatus::kOutputTooSmall;
    if (count) std::memcpy(out.data, input.in, count);
    produced = count;
    return LZSSStatus::kOk;
  }
  if (windowClass == 0) return DecodeGroups(input, 0, out, produced);
  if (method > kMaxLevel) return LZSSStatus::kBadHeader;
  if (!kLevels[method].huffman) return DecodeGroups(input, windowClass, out, produced);
  return DecodeHuffman(input, kWindowClasses[windowClass], out, produced);
}

LZSSStatus Decode(std::span<const uint8_t> src, Output& out, size_t& produced) {
  Input input{src.data(), src.data() + src.size()};
  return DecodeInput(input, out, produced);
}

// The sink's side of a decode: what the decode left in the buffer follows
// what it handed on.
LZSSStatus FinishSink(LZSSStatus status, LZSSSink& sink, Output& out, size_t pending, size_t& produced) {
  if (status != LZSSStatus::kOk) return status;
  if (pending != 0 && !sink.Put(out.data, pending)) return LZSSStatus::kSinkFailed;
  produced = out.flushed + pending;
  return LZSSStatus::kOk;
}

}  // namespace

const char* LZSSStatusText(LZSSStatus status) {
  switch (status) {
    case LZSSStatus::kOk: return "ok";
    case LZSSStatus::kEmptyBlock: return "empty block";
    case LZSSStatus::kBadHeader: return "bad block header";
    case LZSSStatus::kTruncated: return "block truncated";
    case LZSSStatus::kBadDistance: return "match reaches before the start of the data";
    case LZSSStatus::kBadSymbol: return "bad length symbol";
    case LZSSStatus::kOutputTooSmall: return "decoded data too large";
    case LZSSStatus::kTreeBroken: return "coding tree damaged";
    case LZSSStatus::kSinkFailed: return "decoded data could not be written";
    case LZSSStatus::kSourceFailed: return "block could not be read";
  }
  return "unknown error";
}

LZSSStatus LZSSDecompressBlock(std::span<const uint8_t> src, std::span<uint8_t> dest, size_t& produced) {
  Output out{dest.data(), dest.size(), nullptr, dest.size()};
  return Decode(src, out, produced);
}

LZSSStatus LZSSDecompressToVector(std::span<const uint8_t> src, std::vector<uint8_t>& dest, size_t limit) {
  dest.clear();
  Output out{dest.data(), 0, &dest, limit};
  size_t produced = 0;
  const LZSSStatus status = Decode(src, out, produced);
  dest.resize(status == LZSSStatus::kOk ? produced : 0);
  return status;
}

LZSSStatus LZSSDecompressToSink(std::span<const uint8_t> src, LZSSSink& sink, size_t limit, size_t& produced) {
  produced = 0;
  SinkBuffer buffer(kSinkBufferBytes);
  if (!buffer.data) return LZSSStatus::kOutputTooSmall;
  Output out{buffer.data, std::min(kSinkBufferBytes, limit), nullptr, limit, &sink};
  size_t pending = 0;
  const LZSSStatus status = Decode(src, out, pending);
  return FinishSink(status, sink, out, pending, produced);
}

LZSSStatus LZSSDecompressStream(LZSSSource& source, uint64_t size, LZSSSink& sink, size_t limit, size_t& produced,
                                size_t partBytes) {
  produced = 0;
  partBytes = std::max<size_t>(partBytes, 1);
  SinkBuffer buffer(kSinkBufferBytes);
  SourceBuffer read(SourceBufferBytes(partBytes));
  if (!buffer.data || !read.data) return LZSSStatus::kOutputTooSmall;
  Output out{buffer.data, std::min(kSinkBufferBytes, limit), nullptr, limit, &sink};
  Input input{read.data, read.data, &source, size, read.data, partBytes};
  size_t pending = 0;
  LZSSStatus status = DecodeInput(input, out, pending);
  // A source that failed cut the block short, whatever the decoder made of
  // the cut.
  if (input.failed) status = LZSSStatus::kSourceFailed;
  return FinishSink(status, sink, out, pending, produced);
}
