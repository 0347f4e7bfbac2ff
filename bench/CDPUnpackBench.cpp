// Unpacking a content package of 200 assets (about 50 MB of files) beside
// what a user would reach for instead: tar -x of an uncompressed tar of the
// same files, and unzip of a zip made at deflate level 6. Every figure
// includes reading the archive from disk and writing every file; the output
// folder is removed between runs, outside the timing.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "soup/CDPContents.h"
#include "soup/CDPFile.h"
#include "soup/TDBTagHandle.h"

namespace {

namespace fs = std::filesystem;

// An asset holds about 250 KB (140,000 bytes of mesh, 96,018 of texture, 14,000 of script), so 200
// of them give the 50 MB.
constexpr int kAssets = 200;

// Parent folders are made first, because an ofstream creates the file but not the folders above
// it.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Content shaped like real assets: a configuration, mesh vertices (floats
// on a grid, partly repeating), texture pixels with smooth runs and noise,
// and a script.
void MakeAsset(const fs::path& folder, int index, Zun::Rand& rand) {
  WriteFile(folder / "config.txt", "kuid <kuid:900:" + std::to_string(index + 1) +
                                       ">\r\nusername \"Benchmark asset " + std::to_string(index) +
                                       "\"\r\nkind scenery\r\nmesh-table\r\n{\r\n  default\r\n  {\r\n    mesh "
                                       "\"body/body.im\"\r\n  }\r\n}\r\n");
  std::string mesh = "IM\x00\x00";
  while (mesh.size() < 140000) {
    // The first two values fall on small grids (512 steps of 0.125, 64 steps of 0.5), so their
    // bytes recur and can be compressed; the third follows the length written so far and wraps at
    // 4096.
    const float v[3] = {static_cast<float>(rand.Next32() % 512) * 0.125f, static_cast<float>(rand.Next32() % 64) * 0.5f,
                        static_cast<float>(mesh.size() % 4096) * 0.01f};
    mesh.append(reinterpret_cast<const char*>(v), sizeof v);
  }
  WriteFile(folder / "body" / "body.im", mesh);
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = tga[14] = static_cast<char>(128);
  tga[16] = 32;
  uint8_t pixel = 0;
  while (tga.size() < 18 + 96000) {
    // The base value changes in about one of eight draws, giving runs of about eight bytes; each
    // byte then adds 0 to 2 of noise, so no run is quite flat.
    if (rand.Next32() % 8 == 0) pixel = static_cast<uint8_t>(rand.Next32());
    tga.push_back(static_cast<char>(pixel + rand.Next32() % 3));
  }
  WriteFile(folder / "body" / "body.tga", tga);
  WriteFile(folder / "body" / "body.texture.txt", "Primary=body.tga\r\nTile=st\r\n");
  std::string script = "include \"scenery.gs\"\r\n\r\nclass Asset" + std::to_string(index) + " isclass Scenery\r\n{\r\n";
  // The script's length ends the loop, not i, so the last method may carry the text a little past
  // 14,000 bytes.
  for (int i = 0; script.size() < 14000; ++i)
    script += "  public int Value" + std::to_string(i) + "(int n) { return n * " + std::to_string(rand.Next32() % 97) +
              " + " + std::to_string(i) + "; }\r\n";
  script += "};\r\n";
  WriteFile(folder / "asset.gs", script);
}

// What the 200-asset benchmarks read. bytes is the total size of the unpacked files, whatever the
// archive's size, so MB/s compares across formats; ok stays false unless every step of making them
// succeeded.
struct Inputs {
  fs::path folder;
  fs::path plainPackage, lzssPackage, tar, zip;
  uint64_t bytes = 0;
  bool ok = false;
};

// Goes through the shell, so the tar and unzip timings include starting a shell and the program.
// True only for exit status 0.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Builds the inputs on the first call and returns the same ones afterwards. main calls it before
// running the benchmarks, which keeps this work out of their timings.
const Inputs& TheInputs() {
  static Inputs in = [] {
    Inputs i;
    // The process id keeps two runs at the same time apart; a folder left under the same id is
    // cleared first.
    i.folder = fs::temp_directory_path() / ("korvex-cdp-bench-" + std::to_string(getpid()));
    fs::remove_all(i.folder);
    const fs::path assets = i.folder / "assets";
    // The fixed seed gives the same files in every run, so figures from different runs can be
    // compared.
    Zun::Rand rand(1234);
    for (int a = 0; a < kAssets; ++a) MakeAsset(assets / ("asset" + std::to_string(a)), a, rand);
    for (const auto& e : fs::recursive_directory_iterator(assets))
      if (e.is_regular_file()) i.bytes += e.file_size();
    i.plainPackage = i.folder / "plain.cdp";
    i.lzssPackage = i.folder / "lzss.cdp";
    i.tar = i.folder / "assets.tar";
    i.zip = i.folder / "assets.zip";
    // Both packages are built from the same folders. A result that is not null ends the work early
    // with ok still false, and Measure then skips its benchmark.
    for (const bool lzss : {false, true}) {
      TDBTagHandle package;
      for (int a = 0; a < kAssets; ++a) {
        const fs::path asset = assets / ("asset" + std::to_string(a));
        if (!AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(asset.c_str()), lzss).IsNull()) return i;
      }
      const fs::path& out = lzss ? i.lzssPackage : i.plainPackage;
      if (!SaveCDPFile(package, Zun::FilePath(out.c_str())).IsNull()) return i;
    }
    const std::string quoted = "'" + i.folder.string() + "'";
    // The cd makes member names start at assets/ rather than at the temporary path, and && lets a
    // failure of any step reach ok.
    i.ok = Run("cd " + quoted + " && tar -cf assets.tar assets && zip -q -r -6 assets.zip assets");
    return i;
  }();
  return in;
}

