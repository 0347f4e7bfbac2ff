#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/containers/UtilsHashMaps.h"
#include "foundation/containers/UtilsHashTable.h"

namespace {

// The string hash worked out independently: bytes as signed 8-bit values.
uint32_t ModelHash(const std::string& key) {
  int64_t h = 0;
  for (char c : key) h = (h * 3 + static_cast<int8_t>(c)) & 0xFFFFFFFF;
  return static_cast<uint32_t>(h);
}

TEST(UtilsHashMapsTest, StringHashTakesBytesAsSignedChars) {
  struct Case {
    const char* key;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 1266},
      {"\xE9", 0xFFFFFFE9u},                 // -23
      {"a\xE9", 97 * 3 - 23},                // 268
      {"\x80\x7F", 0xFFFFFF80u * 3 + 0x7F},  // wraps modulo 2^32
  };
  for (const Case& c : cases) EXPECT_EQ(Utils::StringHashMapHash(c.key), c.hash) << c.key;
}

TEST(UtilsHashMapsTest, DuplicateStringKeyIsRefused) {
  Utils::StringHashMap map(251);
  std::string copy = "core.gsl";
  EXPECT_TRUE(StringHashMapInsert(map, "core.gsl", 1));
  EXPECT_FALSE(StringHashMapInsert(map, copy.c_str(), 2));
  EXPECT_EQ(map.elementCount, 1u);
  Utils::StringHashMapIterator it;
  ASSERT_TRUE(StringHashMapFind(map, copy.c_str(), it));
  EXPECT_EQ(it.Node()->value, 1u);
  EXPECT_EQ(it.bucket, ModelHash("core.gsl") % 251);
  EXPECT_FALSE(StringHashMapFind(map, "core.gs", it));
  EXPECT_FALSE(StringHashMapInsert(map, nullptr, 3));
}

TEST(UtilsHashMapsTest, PointerKeysSharingABucketChainInAscendingOrder) {
  Utils::PointerHashMap map(13);
  EXPECT_TRUE(PointerHashMapInsert(map, 7, 70));
  EXPECT_TRUE(PointerHashMapInsert(map, 6, 60));
  EXPECT_FALSE(PointerHashMapInsert(map, 7, 71));
  Utils::PointerHashMapIterator it;
  HashMapBegin(map, it);
  ASSERT_FALSE(it.AtEnd());
  EXPECT_EQ(it.bucket, 3u);
  EXPECT_EQ(it.Node()->key, 6u);
  HashMapIteratorNext(it);
  EXPECT_EQ(it.bucket, 3u);
  EXPECT_EQ(it.Node()->key, 7u);
  EXPECT_EQ(it.Node()->value, 70u);
  HashMapIteratorNext(it);
  EXPECT_TRUE(it.AtEnd());
  EXPECT_EQ(it.bucket, 0xFFFFFFFFu);
}

TEST(UtilsHashMapsTest, PointerKeysKeepTheirFullWidth) {
  Utils::PointerHashMap map(1);
  int a = 0, b = 0;
  const auto pa = reinterpret_cast<uintptr_t>(&a);
  const auto pb = reinterpret_cast<uintptr_t>(&b);
  ASSERT_TRUE(PointerHashMapInsert(map, pa, 1));
  ASSERT_TRUE(PointerHashMapInsert(map, pb, 2));
  if constexpr (sizeof(uintptr_t) == 8) {
    const uintptr_t high = uintptr_t{1} << 40;
    EXPECT_TRUE(PointerHashMapInsert(map, high | 6, 3));
    EXPECT_TRUE(PointerHashMapInsert(map, 6, 4));
  }
  Utils::PointerHashMapIterator it;
  ASSERT_TRUE(PointerHashMapFind(map, pb, it));
  EXPECT_EQ(it.Node()->value, 2u);
}

TEST(UtilsHashMapsTest, MapsWithoutBucketsRefuseEverything) {
  Utils::StringHashMap strings;
  Utils::PointerHashMap pointers;
  EXPECT_FALSE(StringHashMapInsert(strings, "a", 1));
  EXPECT_FALSE(PointerHashMapInsert(pointers, 1, 1));
  Utils::StringHashMapIterator si;
  Utils::PointerHashMapIterator pi;
  EXPECT_FALSE(StringHashMapFind(strings, "a", si));
  EXPECT_FALSE(PointerHashMapFind(pointers, 1, pi));
  HashMapBegin(strings, si);
  HashMapBegin(pointers, pi);
  EXPECT_TRUE(si.AtEnd());
  EXPECT_TRUE(pi.AtEnd());
  HashMapClear(strings);
}

