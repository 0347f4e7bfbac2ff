// LZSS block coding and CRC-32 beside zlib and LZ4, over the same inputs in
// one process. Prints Google Benchmark's figures, then a summary of MB/s and
// ratios per input.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/compression/CRC32.h"
#include "foundation/compression/LZSSBlock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Linear congruential generator whose 64-bit state wraps on overflow by design. Next returns the
// top 31 bits, since the low bits of such a generator repeat in short cycles; the result therefore
// always fits a non-negative int. Its users seed it with constants, so a given build measures the
// same bytes in every run.
struct Rng {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
};

// Word soup with a skewed vocabulary, punctuation and lines, like
// configuration files and script sources.
Bytes MakeText(size_t size) {
  static const char* const kWords[] = {
      "the",      "track",  "signal", "asset",   "kuid",     "config", "mesh",    "train",  "station",
      "of",       "and",    "to",     "in",      "texture",  "is",     "for",     "while",  "return",
      "vehicle",  "string", "int",    "float",   "junction", "speed",  "limit",   "shunt",  "coupler",
      "category", "region", "era",    "version", "username", "kind",   "traincar", "bogey", "enginespec"};
  // 36 words. Their order matters, because the pick below favours the front of the table.
  constexpr size_t kCount = sizeof kWords / sizeof kWords[0];
  Rng rng{1};
  Bytes out;
  // Each pass of the loop can overshoot size by less than the 32 spare bytes: at most a ten-letter
  // word, a space with five digits, and a separator.
  out.reserve(size + 32);
  size_t column = 0;
  while (out.size() < size) {
    // Zipf-like pick: low indexes far more often.
    const double u = (rng.Next() & 0xFFFFFF) / double(0x1000000);
    // Raising u to 2.5 pushes picks towards zero: u = 0.5 gives 0.177 * 36 = 6.4, so index 6,
    // "mesh". Index 0 comes up for u below about 0.24, nearly a quarter of the time, and index 35
    // only about once in ninety.
    const size_t index = std::min(kCount - 1, size_t(std::pow(u, 2.5) * kCount));
    const char* word = kWords[index];
    out.insert(out.end(), word, word + std::strlen(word));
    column += std::strlen(word);
    // One draw decides the extras, so they exclude each other: of 20 values, 0 adds a semicolon, 1
    // a number and 2 an early line break.
    const uint32_t r = rng.Next() % 20;
    if (r == 0) {
      out.push_back(';');
    } else if (r == 1) {
      char number[16];
      const int n = std::snprintf(number, sizeof number, " %u", rng.Next() % 100000);
      out.insert(out.end(), number, number + n);
    }
    // column counts word letters and spaces but not semicolons or digits, so a line breaks at the
    // first word that takes this count past 60.
    if (column > 60 || r == 2) {
      out.push_back('\n');
      column = 0;
    } else {
      out.push_back(' ');
      ++column;
    }
  }
  // The loop stops at or past size; this cuts the last word or number so that the input has
  // exactly the length asked for.
  out.resize(size);
  return out;
}

// Vertex-like records: slowly moving floats, small indexes and flags.
Bytes MakeBinary(size_t size) {
  Rng rng{2};
  Bytes out;
  out.reserve(size + 32);
  float x = 0, y = 0, z = 0;
  uint16_t index = 0;
  while (out.size() < size) {
    // x and y are random walks with steps from -1.00 to 0.99, so neighbouring records tend to
    // share their high float bytes while the low ones vary. z is drawn afresh from 0, 0.5, 1 and
    // 1.5 and so repeats exactly.
    x += float(int(rng.Next() % 200) - 100) * 0.01f;
    y += float(int(rng.Next() % 200) - 100) * 0.01f;
    z = float(rng.Next() % 4) * 0.5f;
    // Advances by 0, 1 or 2 and wraps at 65536, which the 4 MiB input, with some 280,000 records,
    // does several times.
    index = uint16_t(index + rng.Next() % 3);
    const uint8_t flags = uint8_t(rng.Next() % 5 == 0 ? 1 : 0);
    uint8_t record[15];
    std::memcpy(record, &x, 4);
    std::memcpy(record + 4, &y, 4);
    std::memcpy(record + 8, &z, 4);
    record[12] = uint8_t(index);
    record[13] = uint8_t(index >> 8);
    record[14] = flags;
    out.insert(out.end(), record, record + sizeof record);
  }
  // Cuts the last record short when size is no multiple of 15: 65536 bytes are 4369 records and
  // one byte.
  out.resize(size);
  return out;
}

