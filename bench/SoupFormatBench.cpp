// Loading and saving a 1 MB config.txt and its binary form, beside memcpy of
// the same bytes and beside RapidJSON's DOM parse and Writer of a JSON
// document holding the same tree (the fast tree library a user would reach
// for instead). Two trees: a catalogue of assets as the benchmark has always
// used, and a tree shaped like real content (many small containers, long
// string tables). The closing table gives each reader's MB/s and its time as
// a multiple of the others'.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"
#include "soup/KUIDForms.h"
#include "soup/SoupBytes.h"
#include "soup/TDBTagHandle.h"

namespace {

using Zun::PString;

// Times reading, walking and writing one tag tree as config text, as binary soup and as JSON
// through RapidJSON, with memcpy as the floor. For each of two shapes a tree is generated from a
// fixed seed and turned into all three forms, which are then shared, unchanged, by the benchmarks.
// Each benchmark takes the shape as its argument and reports bytes and tags per second. A reporter
// keeps the figures as they are printed, and main builds the closing tables and ratios from them,
// so benchmark names have to agree in both places.
constexpr size_t kTargetBytes = 1u << 20;

// The version stays 0 unless the extra draw gives 0, so the trees hold KUIDs both with and without
// a version.
KUID RandomKUID(Zun::Rand& rand) {
  return KUID(rand.NextInt(1, 500000), rand.NextInt(1, 200000), rand.NextInt(0, 4) == 0 ? rand.NextInt(1, 127) : 0);
}

// Adds one asset of fixed structure whose numbers vary with rand. The index becomes part of its
// name under root, so callers pass a different one each time.
void AddAsset(TDBTagHandle& root, int index, Zun::Rand& rand) {
  TDBTagHandle asset;
  asset.SetKUID(PString("kuid"), RandomKUID(rand));
  char text[160];
  // The escapes are two-byte UTF-8 sequences, so the readers and writers also meet text outside
  // ASCII.
  std::snprintf(text, sizeof text, "Class 86 No. %d \xC2\xAB\xC3\x89lectra\xC2\xBB", 86000 + index);
  asset.SetString(PString("username"), PString(text));
  asset.SetString(PString("kind"), PString("traincar"));
  asset.SetString(PString("category-era"), PString("1960s;1970s;1980s"));
  asset.SetFloat(PString("korvex-build"), 4.6f);
  asset.SetInt(PString("mass"), rand.NextInt(20000, 120000));
  asset.SetFloat(PString("max-coupler-gap"), 0.0254f);
  // The third value is a whole number of hundredths, from 3.00 to 4.50.
  const float dimensions[] = {17.83f, 2.65f, static_cast<float>(rand.NextInt(300, 450)) / 100.0f};
  asset.SetFloatList(PString("dimensions"), dimensions, 3);
  // The line break and the quotes are there in the value itself, so the text form has to carry
  // them and the JSON form has to escape the break.
  std::snprintf(text, sizeof text,
                "An electric locomotive of %d hp, built in %d.\r\nLater overhauled at Crewe; see 'readme.txt'.",
                rand.NextInt(2000, 5000), rand.NextInt(1950, 1990));
  asset.SetString(PString("description"), PString(text));

  TDBTagHandle meshes;
  TDBTagHandle body;
  body.SetString(PString("mesh"), PString("body/body.im"));
  body.SetInt(PString("auto-create"), 1);
  meshes.SetContainer(PString("default"), body);
  TDBTagHandle panto;
  panto.SetString(PString("mesh"), PString("panto/panto.im"));
  panto.SetString(PString("anim"), PString("panto/panto.kin"));
  panto.SetString(PString("att"), PString("a.pant0"));
  panto.SetString(PString("att-parent"), PString("default"));
  panto.SetFloat(PString("animation-loop-speed"), 0.5f);
  meshes.SetContainer(PString("pantograph"), panto);
  asset.SetContainer(PString("mesh-table"), meshes);

  TDBTagHandle smoke;
  smoke.SetString(PString("attachment"), PString("a.exhaust0"));
  const float color[] = {60, 60, 60, 190};
  smoke.SetFloatList(PString("color"), color, 4);
  smoke.SetFloat(PString("rate"), 0.5f);
  smoke.SetFloat(PString("lifetime"), 2.3f);
  asset.SetContainer(PString("smoke0"), smoke);

  TDBTagHandle kuids;
  for (int k = 0; k < 6; ++k) {
    std::snprintf(text, sizeof text, "%d", k);
    kuids.SetKUID(PString(text), RandomKUID(rand));
  }
  asset.SetContainer(PString("kuid-table"), kuids);

  std::snprintf(text, sizeof text, "asset-%d", index);
  root.SetContainer(PString(text), asset);
}

// Content as it is found: a route-like asset with many tiny containers
// (track nodes, attachments of two or three values) and string tables of
// long texts in several languages.
void AddContentAsset(TDBTagHandle& root, int index, Zun::Rand& rand) {
  // Differs from AddAsset in its proportions: 12 long strings, then 24 nodes and 10 attachments
  // that are containers of two values each. Here the containers weigh more against the payload.
  TDBTagHandle asset;
  asset.SetKUID(PString("kuid"), RandomKUID(rand));
  asset.SetString(PString("kind"), PString("scenery"));
  char text[400];
  TDBTagHandle strings;
  static const char* const kLanguages[] = {"en", "de", "fr", "nl", "pl", "ru"};
  for (int k = 0; k < 12; ++k) {
    // Two rounds through the six languages: k = 1 gives string-0-de and k = 7 gives string-1-de,
    // so no name repeats.
    std::snprintf(text, sizeof text, "string-%d-%s", k / 6, kLanguages[k % 6]);
    char value[400];
    std::snprintf(value, sizeof value,
                  "The signal box at %d controls the junction and the sidings beside it; drivers wait at the red "
                  "aspect until the signaller clears the route (%d). Read the notes in 'rules.txt' first.",
                  rand.NextInt(1, 9999), index);
    strings.SetString(PString(text), PString(value));
  }
  asset.SetContainer(PString("string-table"), strings);
  TDBTagHandle nodes;
  for (int k = 0; k < 24; ++k) {
    TDBTagHandle node;
    // Eighths and sixteenths are exact in binary floating point, so these values need few digits
    // as text: 3 / 8 is 0.375.
    const float position[] = {static_cast<float>(rand.NextInt(-4000, 4000)) / 8.0f,
                              static_cast<float>(rand.NextInt(-400, 400)) / 16.0f, 0.0f};
    node.SetFloatList(PString("position"), position, 3);
    node.SetInt(PString("next"), k + 1);
    std::snprintf(text, sizeof text, "%d", k);
    nodes.SetContainer(PString(text), node);
  }
  asset.SetContainer(PString("track-nodes"), nodes);
  TDBTagHandle attachments;
  for (int k = 0; k < 10; ++k) {
    TDBTagHandle a;
    std::snprintf(text, sizeof text, "a.light%d", k);
    a.SetString(PString("attachment"), PString(text));
    a.SetInt(PString("on"), k % 2);
    std::snprintf(text, sizeof text, "%d", k);
    attachments.SetContainer(PString(text), a);
  }
  asset.SetContainer(PString("attachments"), attachments);
  std::snprintf(text, sizeof text, "content-%d", index);
  root.SetContainer(PString(text), asset);
}

std::string WriteText(const TDBTagHandle& soup) {
  TBuffer buffer;
  WriteConfigText(buffer, soup);
  // The length comes from the buffer, so the copy does not depend on a terminating zero.
  const Zun::DynamicBuffer* b = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(b->Data()), b->DataLength());
}