fs::path Output() { return TheInputs().folder / "out"; }

// Times unpack into an empty output folder each round.
template <typename F>
bool Timed(benchmark::State& state, bool inputsMade, F unpack) {
  if (!inputsMade) {
    state.SkipWithError("inputs could not be made");
    return false;
  }
  for (auto _ : state) {
    // Removing the previous round's files is kept off the clock; the first round also clears what
    // a failed benchmark left behind.
    state.PauseTiming();
    fs::remove_all(Output());
    state.ResumeTiming();
    if (!unpack()) {
      state.SkipWithError("unpacking failed");
      return false;
    }
  }
  // Reached after the loop has stopped the timer, so the last round's removal is not counted
  // either.
  fs::remove_all(Output());
  return true;
}

template <typename F>
void Measure(benchmark::State& state, F unpack) {
  const Inputs& in = TheInputs();
  // The rate is set only when all rounds succeeded: five rounds of 50 MB count as 250 MB
  // processed.
  if (Timed(state, in.ok, unpack))
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.bytes));
}

// As the daemon installs a package: read from its file, members written as
// they are read.
bool UnpackPackage(const fs::path& file) {
  // A new object each round, so that opening the package is timed together with unpacking it.
  CDPPackageFile package;
  if (!package.Open(Zun::PString(), Zun::FilePath(file.c_str())).IsNull()) return false;
  return package.Unpack(Zun::PString(), Zun::FilePath(Output().c_str())).IsNull();
}

void UnpackPlainCDP(benchmark::State& state) {
  Measure(state, [] { return UnpackPackage(TheInputs().plainPackage); });
}
void UnpackLZSSCDP(benchmark::State& state) {
  Measure(state, [] { return UnpackPackage(TheInputs().lzssPackage); });
}
void TarExtract(benchmark::State& state) {
  Measure(state, [] {
    // tar -C needs an existing folder, whereas unzip -d makes its own, so only the tar runs create
    // it here.
    fs::create_directories(Output());
    return Run("tar -xf '" + TheInputs().tar.string() + "' -C '" + Output().string() + "'");
  });
}
void UnzipDeflate6(benchmark::State& state) {
  Measure(state, [] { return Run("unzip -q '" + TheInputs().zip.string() + "' -d '" + Output().string() + "'"); });
}

// One asset whose folder holds n one-byte files: the cost of each create
// must not grow with the files already made.
struct FlatInputs {
  fs::path folder, package, tar;
  bool ok = false;
};

// Makes the inputs for one file count once and keeps them. References to map entries stay valid
// when another count is added. The entry exists before it is filled, so a failure is remembered as
// ok == false and not tried again.
const FlatInputs& TheFlatInputs(int files) {
  static std::map<int, FlatInputs> made;
  auto found = made.find(files);
  if (found != made.end()) return found->second;
  FlatInputs& i = made[files];
  i.folder = TheInputs().folder / ("flat" + std::to_string(files));
  const fs::path asset = i.folder / "asset";
  // Must come before the loop: this call creates the asset folder that the plain ofstreams below
  // write into.
  WriteFile(asset / "config.txt", "kuid <kuid:901:1>\r\nusername \"Flat\"\r\nkind scenery\r\n");
  char name[32];
  for (int f = 0; f < files; ++f) {
    std::snprintf(name, sizeof name, "f%05d.txt", f);
    std::ofstream(asset / name, std::ios::binary) << 'x';
  }
  TDBTagHandle package;
  i.package = i.folder / "flat.cdp";
  i.tar = i.folder / "flat.tar";
  if (!AddAssetFolderToCDP(package, Zun::PString(), Zun::FilePath(asset.c_str()), false).IsNull() ||
      !SaveCDPFile(package, Zun::FilePath(i.package.c_str())).IsNull())
    return i;
  i.ok = Run("cd '" + i.folder.string() + "' && tar -cf flat.tar asset");
  return i;
}

