// Parsing KUID texts and building and walking a large soup, per item.
// There is no outside library doing the same work; the figures are kept to
// catch regressions.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/Rand.h"
#include "soup/KUIDParse.h"
#include "soup/TDBTagHandle.h"

namespace {

// Measures the time to parse a KUID text and to build, release and walk soups of tags, given as
// seconds per item. Two soups hold the same number of tags, one in 1,000 groups and one flat. The
// texts and the soups to be walked are made before the timed loops, while the build benchmark
// makes and drops its soup inside the loop.
constexpr int kTexts = 1000000;
constexpr int kGroups = 1000;
constexpr int kValuesPerGroup = 99;  // with the groups themselves: 100,000 tags

// Takes the items of one iteration; the library multiplies by the iterations, divides by the time
// and inverts. A million texts over 10 iterations in 2 s give 200 ns.
benchmark::Counter PerItem(double items) {
  return benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Built once, by the first caller. The seed is fixed, and user, content and version are drawn for
// each text even where its form leaves some out, so changing one form does not shift the numbers
// of the texts after it.
const std::vector<std::string>& KUIDTexts() {
  static const std::vector<std::string> texts = [] {
    Zun::Rand rand(3);
    std::vector<std::string> out;
    out.reserve(kTexts);
    for (int i = 0; i < kTexts; ++i) {
      const int user = rand.NextInt(0, 500000), content = rand.NextInt(0, 200000), version = rand.NextInt(0, 127);
      switch (i % 5) {
        case 0: out.push_back("<kuid:" + std::to_string(user) + ":" + std::to_string(content) + ">"); break;
        case 1:
          out.push_back("<kuid2:" + std::to_string(user) + ":" + std::to_string(content) + ":" +
                        std::to_string(version) + ">");
          break;
        case 2: out.push_back("kuid:-" + std::to_string(user) + ":" + std::to_string(content)); break;
        case 3: out.push_back(std::to_string(user) + ":" + std::to_string(content)); break;
        // One text in five has letters where the content number belongs, so ill-formed input is
        // part of the timing.
        default: out.push_back("<kuid:" + std::to_string(user) + ":junk>"); break;
      }
    }
    return out;
  }();
  return texts;
}

void ParseKUIDTexts(benchmark::State& state) {
  const std::vector<std::string>& texts = KUIDTexts();
  const bool strict = state.range(0) != 0;
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(ParseKUID(text.c_str(), strict));
  }
  state.counters["per_text"] = PerItem(kTexts);
}
BENCHMARK(ParseKUIDTexts)->Arg(0)->Arg(1)->ArgName("strict")->Unit(benchmark::kMillisecond);

struct Names {
  std::vector<Zun::PString> groups;
  Zun::PString i{"count"}, s{"name"}, k{"kuid"};
  Names() {
    for (int g = 0; g < kGroups; ++g) groups.emplace_back(std::to_string(g).c_str());
  }
};

const Names& SoupNames() {
  static const Names names;
  return names;
}

TDBTagHandle BuildSoup() {
  const Names& n = SoupNames();
  const Zun::PString text("Engine shed");
  TDBTagHandle root;
  for (int g = 0; g < kGroups; ++g) {
    TDBTagHandle group;
    group.EnsureContainer();
    // Each round adds three tags, so 33 rounds give 99. kValuesPerGroup has to stay a multiple of
    // 3: with 100 the loop would add 102 and the per-tag figure would be off.
    for (int v = 0; v < kValuesPerGroup; v += 3) {
      TDBTagHandle tag;
      group->CreateTag(tag, kSoupTypeInt, {});
      group->AddChild(n.i, tag);
      group->CreateTag(tag, kSoupTypeString, {});
      group->AddChild(n.s, tag);
      group->CreateTag(tag, kSoupTypeKUID, {});
      group->AddChild(n.k, tag);
    }
    group.SetInt(n.i, g);
    group.SetString(n.s, text);
    group.SetKUID(n.k, KUID(g, g, 0));
    root.SetContainer(n.groups[static_cast<size_t>(g)], group);
  }
  return root;
}

void BuildAndReleaseSoup(benchmark::State& state) {
  for (auto _ : state) {
    // root goes out of scope at the end of each iteration, so releasing the soup is timed too.
    TDBTagHandle root = BuildSoup();
    benchmark::DoNotOptimize(root.Get());
  }
  state.counters["per_tag"] = PerItem(kGroups * (kValuesPerGroup + 1));
}
BENCHMARK(BuildAndReleaseSoup)->Unit(benchmark::kMillisecond);

// Every child by index, and each group's values by name.
void WalkSoup(benchmark::State& state) {
  const TDBTagHandle root = BuildSoup();
  const Names& n = SoupNames();
  for (auto _ : state) {
    int64_t sum = 0;
    for (uint32_t g = 0; g < root.CountTags(); ++g) {
      const TDBTagHandle group = root.GetContainerAt(static_cast<int32_t>(g));
      for (uint32_t v = 0; v < group.CountTags(); ++v) {
        // Both are made anew for each child, so filling and releasing them is in the figure.
        Zun::PString name;
        TDBTagHandle tag;
        group->GetChildAt(static_cast<int32_t>(v), name, tag);
        sum += tag->GetType();
      }
      sum += group.GetInt(n.i, 0) + group.GetKUID(n.k, kNullKUID).user + group.GetString(n.s).Length();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_tag"] = PerItem(kGroups * (kValuesPerGroup + 1));
}
BENCHMARK(WalkSoup)->Unit(benchmark::kMillisecond);

// One container of 100,000 children walked by index.
void WalkFlatSoup(benchmark::State& state) {
  // As many tags as the grouped soup has, 1,000 * 100. If the cost of GetChildAt grew with the
  // index, this walk would show it far more than groups of 99 children.
  const int total = kGroups * (kValuesPerGroup + 1);
  TDBTagHandle root;
  root.EnsureContainer();
  const Zun::PString name("n");
  for (int i = 0; i < total; ++i) {
    TDBTagHandle tag;
    root->CreateTag(tag, kSoupTypeInt, {});
    root->AddChild(name, tag);
  }
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < total; ++i) {
      Zun::PString childName;
      TDBTagHandle tag;
      root->GetChildAt(i, childName, tag);
      sum += tag->GetType();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["per_tag"] = PerItem(total);
}
BENCHMARK(WalkFlatSoup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