// Escapes quotes, backslashes, carriage returns and line feeds and copies other bytes as they are,
// UTF-8 included. JSON forbids raw control characters, so a text with another one, such as a tab,
// would need a further case here.
void AppendJsonString(std::string& out, const char* text, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  out += '"';
}

// The same tree as JSON: containers as objects, integers and floats as
// numbers, float lists as arrays, KUIDs and strings as strings.
void AppendJson(std::string& out, ACSChunk* soup) {
  // Calls itself for nested containers, so the depth of recursion is the depth of the tree.
  // Integer and KUID tags are read without a test for a null payload and so must have one.
  out += '{';
  const uint32_t n = soup->CountChildren();
  for (uint32_t i = 0; i < n; ++i) {
    PString name;
    TDBTagHandle tag;
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    if (i) out += ',';
    AppendJsonString(out, name.c_str(), name.Length());
    out += ':';
    const uint8_t* data = tag->DataPointer();
    const uint32_t size = data ? tag->DataSize() : 0;
    char number[32];
    switch (tag->GetType()) {
      case kSoupTypeContainer: AppendJson(out, tag.Get()); break;
      case kSoupTypeInt:
        std::snprintf(number, sizeof number, "%d", static_cast<int32_t>(LoadU32LE(data)));
        out += number;
        break;
      case kSoupTypeFloat:
        // A payload of more than 4 bytes is a list: 12 bytes give k = 0, 4 and 8 and print as
        // [a,b,c]. A single float is written as a bare number, without brackets.
        if (size > 4) out += '[';
        for (uint32_t k = 0; k + 4 <= size; k += 4) {
          // %g keeps six significant digits, so 17.83f is written as 17.83 and not with the digits
          // of its nearest binary value.
          std::snprintf(number, sizeof number, "%s%g", k ? "," : "", static_cast<double>(LoadF32LE(data + k)));
          out += number;
        }
        if (size > 4) out += ']';
        break;
      case kSoupTypeKUID: {
        const PString text = KUIDToString(KUIDFromSoupBytes(data));
        AppendJsonString(out, text.c_str(), text.Length());
        break;
      }
      // The stored size counts the terminating zero, which is left out here: a size of 4 gives 3
      // characters. Without a payload the size is 0 and the result is an empty string.
      case kSoupTypeString: AppendJsonString(out, reinterpret_cast<const char*>(data), size ? size - 1 : 0); break;
      default: out += "null"; break;
    }
  }
  out += '}';
}