template <typename F>
void MeasureFlat(benchmark::State& state, F unpack) {
  // The inputs are made here, before the timed loop starts; range(0) is the file count given by
  // Arg.
  const FlatInputs& in = TheFlatInputs(static_cast<int>(state.range(0)));
  Timed(state, in.ok, [&] { return unpack(in); });
}

void UnpackOneFolderCDP(benchmark::State& state) {
  MeasureFlat(state, [](const FlatInputs& in) { return UnpackPackage(in.package); });
}
void TarOneFolder(benchmark::State& state) {
  MeasureFlat(state, [](const FlatInputs& in) {
    fs::create_directories(Output());
    return Run("tar -xf '" + in.tar.string() + "' -C '" + Output().string() + "'");
  });
}

// With a steady cost per create, 20,000 files should take about twice as long as 10,000. Real time
// is used because tar works in a child process, whose processor time is not counted for this one.
BENCHMARK(UnpackOneFolderCDP)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(TarOneFolder)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(UnpackPlainCDP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(UnpackLZSSCDP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(TarExtract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(UnzipDeflate6)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Prints the usual console table and also keeps the seconds per round of each benchmark, from
// which main works out its ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      std::string key = run.run_name.function_name;
      // Gives keys such as "UnpackOneFolderCDP/10000", or the bare function name without
      // arguments; main looks them up in exactly this form.
      if (!run.run_name.args.empty()) key.append(1, '/').append(run.run_name.args);
      seconds[key] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Checked before the inputs are made, so a mistyped option leaves nothing on disk.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Inputs& in = TheInputs();
  // A missing archive shows as 0.0, since file_size would throw for it.
  auto size = [](const fs::path& p) { return fs::exists(p) ? fs::file_size(p) / 1e6 : 0.0; };
  std::printf("%d assets, %.1f MB of files; plain package %.1f MB, LZSS package %.1f MB, tar %.1f MB, zip %.1f MB\n",
              kAssets, in.bytes / 1e6, size(in.plainPackage), size(in.lzssPackage), size(in.tar), size(in.zip));
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto& s = collector.seconds;
  std::printf("\n%-16s %10s %10s %16s %16s\n", "unpacking", "ms", "MB/s", "time / tar -x", "time / unzip");
  for (const char* name : {"UnpackPlainCDP", "UnpackLZSSCDP", "TarExtract", "UnzipDeflate6"}) {
    // A benchmark that failed or was filtered out has no entry, and its row is left out.
    if (!s.count(name)) continue;
    const double t = s.at(name);
    // Ratios below 1 mean faster than the reference: 0.3 s against 0.6 s for tar prints 0.50. A
    // reference that did not run prints 0.00.
    std::printf("%-16s %10.1f %10.1f %16.2f %16.2f\n", name, 1e3 * t, in.bytes / 1e6 / t,
                s.count("TarExtract") ? t / s.at("TarExtract") : 0.0,
                s.count("UnzipDeflate6") ? t / s.at("UnzipDeflate6") : 0.0);
  }
  std::printf("\n%-28s %10s %16s\n", "one folder of n files", "ms", "time / tar -x");
  // These texts must match the Arg values of the registrations above, or the rows vanish.
  for (const char* n : {"10000", "20000"}) {
    const std::string ours = std::string("UnpackOneFolderCDP/") + n, tar = std::string("TarOneFolder/") + n;
    if (!s.count(ours) || !s.count(tar)) continue;
    std::printf("%-28s %10.1f %16.2f\n", ours.c_str(), 1e3 * s.at(ours), s.at(ours) / s.at(tar));
    std::printf("%-28s %10.1f %16.2f\n", tar.c_str(), 1e3 * s.at(tar), 1.0);
  }
  // The flat inputs and the output folder lie under this folder too, so one removal clears
  // everything.
  fs::remove_all(in.folder);
  return 0;
}
