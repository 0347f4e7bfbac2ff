#pragma once
// A check of the DXT1 blocks the texture library returns (and of the colour
// halves of its DXT3 and DXT5 blocks), against the pixels they were made
// from, and a repair of the blocks it gets wrong.
//
// The library's three-colour fit (a block whose first colour word is not
// above the second) now and then gives one pixel index 3, which such a
// block decodes as black, and as transparent in DXT1 with one-bit alpha.
// Smooth gradients show it most: a pixel in the middle of a ramp comes out
// as a black or see-through hole. Each block is decoded as a display
// decodes it and compared with its source; one that is off by more than a
// block's colours can explain is encoded again here, and the better block is
// kept, so no stored block decodes worse than what the library returned.

#include <cstddef>
#include <cstdint>

namespace Zun {

// The pixels of one DXT1 block as a display decodes it (BGRA words as a
// Bitmap holds them; index 3 of a three-colour block is black with alpha 0).
void DecodeDXT1Block(const uint8_t* block, uint32_t (&out)[16]);
// The same for a colour block that may always have four colours, as the
// colour half of a DXT3 or DXT5 block has.
void DecodeColourBlock(const uint8_t* block, bool fourColours, uint32_t (&out)[16]);

// Checks and repairs the blocks (8 bytes each, rows of ceil(width / 4)
// blocks, blockBytes in all) of one level made from pixels (width x height,
// four bytes each: blue, green, red, alpha; pixelBytes in all). alpha:
// one-bit alpha, where a source alpha below 128 must decode transparent and
// any other opaque. Returns the blocks encoded again, or -1 when the sizes
// do not fit the level.
int64_t RepairDXT1Blocks(uint8_t* blocks, size_t blockBytes, const uint8_t* pixels, size_t pixelBytes, uint32_t width,
                         uint32_t height, bool alpha);

// The same for the colour halves of DXT3 and DXT5 blocks (16 bytes each,
// the colour block in the last 8), which always have four colours. The
// library fits them as DXT1 blocks, and may give one in the three-colour
// order, whose indices then point at the wrong colours. A block is stored
// so that a display taking the order of its colour words into account
// decodes it the same way. The alpha halves stay as they are.
int64_t RepairDXT3Or5ColourBlocks(uint8_t* blocks, size_t blockBytes, const uint8_t* pixels, size_t pixelBytes,
                                  uint32_t width, uint32_t height);

}  // namespace Zun