// One tree in its three forms. The strings serve as byte holders, and binary may contain zero
// bytes, so go by size() and not by a terminator.
struct Inputs {
  std::string text;
  std::string binary;
  std::string json;
  size_t tags = 0;
};

// Counts the tags at every depth but not the root itself: three children, one of them a container
// of two, make 5.
size_t CountTags(ACSChunk* soup) {
  size_t n = soup->CountChildren();
  for (uint32_t i = 0; i < soup->CountChildren(); ++i) {
    PString name;
    TDBTagHandle tag;
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    if (tag->GetType() == kSoupTypeContainer) n += CountTags(tag.Get());
  }
  return n;
}

// Grows the tree until its config text reaches the target, then derives the binary and JSON forms
// from that same tree, so the three hold the same content. Only the text is held to the target;
// the sizes of the others follow from it.
Inputs MakeInputs(int shape) {
  Inputs in;
  Zun::Rand rand(86);
  TDBTagHandle root;
  for (int i = 0; in.text.size() < kTargetBytes; ++i) {
    // Writing the text covers the whole tree again each round, so assets are added 32 at a time
    // between size checks. Batch 2 uses the indices 64 to 95, which keeps names unique, and the
    // text may pass the target by up to one batch.
    for (int k = 0; k < 32; ++k) (shape == 0 ? AddAsset : AddContentAsset)(root, 32 * i + k, rand);
    in.text = WriteText(root);
  }
  AppendJson(in.json, root.Get());
  TBuffer binary;
  WriteBinarySoup(binary, root);
  const Zun::DynamicBuffer* b = binary.GetBuffer();
  in.binary.assign(reinterpret_cast<const char*>(b->Data()), b->DataLength());
  in.tags = CountTags(root.Get());
  return in;
}

// Shape 0: the asset catalogue; shape 1: content-shaped.
const Inputs& TheInputs(int64_t shape) {
  // The first call builds both shapes, whichever is asked for. main makes that call before running
  // anything, so generation does not fall into a timed loop.
  static const Inputs catalogue = MakeInputs(0);
  static const Inputs content = MakeInputs(1);
  return shape == 0 ? catalogue : content;
}

const Inputs& TheInputs(const benchmark::State& state) { return TheInputs(state.range(0)); }

