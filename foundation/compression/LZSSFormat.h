#pragma once
// Constants of the LZSS block format, shared by the coder, the decoder and the
// tests.
//
// A block is one header byte and a body. Header: bits 0-3 the method (the
// level used: 0 stored, 1-6 flag groups, 7-9 adaptive Huffman), bits 4-5 the
// window class, bits 6-7 zero.
//
// Flag groups: a little-endian u32 flag word, consumed from bit 0, followed by
// the bytes of the items its bits describe. As soon as bit 31 has been used
// the next flag word follows, even in the middle of an item, and the rest of
// that item's bytes come after it.
//   class 0:    0 literal + byte
//               1 b0 b1 b2: c = b0 + 2 b1 + 4 b2; [byte length-3 when c = 7,
//                 else length = c + 3]; byte distance
//   class 1, 2: 1 match: u16 w; distance = w & (window - 1);
//                 c = w >> offsetBits; [byte length-3 when c is all ones,
//                 else length = c + 3]
//               0 0 literal + byte
//               0 1 run: byte n, then n + 3 literal bytes
//
// Adaptive Huffman: a bit stream read from bit 0 of each byte upwards, padded
// with zero bits to a 16-bit boundary after the end symbol. Symbols go root
// first through a symbol tree (0-255 literals, 256-271 length codes, 272 end)
// and a distance tree; raw bits go low bit first.
//   match: length symbol, its extra bits (length = base + extra + 3), then a
//   distance symbol s and rawDistanceBits bits r: distance = (s << raw) + r.

#include <cstdint>

namespace LZSSFormat {

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMaxLevel = 9;

constexpr uint8_t kHeaderMethodMask = 0x0F;
constexpr unsigned kHeaderClassShift = 4;
constexpr uint8_t kHeaderReservedMask = 0xC0;

struct WindowClass {
  unsigned offsetBits;       // the window is 1 << offsetBits bytes
  unsigned distanceSymbols;  // symbols of the Huffman distance tree
  unsigned rawDistanceBits;  // raw bits after each distance symbol
};
constexpr WindowClass kWindowClasses[3] = {{8, 16, 4}, {12, 64, 6}, {14, 64, 8}};

struct Level {
  unsigned windowClass;
  unsigned goodLength;  // a match this long ends the search
  bool huffman;
};
constexpr Level kLevels[kMaxLevel + 1] = {
    {0, 0, false},   {1, 8, false},   {1, 16, false}, {1, 32, false}, {2, 64, false},
    {2, 128, false}, {2, 256, false}, {2, 64, true},  {2, 128, true}, {2, 256, true}};

// Huffman symbol tree.
constexpr unsigned kSymbolCount = 273;
constexpr unsigned kFirstLengthSymbol = 256;
constexpr unsigned kEndSymbol = 272;

struct LengthCode {
  unsigned base;  // of length - 3
  unsigned extraBits;
};
constexpr unsigned kLengthCodeCount = 16;
constexpr LengthCode kLengthCodes[kLengthCodeCount] = {
    {0, 0},  {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 1},  {7, 1},   {9, 2},
    {13, 2}, {17, 3}, {25, 3}, {33, 4}, {49, 4}, {65, 5}, {97, 5}, {129, 7}};

// Runs of literals in class 1 and 2 flag groups.
constexpr unsigned kMinRun = 6;
constexpr unsigned kMaxRun = 258;

// Inputs this small are always stored.
constexpr unsigned kMaxStoredOnly = 6;

}  // namespace LZSSFormat
