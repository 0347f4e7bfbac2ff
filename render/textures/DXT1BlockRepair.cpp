#include "render/textures/DXT1BlockRepair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/zun/standard/Bitmap.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

namespace Zun {

namespace {

// A block whose worst pixel is off by no more than this in any channel is
// taken as the library made it; the library's faults are far larger.
constexpr int kSuspectError = 32;
constexpr uint64_t kUnusable = std::numeric_limits<uint64_t>::max();

// How the blocks of a level hold their colours.
struct Layout {
  size_t stride;        // bytes per block
  size_t colourOffset;  // where its colour block starts
  bool alpha;           // DXT1 with one-bit alpha
  bool fourColours;     // always four colours, whatever the order of the colour words
};

struct BlockPixels {
  uint32_t colour[16];  // BGRA words; positions outside the level repeat its edge
  bool inside[16];
  bool transparent[16];  // with one-bit alpha: alpha below 128
  bool anyTransparent = false;
};

struct Score {
  uint64_t squared = kUnusable;  // summed over the colour bytes of the pixels shown
  int worst = 255;
};

uint32_t Expand(uint32_t value, int bits) {
  return bits == 5 ? (value << 3 | value >> 2) : (value << 2 | value >> 4);
}

uint32_t Word(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

// The block's error against the pixels; unusable when a pixel's
// transparency comes out wrong, and, where a block always has four colours,
// when it is one that a display taking the colour words' order into account
// would decode otherwise.
Score Measure(const uint8_t* block, const BlockPixels& pixels, const Layout& layout) {
  const bool alpha = layout.alpha;
  if (layout.fourColours && Word(block) <= Word(block + 2)) {
    const uint32_t bits = Word(block + 4) | Word(block + 6) << 16;
    // Indices 0 and 1 mean the same either way; with two equal words index
    // 2 does too.
    const uint32_t differing = Word(block) < Word(block + 2) ? bits & 0xAAAAAAAAu : bits & (bits >> 1) & 0x55555555u;
    if (differing != 0) return Score();
  }
  uint32_t decoded[16];
  DecodeColourBlock(block, layout.fourColours, decoded);
  Score score;
  score.squared = 0;
  score.worst = 0;
  for (int i = 0; i < 16; ++i) {
    if (!pixels.inside[i]) continue;
    if (alpha) {
      if (pixels.transparent[i] != (ColourAlpha(decoded[i]) == 0)) return Score();
      if (pixels.transparent[i]) continue;
    }
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((pixels.colour[i] >> shift) & 0xFF) - static_cast<int>((decoded[i] >> shift) & 0xFF);
      score.squared += static_cast<uint64_t>(d * d);
      score.worst = std::max(score.worst, std::abs(d));
    }
  }
  return score;
}

uint16_t Pack565(const float (&c)[3]) {
  auto channel = [](float v, int maximum) {
    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 255.0f) * static_cast<float>(maximum) / 255.0f));
  };
  // c holds red, green, blue.
  return static_cast<uint16_t>(channel(c[0], 31) << 11 | channel(c[1], 63) << 5 | channel(c[2], 31));
}

// A block from the two ends of the pixels' spread along their main axis:
// four colours, or three and transparent when some pixels are transparent.
void RangeFit(const BlockPixels& pixels, bool fourColours, uint8_t (&block)[8]) {
  float points[16][3];
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    if (!pixels.inside[i] || pixels.transparent[i]) continue;
    points[count][0] = static_cast<float>(ColourRed(pixels.colour[i]));
    points[count][1] = static_cast<float>(ColourGreen(pixels.colour[i]));
    points[count][2] = static_cast<float>(ColourBlue(pixels.colour[i]));
    ++count;
  }
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) mean[c] += points[i][c] / static_cast<float>(count);
  float covariance[3][3] = {};
  for (int i = 0; i < count; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) covariance[a][b] += (points[i][a] - mean[a]) * (points[i][b] - mean[b]);
  float axis[3] = {1, 1, 1};
  for (int step = 0; step < 8; ++step) {
    float next[3] = {};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) next[a] += covariance[a][b] * axis[b];
    const float length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
    if (length < 1e-6f) break;
    for (int a = 0; a < 3; ++a) axis[a] = next[a] / length;
  }
  float low = 0, high = 0;
  for (int i = 0; i < count; ++i) {
    const float t = (points[i][0] - mean[0]) * axis[0] + (points[i][1] - mean[1]) * axis[1] +
                    (points[i][2] - mean[2]) * axis[2];
    low = std::min(low, t);
    high = std::max(high, t);
  }
  float lowEnd[3], highEnd[3];
  for (int c = 0; c < 3; ++c) {
    lowEnd[c] = mean[c] + low * axis[c];
    highEnd[c] = mean[c] + high * axis[c];
  }
  uint16_t first = Pack565(highEnd), second = Pack565(lowEnd);
  // Four colours need the first word above the second; three and
  // transparent need it not above.
  if (pixels.anyTransparent ? first > second : first < second) std::swap(first, second);
  std::memset(block, 0, sizeof block);
  block[0] = static_cast<uint8_t>(first);
  block[1] = static_cast<uint8_t>(first >> 8);
  block[2] = static_cast<uint8_t>(second);
  block[3] = static_cast<uint8_t>(second >> 8);
  // Each index's colour, as a block with every pixel at that index decodes.
  uint32_t palette[4];
  for (int index = 0; index < 4; ++index) {
    uint8_t probe[8] = {block[0], block[1], block[2], block[3]};
    std::memset(probe + 4, index * 0x55, 4);
    uint32_t decoded[16];
    DecodeColourBlock(probe, fourColours, decoded);
    palette[index] = decoded[0];
  }
  // Two equal words leave one colour: index 0, whichever way it is decoded.
  const int usable = first > second ? 4 : first == second ? 1 : 3;
  uint32_t indices = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (pixels.inside[i] && pixels.transparent[i]) {
      best = 3;
    } else if (pixels.inside[i]) {
      uint64_t bestError = kUnusable;
      for (int index = 0; index < usable; ++index) {
        uint64_t error = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const int d = static_cast<int>((pixels.colour[i] >> shift) & 0xFF) -
                        static_cast<int>((palette[index] >> shift) & 0xFF);
          error += static_cast<uint64_t>(d * d);
        }
        if (error < bestError) {
          bestError = error;
          best = index;
        }
      }
    }
    indices |= static_cast<uint32_t>(best) << (2 * i);
  }
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(indices >> (8 * i));
}

}  // namespace

