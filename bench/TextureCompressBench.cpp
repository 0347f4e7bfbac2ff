// Texture compression of a 2048 x 2048 image to DXT1 and DXT5 with every mip
// level, through the program's compressor (the library's compression, the
// check of every block and the repair of the wrong ones) beside the texture
// library alone doing the same compression in the same process, with the
// same options, and beside the library's own command-line tool (nvcompress)
// on the same image. The tool's figure includes its process start-up,
// reading the image and writing the file, which are small next to the
// compression. Reports megapixels of level 0 a second ("MP=…/s"). The
// program asks for production quality and the Kaiser mip filter; the tool's
// defaults are normal quality and the box filter.

#include <benchmark/benchmark.h>
#include <nvtt/nvtt.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/zun/standard/Bitmap.h"
#include "render/textures/TextureCompress.h"

namespace {

constexpr uint32_t kSide = 2048;
constexpr double kMegapixels = double(kSide) * kSide / 1e6;

// Smooth colour fields with a little noise, like painted or photographed art.
const Zun::Bitmap& Image() {
  static const Zun::Bitmap image = [] {
    Zun::Bitmap out(kSide, kSide);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = static_cast<int>(seed >> 28) - 8;
        auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
        out.Row(y)[x] =
            Zun::MakeColour(clamp(static_cast<int>(x / 8) + noise), clamp(static_cast<int>(y / 8) + noise),
                            clamp(static_cast<int>((x ^ y) / 16) + noise), clamp(255 - static_cast<int>(x / 16)));
      }
    return out;
  }();
  return image;
}

// The image as an uncompressed 32-bit TGA for the tool.
std::string ImageFile() {
  static const std::string path = [] {
    const std::string file = (std::filesystem::temp_directory_path() / "korvex_texture_bench.tga").string();
    const Zun::Bitmap& image = Image();
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(kSide & 0xFF);
    bytes[13] = static_cast<char>(kSide >> 8);
    bytes[14] = static_cast<char>(kSide & 0xFF);
    bytes[15] = static_cast<char>(kSide >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;
    bytes.append(reinterpret_cast<const char*>(image.Data()), image.DataSize());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }();
  return path;
}

void Ours(benchmark::State& state, uint32_t code) {
  for (auto _ : state) {
    Zun::Bitmap source = Image();
    Zun::TextureCompress list;
    if (!Zun::CompressImage(source, list, code, false, true, false, true, false)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(list.Count());
  }
  state.counters["MP"] = benchmark::Counter(kMegapixels * state.iterations(), benchmark::Counter::kIsRate);
}

// The library's part of Ours alone: what the program asks of it.
struct Discard : nvtt::OutputHandler {
  void beginImage(int, int, int, int, int, int) override {}
  bool writeData(const void*, int size) override {
    bytes += static_cast<size_t>(size);
    return true;
  }
  size_t bytes = 0;
};

void Library(benchmark::State& state, nvtt::Format format) {
  const Zun::Bitmap& image = Image();
  for (auto _ : state) {
    nvtt::Compressor compressor;
    nvtt::InputOptions input;
    nvtt::OutputOptions output;
    nvtt::CompressionOptions compression;
    Discard handler;
    input.setMipmapGeneration(true, -1);
    input.setWrapMode(nvtt::WrapMode_Repeat);
    input.setTextureLayout(nvtt::TextureType_2D, kSide, kSide, 1);
    input.setMipmapData(image.Data(), kSide, kSide, 1, 0, 0);
    input.setMipmapFilter(static_cast<nvtt::MipmapFilter>(Zun::MipFilterFor(false)));
    compression.setFormat(format);
    compression.setQuality(nvtt::Quality_Production);
    output.setOutputHandler(&handler);
    output.setOutputHeader(false);
    if (!compressor.process(input, compression, output)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(handler.bytes);
  }
  state.counters["MP"] = benchmark::Counter(kMegapixels * state.iterations(), benchmark::Counter::kIsRate);
}

void Tool(benchmark::State& state, const char* option) {
  const std::string input = ImageFile();
  const std::string output = input + ".dds";
  const std::string command = std::string("nvcompress ") + option + " " + input + " " + output + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("nvcompress failed (libnvtt-bin installed?)");
  }
  std::filesystem::remove(output);
  state.counters["MP"] = benchmark::Counter(kMegapixels * state.iterations(), benchmark::Counter::kIsRate);
}

void DXT1Ours(benchmark::State& state) { Ours(state, 10); }
void DXT5Ours(benchmark::State& state) { Ours(state, 12); }
void DXT1Library(benchmark::State& state) { Library(state, nvtt::Format_DXT1); }
void DXT5Library(benchmark::State& state) { Library(state, nvtt::Format_DXT5); }
void DXT1Tool(benchmark::State& state) { Tool(state, "-bc1 -repeat"); }
void DXT5Tool(benchmark::State& state) { Tool(state, "-bc3 -repeat"); }

// Ours and the library alone run on the benchmark's thread (an image with
// mips is not split among workers), so they are read on its processor
// time; the tool runs in a process of its own, read on the wall clock.
BENCHMARK(DXT1Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DXT1Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DXT1Tool)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(DXT5Ours)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DXT5Library)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DXT5Tool)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