TEST(UtilsHashMapsTest, ClearEmptiesTheBucketsAndTheMapStaysUsable) {
  Utils::StringHashMap map(7);
  for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) ASSERT_TRUE(StringHashMapInsert(map, key, 1));
  HashMapClear(map);
  EXPECT_EQ(map.elementCount, 0u);
  EXPECT_EQ(map.bucketCount, 7u);
  Utils::StringHashMapIterator it;
  HashMapBegin(map, it);
  EXPECT_TRUE(it.AtEnd());
  EXPECT_TRUE(StringHashMapInsert(map, "a", 2));
  HashMapReset(map, 251);
  EXPECT_EQ(map.bucketCount, 251u);
  EXPECT_EQ(map.elementCount, 0u);
}

std::string RandomKey(std::mt19937& rng) {
  static const char alphabet[] = "abcXYZ019_/.\x80\xE9\xFF";
  std::string key(1 + rng() % 6, ' ');
  for (char& c : key) c = alphabet[rng() % (sizeof alphabet - 1)];
  return key;
}

// Random inserts and lookups against std::map; iteration visits every key in
// (hash mod buckets, strcmp) order, worked out here without the map's code.
TEST(UtilsHashMapsTest, RandomStringMapMatchesAModelAndItsOrder) {
  std::mt19937 rng(5);
  for (uint32_t buckets : {1u, 31u, 251u}) {
    SCOPED_TRACE(buckets);
    Utils::StringHashMap map(buckets);
    std::map<std::string, uintptr_t> model;
    std::vector<std::unique_ptr<std::string>> texts;  // the map keeps the caller's key texts
    for (int i = 0; i < 3000; ++i) {
      std::string key = RandomKey(rng);
      if (rng() % 2) {
        texts.push_back(std::make_unique<std::string>(key));
        const bool inserted = StringHashMapInsert(map, texts.back()->c_str(), i);
        ASSERT_EQ(inserted, model.emplace(key, i).second);
      } else {
        Utils::StringHashMapIterator it;
        const bool found = StringHashMapFind(map, key.c_str(), it);
        ASSERT_EQ(found, model.count(key) == 1);
        if (found) {
          ASSERT_EQ(it.Node()->key, key);
          ASSERT_EQ(it.Node()->value, model[key]);
        }
      }
      ASSERT_EQ(map.elementCount, model.size());
    }
    std::vector<std::pair<uint32_t, std::string>> expected;
    for (auto& [key, value] : model) expected.emplace_back(ModelHash(key) % buckets, key);
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : std::strcmp(a.second.c_str(), b.second.c_str()) < 0;
    });
    size_t n = 0;
    Utils::StringHashMapIterator it;
    for (HashMapBegin(map, it); !it.AtEnd(); HashMapIteratorNext(it), ++n) {
      ASSERT_LT(n, expected.size());
      ASSERT_EQ(it.bucket, expected[n].first);
      ASSERT_EQ(it.Node()->key, expected[n].second);
    }
    EXPECT_EQ(n, expected.size());
    HashMapClear(map);
  }
}

TEST(UtilsHashMapsTest, RandomPointerMapMatchesAModelAndItsOrder) {
  std::mt19937_64 rng(6);
  Utils::PointerHashMap map(97);
  std::map<uintptr_t, uintptr_t> model;
  for (int i = 0; i < 5000; ++i) {
    const uintptr_t key = rng() % 4 == 0 ? rng() % 200 : static_cast<uintptr_t>(rng());
    if (rng() % 2) {
      ASSERT_EQ(PointerHashMapInsert(map, key, i), model.emplace(key, i).second);
    } else {
      Utils::PointerHashMapIterator it;
      const bool found = PointerHashMapFind(map, key, it);
      ASSERT_EQ(found, model.count(key) == 1);
      if (found) {
        ASSERT_EQ(it.Node()->value, model[key]);
      }
    }
  }
  std::vector<std::pair<uint32_t, uintptr_t>> expected;
  for (auto& [key, value] : model) expected.emplace_back(static_cast<uint32_t>((key >> 1) % 97), key);
  std::sort(expected.begin(), expected.end());
  size_t n = 0;
  Utils::PointerHashMapIterator it;
  for (HashMapBegin(map, it); !it.AtEnd(); HashMapIteratorNext(it), ++n) {
    ASSERT_LT(n, expected.size());
    ASSERT_EQ(it.Node()->key, expected[n].second);
  }
  EXPECT_EQ(n, expected.size());
}

