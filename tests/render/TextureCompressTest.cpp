// The texture compressor: the uncompressed chain, the pixel rules, the DXT
// path through NVIDIA Texture Tools, and the compression pass.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/zun/standard/BitmapFile.h"
#include "platform/zun/standard/Options.h"
#include "render/textures/DXT1BlockRepair.h"
#include "render/textures/TextureCompressHandlers.h"
#include "tests/render/TextureTestSupport.h"

namespace {

using texture_test::DecodeDXT1Block;
using texture_test::Near;
using texture_test::Solid;
using texture_test::TestTexture;
using Zun::Bitmap;
using Zun::TextureCompress;

std::vector<std::pair<uint32_t, uint32_t>> Sizes(const TextureCompress& list) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < list.Count(); ++i) out.emplace_back(list.Level(i)->Width(), list.Level(i)->Height());
  return out;
}

TEST(TextureCompressTest, UncompressedChainHalvesDownToOnePixel) {
  using Chain = std::vector<std::pair<uint32_t, uint32_t>>;
  struct Case {
    uint32_t width, height;
    Chain chain;
  } cases[] = {
      {1, 1, {{1, 1}}},
      {4, 1, {{4, 1}, {2, 1}, {1, 1}}},
      {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    for (bool mips : {false, true}) {
      Bitmap source = Solid(c.width, c.height, 0xFF102030);
      TextureCompress list;
      ASSERT_TRUE(Zun::CompressImage(source, list, 1, true, false, false, mips, false));
      EXPECT_EQ(Sizes(list), c.chain) << c.width << "x" << c.height;
      EXPECT_EQ(list.Level(0)->GetFormat(), Bitmap::kFormatAlpha);
    }
  }
}

TEST(TextureCompressTest, OpaqueSourcesGetFullAlphaOnNonzeroPixelsOnly) {
  Bitmap source(2, 1);
  source.Row(0)[0] = 0x00112233;
  source.Row(0)[1] = 0;
  source.SetFormat(Bitmap::kFormatNoAlpha);
  TextureCompress list;
  ASSERT_TRUE(Zun::CompressImage(source, list, 3, false, false, false, false, false));
  EXPECT_EQ(list.Level(0)->Row(0)[0], 0xFF112233u);
  EXPECT_EQ(list.Level(0)->Row(0)[1], 0u);
  EXPECT_EQ(list.Level(0)->GetFormat(), Bitmap::kFormatNoAlpha);
}

TEST(TextureCompressTest, BadSourcesAndCodesAppendNothing) {
  TextureCompress list;
  Bitmap alternate = Solid(4, 4, 0xFF000000, Bitmap::kFormatAlternate);
  EXPECT_FALSE(Zun::CompressImage(alternate, list, 1, true, false, false, true, false));
  Bitmap good = Solid(4, 4, 0xFF000000);
  EXPECT_FALSE(Zun::CompressImage(good, list, 7, true, false, false, true, false));
  EXPECT_EQ(list.Count(), 0u);
}

TEST(TextureCompressTest, SolidColourCompressesToDXT1LevelsThatDecodeBack) {
  const uint32_t colour = Zun::MakeColour(200, 100, 40, 255);
  Bitmap source = Solid(8, 8, colour, Bitmap::kFormatNoAlpha);
  TextureCompress list;
  Zun::String error;
  ASSERT_TRUE(Zun::CompressImage(source, list, 10, false, true, false, true, false, &error)) << error.c_str();
  ASSERT_EQ(list.Count(), 4u);
  const size_t expected[] = {32, 8, 8, 8};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list.Level(i)->GetFormat(), Bitmap::kFormatBlocks);
    EXPECT_EQ(list.Level(i)->DataSize(), expected[i]) << "level " << i;
  }
  uint32_t pixels[16];
  DecodeDXT1Block(list.Level(0)->Data(), pixels);
  for (uint32_t p : pixels) EXPECT_TRUE(Near(p, colour, 8)) << std::hex << p;
  EXPECT_TRUE(error.IsEmpty());
}

TEST(TextureCompressTest, DXT1WithAlphaKeepsATransparentPixelTransparent) {
  Bitmap source = Solid(4, 4, Zun::MakeColour(0, 200, 0, 255));
  source.Row(0)[0] = 0;
  for (bool alpha : {true, false}) {
    TextureCompress list;
    Bitmap copy = source;
    ASSERT_TRUE(Zun::CompressImage(copy, list, 10, alpha, false, false, false, false));
    ASSERT_EQ(list.Count(), 1u);
    uint32_t pixels[16];
    DecodeDXT1Block(list.Level(0)->Data(), pixels);
    EXPECT_EQ(Zun::ColourAlpha(pixels[0]), alpha ? 0 : 255);
    EXPECT_EQ(Zun::ColourAlpha(pixels[5]), 255);
  }
}