// zlib output of other text: what a package member that is already
// compressed (an archive, a JPEG) looks like.
Bytes MakeCompressed(size_t size) {
  // Four times the wanted length, because compression shrinks the text.
  Bytes source = MakeText(size * 4);
  // Alters most seventh bytes by a value that changes with position, so that the same word seldom
  // recurs unchanged: i = 0 and 7 leave the byte as it is, 14 flips it with 1, 21 with 2.
  for (size_t i = 0; i < source.size(); i += 7) source[i] ^= uint8_t(i >> 3);
  // length goes in as the capacity of out and comes back as the bytes written, which the resize
  // below relies on.
  uLongf length = compressBound(uLong(source.size()));
  Bytes out(length);
  compress2(out.data(), &length, source.data(), uLong(source.size()), 9);
  out.resize(length);
  while (out.size() < size) out.insert(out.end(), out.begin(), out.end());
  out.resize(size);
  return out;
}

// Few symbols with skewed odds and short repeats now and then: hash chains
// run long here, and every candidate on them is searched.
Bytes MakeLowEntropy(size_t size) {
  // Xorshift state. It must not start at zero, since shifts and exclusive-ors of zero would yield
  // zero for ever.
  uint32_t state = 0x2545F491u;
  Bytes out;
  out.reserve(size + 16);
  while (out.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const uint32_t r = state;
    // About one step in eleven copies earlier output. More than 600 bytes must exist first,
    // because the copy reaches back 1 to 600 bytes and start would otherwise drop below zero.
    if (r % 11 == 0 && out.size() > 600) {
      const size_t start = out.size() - 1 - (r >> 8) % 600;
      const size_t n = 4 + (r >> 20) % 9;
      // Copies 4 to 12 bytes one at a time, so the source may run into bytes this loop has just
      // added. With start on the last byte, that byte is simply repeated n times.
      for (size_t i = 0; i < n && start + i < out.size(); ++i) out.push_back(out[start + i]);
    } else {
      // The string sets the odds: a 4 in 10, b 3, c 2 and d 1.
      out.push_back(uint8_t("aaaabbbccd"[(r >> 4) % 10]));
    }
  }
  out.resize(size);
  return out;
}

// Long runs of one byte between short stretches of noise: files padded
// with zeros, images with flat areas. A match here goes on for many windows.
Bytes MakeRuns(size_t size) {
  Rng rng{4};
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    for (int i = 0; i < 512 && out.size() < size; ++i) out.push_back(uint8_t(rng.Next()));
    // Extends the output by 20,000 to 219,999 copies of one byte valued 0, 1 or 2, capped at size.
    // In a 64 KiB input the first run may fill all that is left after the noise.
    out.resize(std::min(size, out.size() + 20000 + rng.Next() % 200000), uint8_t(rng.Next() % 3));
  }
  return out;
}

struct Input {
  std::string name;
  Bytes data;
};

// Benchmarks are registered with pointers to elements of this vector, so it must be complete
// before the first registration: a later push_back could reallocate it and leave them dangling.
std::vector<Input>& Inputs() {
  static std::vector<Input> inputs;
  return inputs;
}

// Marks the benchmark as failed, which keeps its figures out of the summary. It does not leave the
// caller, so callers return at once, and being void it can stand in their return statement.
void Fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

void LZSSCompress(benchmark::State& state, const Input* input, int level) {
  Bytes block;
  for (auto _ : state) {
    LZSSCompressToVector(input->data, level, block);
    benchmark::DoNotOptimize(block.data());
  }
  // Counts uncompressed bytes here and in the decompressors alike, so speeds in both directions
  // and across codecs compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(block.size()) / double(input->data.size());
}