void DecodeDXT1Block(const uint8_t* block, uint32_t (&out)[16]) { DecodeColourBlock(block, false, out); }

void DecodeColourBlock(const uint8_t* block, bool fourColours, uint32_t (&out)[16]) {
  const uint32_t first = block[0] | static_cast<uint32_t>(block[1]) << 8;
  const uint32_t second = block[2] | static_cast<uint32_t>(block[3]) << 8;
  uint32_t palette[4][3];  // red, green, blue
  const uint32_t a[3] = {Expand(first >> 11, 5), Expand((first >> 5) & 63, 6), Expand(first & 31, 5)};
  const uint32_t b[3] = {Expand(second >> 11, 5), Expand((second >> 5) & 63, 6), Expand(second & 31, 5)};
  const bool four = fourColours || first > second;
  for (int c = 0; c < 3; ++c) {
    palette[0][c] = a[c];
    palette[1][c] = b[c];
    palette[2][c] = four ? (2 * a[c] + b[c]) / 3 : (a[c] + b[c]) / 2;
    palette[3][c] = four ? (a[c] + 2 * b[c]) / 3 : 0;
  }
  const uint32_t bits = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
  for (int i = 0; i < 16; ++i) {
    const uint32_t index = (bits >> (2 * i)) & 3;
    out[i] = MakeColour(static_cast<uint8_t>(palette[index][0]), static_cast<uint8_t>(palette[index][1]),
                        static_cast<uint8_t>(palette[index][2]), !four && index == 3 ? 0 : 255);
  }
}

namespace {

int64_t RepairBlocks(uint8_t* blocks, size_t blockBytes, const uint8_t* pixels, size_t pixelBytes, uint32_t width,
                     uint32_t height, const Layout& layout) {
  const bool alpha = layout.alpha;
  const uint64_t across = (uint64_t{width} + 3) / 4, down = (uint64_t{height} + 3) / 4;
  if (width == 0 || height == 0 || blockBytes != across * down * layout.stride ||
      pixelBytes != uint64_t{width} * height * 4)
    return -1;
  int64_t repaired = 0;
  for (uint64_t by = 0; by < down; ++by) {
    for (uint64_t bx = 0; bx < across; ++bx) {
      BlockPixels source;
      for (int i = 0; i < 16; ++i) {
        const uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        const uint8_t* p = pixels + (std::min<uint64_t>(y, height - 1) * width + std::min<uint64_t>(x, width - 1)) * 4;
        source.colour[i] = MakeColour(p[2], p[1], p[0], p[3]);
        source.inside[i] = x < width && y < height;
        source.transparent[i] = alpha && p[3] < 128;
        source.anyTransparent = source.anyTransparent || (source.inside[i] && source.transparent[i]);
      }
      uint8_t* block = blocks + (by * across + bx) * layout.stride + layout.colourOffset;
      const Score returned = Measure(block, source, layout);
      if (returned.squared != kUnusable && returned.worst <= kSuspectError) continue;
      uint8_t best[8];
      std::memcpy(best, block, sizeof best);
      Score bestScore = returned;
      auto consider = [&](const uint8_t (&candidate)[8]) {
        const Score score = Measure(candidate, source, layout);
        if (score.squared < bestScore.squared) {
          bestScore = score;
          std::memcpy(best, candidate, sizeof best);
        }
      };
      uint8_t candidate[8];
      RangeFit(source, layout.fourColours, candidate);
      consider(candidate);
      if (!source.anyTransparent) {
        uint8_t rgba[64];
        for (int i = 0; i < 16; ++i) {
          rgba[4 * i] = ColourRed(source.colour[i]);
          rgba[4 * i + 1] = ColourGreen(source.colour[i]);
          rgba[4 * i + 2] = ColourBlue(source.colour[i]);
          rgba[4 * i + 3] = 255;
        }
        stb_compress_dxt_block(candidate, rgba, 0, STB_DXT_HIGHQUAL);
        consider(candidate);
      }
      if (std::memcmp(best, block, sizeof best) != 0) {
        std::memcpy(block, best, sizeof best);
        ++repaired;
      }
    }
  }
  return repaired;
}

}  // namespace

int64_t RepairDXT1Blocks(uint8_t* blocks, size_t blockBytes, const uint8_t* pixels, size_t pixelBytes, uint32_t width,
                         uint32_t height, bool alpha) {
  return RepairBlocks(blocks, blockBytes, pixels, pixelBytes, width, height, Layout{8, 0, alpha, false});
}

int64_t RepairDXT3Or5ColourBlocks(uint8_t* blocks, size_t blockBytes, const uint8_t* pixels, size_t pixelBytes,
                                  uint32_t width, uint32_t height) {
  return RepairBlocks(blocks, blockBytes, pixels, pixelBytes, width, height, Layout{16, 8, false, true});
}

}  // namespace Zun