// A smooth ramp (a corner of odd.png) on which the texture library's DXT1
// encoder returns blocks with a black (or, with one-bit alpha, transparent)
// pixel in the middle of the ramp. Every stored block decodes to its source
// within DXT1's error: level 0 against the image, the smaller levels of the
// opaque texture against a box-scaled image, which differs a little from the
// library's filter.
TEST(TextureCompressTest, DXT1BlocksOfASmoothRampDecodeCloseToTheirSource) {
  Bitmap image;
  Zun::String error;
  ASSERT_TRUE(Zun::BitmapFile::Load(
      Zun::FilePath((std::string(KORVEX_TEST_SOURCE_DIR) + "/tests/fixtures/textures/smooth.png").c_str()), image,
      error))
      << error.c_str();
  ASSERT_EQ(image.Width(), 64u);
  for (bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "DXT1 with one-bit alpha" : "DXT1");
    Bitmap source = image;
    if (alpha) {
      // Stripes of transparent pixels across the ramp.
      source.SetFormat(Bitmap::kFormatAlpha);
      for (uint32_t y = 0; y < source.Height(); ++y)
        for (uint32_t x = 0; x < source.Width(); ++x)
          if ((x / 3 + y / 5) % 2) source.Row(y)[x] &= 0x00FFFFFFu;
    }
    const Bitmap original = source;
    TextureCompress list;
    ASSERT_TRUE(Zun::CompressImage(source, list, 10, alpha, false, false, true, false, &error)) << error.c_str();
    ASSERT_EQ(list.Count(), 7u);
    // The filtered alpha of smaller levels is no longer the stripes.
    for (uint32_t level = 0; level < (alpha ? 1u : 3u); ++level) {
      SCOPED_TRACE(level);
      const Bitmap* blocks = list.Level(level);
      const uint32_t width = blocks->Width(), height = blocks->Height();
      const Bitmap expected = level == 0 ? original : original.Scale(width, height);
      const int tolerance = level == 0 ? 8 : 24;
      int far = 0;
      for (uint32_t by = 0; by < height / 4; ++by)
        for (uint32_t bx = 0; bx < width / 4; ++bx) {
          uint32_t pixels[16];
          DecodeDXT1Block(blocks->Data() + (by * (width / 4) + bx) * 8, pixels);
          for (int i = 0; i < 16; ++i) {
            const uint32_t want = expected.Row(by * 4 + i / 4)[bx * 4 + i % 4];
            if (alpha) {
              EXPECT_EQ(Zun::ColourAlpha(pixels[i]), Zun::ColourAlpha(want) < 128 ? 0 : 255);
            }
            if (alpha && Zun::ColourAlpha(want) < 128) continue;
            if (!alpha) {
              EXPECT_EQ(Zun::ColourAlpha(pixels[i]), 255);
            }
            if (!Near(pixels[i] | 0xFF000000u, want | 0xFF000000u, tolerance)) ++far;
          }
        }
      EXPECT_EQ(far, 0);
    }
  }
}

TEST(TextureCompressTest, DXT3AndDXT5UseSixteenByteBlocks) {
  for (uint32_t code : {11u, 12u}) {
    Bitmap source = Solid(16, 8, 0x80FF0000);
    TextureCompress list;
    ASSERT_TRUE(Zun::CompressImage(source, list, code, true, false, false, true, false));
    ASSERT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.Level(0)->DataSize(), 128u);
    EXPECT_EQ(list.Level(4)->DataSize(), 16u);
  }
}