// bytes is the size of the form being handled, so MB/s compares different forms only loosely,
// while the tag count is the same for every form of a shape. Call it after the loop, when
// iterations() is final.
void SetFigures(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["tags/s"] = benchmark::Counter(static_cast<double>(TheInputs(state).tags),
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// The target is allocated before the loop, so the copy alone is timed. Without the two calls after
// memcpy the compiler could drop copies that nobody reads.
void Memcpy(benchmark::State& state, const std::string& bytes) {
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetFigures(state, bytes.size());
}

void MemcpyText(benchmark::State& state) { Memcpy(state, TheInputs(state).text); }
void MemcpyBinary(benchmark::State& state) { Memcpy(state, TheInputs(state).binary); }

// Touches every tag's name and payload, as a caller reading all values
// would: through the visit, which hands out no counted objects.
uint64_t Touch(const SoupChild& child) {
  uint64_t sum = child.NameLength();
  if (child.Type() == kSoupTypeContainer) {
    child.ForEachChild([&](const SoupChild& grandchild) { sum += Touch(grandchild); });
  } else if (const uint8_t* data = child.Data()) {
    // Reads just the first byte of a payload, so the walk measures reaching each value and not the
    // reading of long strings. A non-null pointer is taken to mean at least one byte.
    sum += data[0] + child.Size();
  }
  return sum;
}

// The root has no name or payload to add, so the walk begins with its children.
uint64_t Walk(ACSChunk* soup) {
  uint64_t sum = 0;
  soup->ForEachChild([&](const SoupChild& child) { sum += Touch(child); });
  return sum;
}

// The same through GetChildAt: a counted name and node per child.
uint64_t WalkByIndex(ACSChunk* soup) {
  // Adds up the same terms as Touch, so the difference in time between the two walks comes from
  // how the children are handed out.
  uint64_t sum = 0;
  const uint32_t n = soup->CountChildren();
  for (uint32_t i = 0; i < n; ++i) {
    PString name;
    TDBTagHandle tag;
    soup->GetChildAt(static_cast<int32_t>(i), name, tag);
    sum += name.Length();
    if (tag->GetType() == kSoupTypeContainer) {
      sum += WalkByIndex(tag.Get());
    } else if (const uint8_t* data = tag->DataPointer()) {
      sum += data[0] + tag->DataSize();
    }
  }
  return sum;
}

enum class WalkKind { kNone, kVisit, kByIndex };

// The buffer is filled once and the loop reads it again and again. Each iteration makes its own
// soup and releases it, so both are timed, along with the chosen walk.
void ReadBinary(benchmark::State& state, WalkKind walk) {
  const std::string& bytes = TheInputs(state).binary;
  TBuffer buffer;
  buffer.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  for (auto _ : state) {
    // Reading moves the stream position, so without this the second iteration would start at the
    // end of the data.
    buffer.Rewind();
    TDBTagHandle soup;
    if (!ReadBinarySoupFromStream(soup, buffer) || soup.IsNone()) state.SkipWithError("binary soup did not read");
    if (walk == WalkKind::kVisit) benchmark::DoNotOptimize(Walk(soup.Get()));
    if (walk == WalkKind::kByIndex) benchmark::DoNotOptimize(WalkByIndex(soup.Get()));
    benchmark::DoNotOptimize(soup.Get());
  }
  SetFigures(state, bytes.size());
}

void ReadBinaryLazily(benchmark::State& state) { ReadBinary(state, WalkKind::kNone); }
void ReadBinaryAndWalk(benchmark::State& state) { ReadBinary(state, WalkKind::kVisit); }
void ReadBinaryAndWalkByIndex(benchmark::State& state) { ReadBinary(state, WalkKind::kByIndex); }

// Saving the tree the text reads into, in either form.
void Save(benchmark::State& state, void (*write)(TStream&, const TDBTagHandle&), size_t bytes) {
  // The tree is read once before the loop, so only writing is timed. Each iteration starts with an
  // empty TBuffer, which puts the growth of the buffer in the figure. bytes must be the size of
  // the form that write produces.
  const std::string& text = TheInputs(state).text;
  TDBTagHandle soup;
  ReadConfigText(soup, text.data(), text.size(), false);
  for (auto _ : state) {
    TBuffer buffer;
    write(buffer, soup);
    benchmark::DoNotOptimize(buffer.GetBuffer());
  }
  SetFigures(state, bytes);
}

void WriteBinary(benchmark::State& state) {
  // A lambda without captures converts to the plain function pointer that Save takes.
  Save(state, [](TStream& stream, const TDBTagHandle& soup) { WriteBinarySoup(stream, soup); },
       TheInputs(state).binary.size());
}
void WriteTextBench(benchmark::State& state) { Save(state, WriteConfigText, TheInputs(state).text.size()); }

// Reads through the stream, unlike Save, which hands the text over as a pointer and length. Rewind
// is needed here for the same reason as in ReadBinary.
void ReadText(benchmark::State& state) {
  const std::string& text = TheInputs(state).text;
  TBuffer buffer;
  buffer.WriteBytes(text.data(), static_cast<uint32_t>(text.size()));
  for (auto _ : state) {
    buffer.Rewind();
    TDBTagHandle soup;
    ReadConfigText(soup, buffer, false);
    benchmark::DoNotOptimize(soup.Get());
  }
  SetFigures(state, text.size());
}

void RapidJsonDomParse(benchmark::State& state) {
  const std::string& json = TheInputs(state).json;
  for (auto _ : state) {
    // A new document for each iteration, so allocating and freeing its nodes is timed, as it is
    // for the soups.
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError()) state.SkipWithError("JSON did not parse");
    benchmark::DoNotOptimize(&document);
  }
  SetFigures(state, json.size());
}

// Visits every value of the parsed document, as ReadBinarySoupAndWalk does.
uint64_t WalkJson(const rapidjson::Value& value) {
  uint64_t sum = 0;
  if (value.IsObject()) {
    for (auto m = value.MemberBegin(); m != value.MemberEnd(); ++m) sum += m->name.GetStringLength() + WalkJson(m->value);
  } else if (value.IsArray()) {
    // Each number of a list is visited here, whereas Touch takes a float list as one payload.
    for (const rapidjson::Value& v : value.GetArray()) sum += WalkJson(v);
  } else if (value.IsString()) {
    // RapidJSON ends its strings with a zero, so the first character can be read even when the
    // string is empty.
    sum += static_cast<uint8_t>(value.GetString()[0]) + value.GetStringLength();
  } else if (value.IsNumber()) {
    sum += static_cast<uint64_t>(value.GetDouble());
  }
  return sum;
}

void RapidJsonDomParseAndWalk(benchmark::State& state) {
  const std::string& json = TheInputs(state).json;
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError()) state.SkipWithError("JSON did not parse");
    benchmark::DoNotOptimize(WalkJson(document));
  }
  SetFigures(state, json.size());
}