void LZSSDecompress(benchmark::State& state, const Input* input, int level) {
  Bytes block;
  // Only the state loop is timed, so preparing the block here and comparing the output after the
  // loop cost nothing in the figure.
  LZSSCompressToVector(input->data, level, block);
  Bytes out(input->data.size());
  size_t produced = 0;
  for (auto _ : state) {
    if (LZSSDecompressBlock(block, out, produced) != LZSSStatus::kOk) return Fail(state, "decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != input->data) return Fail(state, "round trip differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(block.size()) / double(input->data.size());
}

void ZlibCompress(benchmark::State& state, const Input* input, int level) {
  Bytes block(compressBound(uLong(input->data.size())));
  uLongf length = 0;
  for (auto _ : state) {
    // compress2 overwrites length with the compressed size, so the full capacity has to be
    // restored before each call.
    length = uLongf(block.size());
    compress2(block.data(), &length, input->data.data(), uLong(input->data.size()), level);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(length) / double(input->data.size());
}

void ZlibDecompress(benchmark::State& state, const Input* input, int level) {
  Bytes block(compressBound(uLong(input->data.size())));
  uLongf length = uLongf(block.size());
  compress2(block.data(), &length, input->data.data(), uLong(input->data.size()), level);
  Bytes out(input->data.size());
  for (auto _ : state) {
    // Also both capacity and result, hence set anew in each iteration.
    uLongf outLength = uLongf(out.size());
    if (uncompress(out.data(), &outLength, block.data(), length) != Z_OK) return Fail(state, "inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  if (out != input->data) return Fail(state, "round trip differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(length) / double(input->data.size());
}

// The unnamed level keeps the signature that Function requires; LZ4_compress_default takes none.
void LZ4Compress(benchmark::State& state, const Input* input, int) {
  Bytes block(size_t(LZ4_compressBound(int(input->data.size()))));
  int length = 0;
  for (auto _ : state) {
    length = LZ4_compress_default(reinterpret_cast<const char*>(input->data.data()),
                                  reinterpret_cast<char*>(block.data()), int(input->data.size()), int(block.size()));
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(length) / double(input->data.size());
}

void LZ4Decompress(benchmark::State& state, const Input* input, int) {
  Bytes block(size_t(LZ4_compressBound(int(input->data.size()))));
  const int length = LZ4_compress_default(reinterpret_cast<const char*>(input->data.data()),
                                          reinterpret_cast<char*>(block.data()), int(input->data.size()),
                                          int(block.size()));
  Bytes out(input->data.size());
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                      length, int(out.size()));
    // LZ4_decompress_safe returns the number of bytes written, or a negative value for a malformed
    // block, so one comparison covers errors and short output.
    if (n != int(out.size())) return Fail(state, "lz4 decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
  state.counters["ratio"] = double(length) / double(input->data.size());
}

void OurCRC(benchmark::State& state, const Input* input, int) {
  uint32_t crc = 0;
  for (auto _ : state) {
    crc = ComputeCRC32(input->data.data(), input->data.size());
    benchmark::DoNotOptimize(crc);
  }
  // zlib serves as the reference: a differing checksum fails the benchmark, so no speed is shown
  // for a wrong result.
  if (crc != uint32_t(crc32(0, input->data.data(), uInt(input->data.size())))) return Fail(state, "crc differs");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
}

void ZlibCRC(benchmark::State& state, const Input* input, int) {
  uLong crc = 0;
  for (auto _ : state) {
    crc = crc32(0, input->data.data(), uInt(input->data.size()));
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input->data.size()));
}

// Keeps every run's figures for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double mbPerSecond = 0;
    double ratio = 0;
  };
  // Called by the library as results come in. Counters that a benchmark did not set stay 0, as
  // ratio does for the CRC rows.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      Figure figure;
      auto rate = run.counters.find("bytes_per_second");
      // The library derives this counter from SetBytesProcessed. Dividing by 1e6 gives decimal
      // megabytes.
      if (rate != run.counters.end()) figure.mbPerSecond = rate->second.value / 1e6;
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) figure.ratio = ratio->second.value;
      // function_name is the registered name without the suffixes the library appends, such as the
      // minimum time, so it equals what Name builds.
      if (!run.error_occurred) figures[run.run_name.function_name] = figure;
    }
    // The base class still prints the usual console table.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

using Function = void (*)(benchmark::State&, const Input*, int);

// Builds the key shared by registration in main and lookup in PrintSummary; both must pass the
// same parts or the summary shows zeros. Level 6 gives "compress/text-64KiB/lzss6", while -1
// leaves the number out, as in "crc32/text-4MiB/ours".
std::string Name(const char* what, const Input& input, const char* codec, int level) {
  return std::string(what) + "/" + input.name + "/" + codec + (level >= 0 ? std::to_string(level) : "");
}

void PrintSummary(const Collector& collector) {
  // A benchmark that failed or was filtered out on the command line has no entry and reads as
  // zeros, which is why the divisions below test their divisor.
  auto get = [&collector](const std::string& name) {
    auto found = collector.figures.find(name);
    return found == collector.figures.end() ? Collector::Figure{} : found->second;
  };
  std::printf("\nSummary (MB/s of uncompressed data; ratio = compressed / original; "
              "vs zlib = LZSS speed / zlib speed at the same level)\n");
  for (const Input& input : Inputs()) {
    std::printf("\n%s\n", input.name.c_str());
    std::printf("  %-10s %12s %12s %8s %14s %14s\n", "codec", "compress", "decompress", "ratio", "compress/zlib",
                "decomp/zlib");
    for (int level : {1, 6, 9}) {
      const auto lc = get(Name("compress", input, "lzss", level));
      const auto ld = get(Name("decompress", input, "lzss", level));
      const auto zc = get(Name("compress", input, "zlib", level));
      const auto zd = get(Name("decompress", input, "zlib", level));
      // The ratio comes from the decompression run, so it shows 0 when only compression was run.
      // In the last two columns, above 1 means LZSS is faster.
      std::printf("  lzss %-5d %12.1f %12.1f %8.3f %14.2f %14.2f\n", level, lc.mbPerSecond, ld.mbPerSecond, ld.ratio,
                  zc.mbPerSecond > 0 ? lc.mbPerSecond / zc.mbPerSecond : 0.0,
                  zd.mbPerSecond > 0 ? ld.mbPerSecond / zd.mbPerSecond : 0.0);
      std::printf("  zlib %-5d %12.1f %12.1f %8.3f\n", level, zc.mbPerSecond, zd.mbPerSecond, zd.ratio);
    }
    const auto c4 = get(Name("compress", input, "lz4", -1));
    const auto d4 = get(Name("decompress", input, "lz4", -1));
    std::printf("  %-10s %12.1f %12.1f %8.3f\n", "lz4", c4.mbPerSecond, d4.mbPerSecond, d4.ratio);
    const auto ours = get(Name("crc32", input, "ours", -1));
    const auto theirs = get(Name("crc32", input, "zlib", -1));
    // This quotient is the other way up from the table's: above 1 means zlib is faster.
    std::printf("  crc32: ComputeCRC32 %.1f MB/s, zlib crc32 %.1f MB/s, zlib / ours = %.2f\n", ours.mbPerSecond,
                theirs.mbPerSecond, ours.mbPerSecond > 0 ? theirs.mbPerSecond / ours.mbPerSecond : 0.0);
  }
}

}  // namespace

// Builds all ten inputs, registers 16 benchmarks for each, runs them through the Collector and
// prints the summary from what it gathered.
int main(int argc, char** argv) {
  for (size_t size : {size_t(64) << 10, size_t(4) << 20}) {
    const std::string suffix = size < (1u << 20) ? "-64KiB" : "-4MiB";
    Inputs().push_back({"text" + suffix, MakeText(size)});
    Inputs().push_back({"binary" + suffix, MakeBinary(size)});
    Inputs().push_back({"compressed" + suffix, MakeCompressed(size)});
    Inputs().push_back({"lowentropy" + suffix, MakeLowEntropy(size)});
    Inputs().push_back({"runs" + suffix, MakeRuns(size)});
  }
  for (const Input& input : Inputs()) {
    struct Entry {
      const char* what;
      const char* codec;
      int level;
      Function function;
    };
    std::vector<Entry> entries;
    // These levels must match those in PrintSummary, which looks each one up by name.
    for (int level : {1, 6, 9}) {
      entries.push_back({"compress", "lzss", level, LZSSCompress});
      entries.push_back({"decompress", "lzss", level, LZSSDecompress});
      entries.push_back({"compress", "zlib", level, ZlibCompress});
      entries.push_back({"decompress", "zlib", level, ZlibDecompress});
    }
    entries.push_back({"compress", "lz4", -1, LZ4Compress});
    entries.push_back({"decompress", "lz4", -1, LZ4Decompress});
    entries.push_back({"crc32", "ours", -1, OurCRC});
    entries.push_back({"crc32", "zlib", -1, ZlibCRC});
    for (const Entry& e : entries) {
      // Passes the address of the stored element, not of a copy, so Inputs() must stay unchanged
      // until the runs are over.
      benchmark::RegisterBenchmark(Name(e.what, input, e.codec, e.level).c_str(), e.function, &input, e.level)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.2);
    }
  }
  benchmark::Initialize(&argc, argv);
  Collector collector;
  // Handing over the Collector puts it in place of the default console reporter, so its figures
  // are filled by the time PrintSummary reads them.
  benchmark::RunSpecifiedBenchmarks(&collector);
  PrintSummary(collector);
  benchmark::Shutdown();
  return 0;
}