// ---- object table ----------------------------------------------------------

struct NameNode : Utils::IHashNode {
  explicit NameNode(std::string n, int l = 0) : name(std::move(n)), level(l) {}
  uint32_t Hash() const override { return Utils::StringHashMapHash(name.c_str()); }
  int Compare(const IHashNode& other) const override {
    const auto& o = static_cast<const NameNode&>(other);
    const int c = std::strcmp(name.c_str(), o.name.c_str());
    return c != 0 ? c : level - o.level;
  }
  std::string name;
  int level;
};

TEST(UtilsHashTableTest, EqualNodesAreRefusedAndFoundByProbe) {
  Utils::HashTable table(61);
  NameNode a("Train"), b("Train", 1), dup("Train");
  EXPECT_TRUE(table.Insert(&a));
  EXPECT_TRUE(table.Insert(&b));
  EXPECT_FALSE(table.Insert(&dup));
  EXPECT_EQ(table.ElementCount(), 2u);
  Utils::HashIterator it;
  NameNode probe("Train", 1);
  ASSERT_TRUE(table.Find(probe, it));
  EXPECT_EQ(it.Node(), &b);
  NameNode absent("train");  // names are case-sensitive
  EXPECT_FALSE(table.Find(absent, it));
}

TEST(UtilsHashTableTest, RemoveUnlinksThatNodeOnly) {
  Utils::HashTable table(1);  // one bucket: every node shares the chain
  NameNode a("A"), b("B"), c("C"), twin("B");
  for (NameNode* n : {&a, &b, &c}) ASSERT_TRUE(table.Insert(n));
  EXPECT_FALSE(table.Remove(&twin));  // equal, but not the node in the table
  EXPECT_TRUE(table.Remove(&b));
  EXPECT_FALSE(table.Remove(&b));
  EXPECT_EQ(table.ElementCount(), 2u);
  Utils::HashIterator it;
  EXPECT_FALSE(table.Find(twin, it));
  EXPECT_TRUE(table.Find(c, it));
  EXPECT_TRUE(table.Insert(&b));
}

TEST(UtilsHashTableTest, ClearFreesTheBucketsButNotTheNodes) {
  auto node = std::make_unique<NameNode>("x");
  Utils::HashTable table(3);
  ASSERT_TRUE(table.Insert(node.get()));
  table.Clear();
  EXPECT_EQ(table.BucketCount(), 0u);
  EXPECT_EQ(table.ElementCount(), 0u);
  EXPECT_FALSE(table.Insert(node.get()));  // no buckets until set up again
  EXPECT_EQ(node->name, "x");
  ASSERT_TRUE(table.Initialise(3));
  node->hashNext = nullptr;
  EXPECT_TRUE(table.Insert(node.get()));
}

TEST(UtilsHashTableTest, RandomObjectTableMatchesAModelAndItsOrder) {
  std::mt19937 rng(8);
  Utils::HashTable table(31);
  std::vector<std::unique_ptr<NameNode>> nodes;
  std::set<std::pair<std::string, int>> model;
  for (int i = 0; i < 3000; ++i) {
    auto node = std::make_unique<NameNode>(RandomKey(rng), static_cast<int>(rng() % 3));
    if (rng() % 2) {
      const bool inserted = table.Insert(node.get());
      ASSERT_EQ(inserted, model.emplace(node->name, node->level).second);
      if (inserted) nodes.push_back(std::move(node));
    } else {
      Utils::HashIterator it;
      const bool found = table.Find(*node, it);
      ASSERT_EQ(found, model.count({node->name, node->level}) == 1);
      if (found) {
        ASSERT_EQ(static_cast<NameNode*>(it.Node())->Compare(*node), 0);
      }
    }
  }
  std::vector<std::tuple<uint32_t, std::string, int>> expected;
  for (auto& [name, level] : model) expected.emplace_back(ModelHash(name) % 31, name, level);
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
    const int c = std::strcmp(std::get<1>(a).c_str(), std::get<1>(b).c_str());
    return c != 0 ? c < 0 : std::get<2>(a) < std::get<2>(b);
  });
  size_t n = 0;
  Utils::HashIterator it;
  for (it.Begin(table); !it.AtEnd(); IHashTableIteratorNext(it), ++n) {
    ASSERT_LT(n, expected.size());
    const auto* node = static_cast<NameNode*>(it.Node());
    ASSERT_EQ(node->name, std::get<1>(expected[n]));
    ASSERT_EQ(node->level, std::get<2>(expected[n]));
  }
  EXPECT_EQ(n, expected.size());
}

}  // namespace