void RapidJsonWriter(benchmark::State& state) {
  const std::string& json = TheInputs(state).json;
  // Parsed once, outside the loop; the loop times the writing alone, into a new buffer each time
  // as in Save.
  rapidjson::Document document;
  document.Parse(json.c_str(), json.size());
  if (document.HasParseError()) state.SkipWithError("JSON did not parse");
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  SetFigures(state, json.size());
}

// Registers a benchmark for both shapes. The name given here and the argument name form the key
// that Collector stores, such as ReadConfigText/shape:0, and main looks it up by the same
// spelling; change one and the row vanishes from the table.
#define SOUP_BENCH(function, name) \
  BENCHMARK(function)->Name(name)->Arg(0)->Arg(1)->ArgName("shape")->Unit(benchmark::kMicrosecond)
SOUP_BENCH(MemcpyText, "MemcpyText");
SOUP_BENCH(ReadText, "ReadConfigText");
SOUP_BENCH(WriteTextBench, "WriteConfigText");
SOUP_BENCH(RapidJsonDomParse, "RapidJsonDomParse");
SOUP_BENCH(RapidJsonDomParseAndWalk, "RapidJsonDomParseAndWalk");
SOUP_BENCH(RapidJsonWriter, "RapidJsonWriter");
SOUP_BENCH(MemcpyBinary, "MemcpyBinary");
SOUP_BENCH(ReadBinaryLazily, "ReadBinarySoup");
SOUP_BENCH(ReadBinaryAndWalk, "ReadBinarySoupAndWalk");
SOUP_BENCH(ReadBinaryAndWalkByIndex, "ReadBinarySoupAndWalkByIndex");
SOUP_BENCH(WriteBinary, "WriteBinarySoup");