TEST(TextureCompressTest, ConversionsSideBySideEachCompressWhole) {
  std::vector<std::thread> threads;
  bool ok[4] = {};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&ok, i] {
      Bitmap source = Solid(64, 64, Zun::MakeColour(static_cast<uint8_t>(i * 60), 20, 30, 255));
      TextureCompress list;
      Zun::String error;
      ok[i] = Zun::CompressImage(source, list, i % 2 ? 12 : 10, false, false, false, true, false, &error) &&
              list.Count() == 7 && error.IsEmpty();
    });
  for (std::thread& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

// The squared colour error of a DXT level against its source, block by
// block in the stored order.
uint64_t ColourError(const Bitmap& level, const Bitmap& source, uint32_t code) {
  const size_t blockBytes = code == 10 ? 8 : 16;
  const uint32_t across = (source.Width() + 3) / 4;
  uint64_t error = 0;
  for (size_t b = 0; b * blockBytes < level.DataSize(); ++b) {
    uint32_t pixels[16];
    if (code == 10)
      Zun::DecodeDXT1Block(level.Data() + b * blockBytes, pixels);
    else
      Zun::DecodeColourBlock(level.Data() + b * blockBytes + 8, true, pixels);
    for (uint32_t p = 0; p < 16; ++p) {
      const uint32_t x = static_cast<uint32_t>(b % across) * 4 + p % 4, y = static_cast<uint32_t>(b / across) * 4 + p / 4;
      if (x >= source.Width() || y >= source.Height()) continue;
      for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((source.Row(y)[x] >> shift) & 0xFF) - static_cast<int>((pixels[p] >> shift) & 0xFF);
        error += static_cast<uint64_t>(d * d);
      }
    }
  }
  return error;
}

// A single level is compressed in bands of rows, side by side with idle
// workers: the level has the size and block order of the image compressed
// in one piece and comes as close to the source. The library's DXT1 fit
// reads a value it never set, so its blocks (and their error, by a few
// percent) vary with the thread and the run, banded or not: DXT1 is held
// to a tenth of the one piece's error, DXT3 and DXT5 to its bytes. A band
// out of place or left out is hundreds of times off.
TEST(TextureCompressTest, ImagesCompressedInBandsMatchTheImageInOnePiece) {
  // Noise over ramps, its alpha ranging and sometimes 0, so no two blocks
  // are alike; 204 rows leave a last band of one block row.
  Bitmap image(128, 204);
  uint32_t noise = 12345;
  for (uint32_t y = 0; y < image.Height(); ++y)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const uint8_t alpha = (x + y) % 7 == 0 ? 0 : static_cast<uint8_t>(x * 2 + y);
      image.Row(y)[x] = Zun::MakeColour(static_cast<uint8_t>(x * 2 + (noise & 15)),
                                        static_cast<uint8_t>(y + ((noise >> 4) & 15)), static_cast<uint8_t>(x ^ y), alpha);
    }
  const struct {
    uint32_t code;
    bool alpha;
  } cases[] = {{10, false}, {11, true}, {12, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Bitmap whole(image), banded(image);
    TextureCompress one, bands;
    Zun::String error;
    ASSERT_TRUE(Zun::CompressImage(whole, one, c.code, c.alpha, false, false, false, false, &error, 204))
        << error.c_str();
    ASSERT_TRUE(Zun::CompressImage(banded, bands, c.code, c.alpha, false, false, false, false, &error, 8))
        << error.c_str();
    ASSERT_EQ(one.Count(), 1u);
    ASSERT_EQ(bands.Count(), 1u);
    EXPECT_EQ(Sizes(bands), Sizes(one));
    ASSERT_EQ(bands.Level(0)->DataSize(), one.Level(0)->DataSize());
    const uint64_t inOnePiece = ColourError(*one.Level(0), whole, c.code);
    EXPECT_LE(ColourError(*bands.Level(0), banded, c.code), inOnePiece + inOnePiece / 10);
    if (c.code != 10) {
      EXPECT_EQ(std::memcmp(bands.Level(0)->Data(), one.Level(0)->Data(), one.Level(0)->DataSize()), 0);
    }
  }
}

TEST(OurOutputHandlerTest, LevelsOfExactlyTheAnnouncedSizeAreHandedOver) {
  TextureCompress list;
  const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  {
    Zun::OurOutputHandler handler(list);
    handler.beginImage(16, 4, 4, 1, 0, 0);
    EXPECT_TRUE(handler.writeData(bytes, 10));
    EXPECT_FALSE(handler.writeData(bytes, 7));  // one byte too many: nothing copied
    EXPECT_TRUE(handler.writeData(bytes + 10, 6));
    EXPECT_FALSE(handler.writeData(bytes, 1));
    handler.beginImage(8, 2, 2, 1, 0, 1);  // hands the first level over
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(list.Level(0)->Data(), list.Level(0)->Data() + 16),
              std::vector<uint8_t>(bytes, bytes + 16));
    EXPECT_TRUE(handler.writeData(bytes, 4));
    handler.Flush();  // half a level is dropped
    EXPECT_EQ(list.Count(), 1u);
    handler.beginImage(8, 1, 1, 1, 0, 2);
    EXPECT_TRUE(handler.writeData(bytes, 3));
  }  // an unfinished level goes with the handler (ASan would see a leak)
  EXPECT_EQ(list.Count(), 1u);
  Zun::OurOutputHandler handler(list);
  EXPECT_FALSE(handler.writeData(bytes, 1));  // nothing begun
  handler.beginImage(-1, 4, 4, 1, 0, 0);
  EXPECT_FALSE(handler.writeData(bytes, 1));
}

TEST(OurErrorHandlerTest, EachConversionKeepsItsOwnText) {
  Zun::String first("old"), second;
  Zun::OurErrorHandler a(&first), b(&second);
  EXPECT_TRUE(first.IsEmpty());
  a.error(nvtt::Error_InvalidInput);
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_TRUE(second.IsEmpty());
  b.error(nvtt::Error_FileWrite);
  EXPECT_FALSE(first == second);
  Zun::OurErrorHandler none(nullptr);
  none.error(nvtt::Error_Unknown);
}

TEST(TextureCompressTest, NormalMapsUseTheBoxFilterAndOthersTheKaiserFilter) {
  EXPECT_EQ(Zun::MipFilterFor(true), 0);
  EXPECT_EQ(Zun::MipFilterFor(false), 2);
}

// The pass over a resource's slices.
TEST(CompressionPassTest, ScalesModifiesAndStoresEverySlice) {
  TestTexture texture;
  Zun::Options options("-Compression=none -MaxTextureSize=4 -Hint=modifymap");
  texture.AddSlice(Solid(8, 8, 0x11223344));
  texture.AddSlice(Solid(8, 8, 0));
  texture.ReadOptions(options);
  texture.SetAlphaHint(1);
  ASSERT_TRUE(texture.CompressSlices(false));
  ASSERT_EQ(texture.GetImageCount(), 2u);
  const TextureCompress* first = texture.GetImage(0);
  EXPECT_EQ(Sizes(*first), (std::vector<std::pair<uint32_t, uint32_t>>{{4, 4}, {2, 2}, {1, 1}}));
  EXPECT_EQ(first->Level(0)->Row(0)[0], 0x1122CC44u);  // green byte turned
  EXPECT_EQ(texture.GetImage(1)->Level(0)->Row(0)[0], 0u);
  std::unique_ptr<Bitmap> view(texture.GetMip(1, 0, 0, 0));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->Width(), 2u);
  EXPECT_EQ(texture.GetMip(3, 0, 0, 0), nullptr);
  EXPECT_EQ(texture.GetMip(0, 2, 0, 0), nullptr);
}

TEST(CompressionPassTest, NoSlicesPassWithNoImagesAndLockUnlockEmpties) {
  TestTexture empty;
  EXPECT_TRUE(empty.CompressSlices(true));
  EXPECT_EQ(empty.GetImageCount(), 0u);
  EXPECT_FALSE(empty.GetMipLock());

  TestTexture texture;
  Zun::Options options("-Compression=auto");
  texture.AddSlice(Solid(4, 4, 0xFFFFFFFF));
  texture.ReadOptions(options);
  ASSERT_TRUE(texture.GetMipLock());
  EXPECT_EQ(texture.GetImageCount(), 1u);
  EXPECT_TRUE(texture.GetMipUnlock());
  EXPECT_EQ(texture.GetImageCount(), 0u);
  EXPECT_FALSE(texture.GetMipUnlock());
}

TEST(BitmapScaleTest, BoxAveragesEachByte) {
  Bitmap image(2, 2);
  image.Row(0)[0] = 0x00000000;
  image.Row(0)[1] = 0x04040404;
  image.Row(1)[0] = 0x08080808;
  image.Row(1)[1] = 0x0C0C0C0C;
  image.SetFormat(Bitmap::kFormatNoAlpha);
  const Bitmap half = image.Scale(1, 1);
  EXPECT_EQ(half.Row(0)[0], 0x06060606u);
  EXPECT_EQ(half.GetFormat(), Bitmap::kFormatNoAlpha);
  const Bitmap twice = image.Scale(4, 4);
  EXPECT_EQ(twice.Row(3)[3], 0x0C0C0C0Cu);
  EXPECT_TRUE(image.Scale(0, 4).IsEmpty());
}

}  // namespace