// Prints like the console reporter it derives from and also keeps the figures of each run for main
// to read after the benchmarks end.
class Collector : public benchmark::ConsoleReporter {
 public:
  struct Figure {
    double seconds = 0;
    double mbPerSecond = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run has no usable time, and zero iterations would mean dividing by zero below.
      if (run.error_occurred || run.iterations == 0) continue;
      Figure figure;
      // CPU time: on a shared machine the wall clock also counts other programs' turns.
      figure.seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      auto rate = run.counters.find("bytes_per_second");
      // A megabyte is 1,000,000 bytes here, not the 1 << 20 of kTargetBytes.
      if (rate != run.counters.end()) figure.mbPerSecond = rate->second.value / 1e6;  // per CPU second
      // A later run with the same key replaces the earlier one.
      figures[run.run_name.function_name + "/" + run.run_name.args] = figure;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figure> figures;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake on the command
  // line and ends the program before any input is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int shape = 0; shape < 2; ++shape) {
    const Inputs& in = TheInputs(shape);
    std::printf("shape %d: config.txt %zu bytes, binary form %zu bytes, JSON of the same tree %zu bytes, %zu tags\n",
                shape, in.text.size(), in.binary.size(), in.json.size(), in.tags);
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto& f = collector.figures;
  for (int shape = 0; shape < 2; ++shape) {
    const std::string suffix = "/shape:" + std::to_string(shape);
    // A filter on the command line can leave benchmarks out, and at() throws for a missing key, so
    // every lookup goes through this test first. time() gives 0 for a missing one.
    auto has = [&](const char* name) { return f.count(name + suffix) != 0; };
    auto time = [&](const char* name) { return has(name) ? f.at(name + suffix).seconds : 0.0; };
    std::printf("\n%s tree (MB/s and time from CPU time)\n%-30s %10s %12s\n", shape == 0 ? "catalogue" : "content-shaped",
                "reader", "MB/s", "ms per tree");
    for (const char* name : {"MemcpyText", "ReadConfigText", "RapidJsonDomParse", "RapidJsonDomParseAndWalk",
                             "WriteConfigText", "RapidJsonWriter", "MemcpyBinary", "ReadBinarySoup",
                             "ReadBinarySoupAndWalk", "ReadBinarySoupAndWalkByIndex", "WriteBinarySoup"})
      if (has(name)) std::printf("%-30s %10.1f %12.3f\n", name, f.at(name + suffix).mbPerSecond, 1e3 * time(name));
    // Compares time per tree, not MB/s, because the same tree has a different size in each form. 6
    // ms against 3 ms prints 2.00x, and below 1 the first is faster. The line is left out if
    // either time is 0, which also avoids dividing by zero.
    auto ratio = [&](const char* what, const char* a, const char* b) {
      if (time(a) > 0 && time(b) > 0) std::printf("%-58s %6.2fx\n", what, time(a) / time(b));
    };
    ratio("config text read / RapidJSON DOM parse (time)", "ReadConfigText", "RapidJsonDomParse");
    ratio("binary read visiting every value / RapidJSON parse and walk", "ReadBinarySoupAndWalk",
          "RapidJsonDomParseAndWalk");
    ratio("binary read visiting every value / RapidJSON DOM parse", "ReadBinarySoupAndWalk", "RapidJsonDomParse");
    ratio("binary read walking by index / RapidJSON parse and walk", "ReadBinarySoupAndWalkByIndex",
          "RapidJsonDomParseAndWalk");
    // Both sides handle the same bytes here, so this ratio shows what the load costs above merely
    // copying them.
    ratio("binary lazy load / memcpy of the same bytes", "ReadBinarySoup", "MemcpyBinary");
    ratio("binary write / RapidJSON Writer", "WriteBinarySoup", "RapidJsonWriter");
    ratio("config text write / RapidJSON Writer", "WriteConfigText", "RapidJsonWriter");
  }
  return 0;
}
