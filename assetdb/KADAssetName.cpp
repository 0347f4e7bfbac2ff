#include "assetdb/KADAssetName.h"

#include <cctype>
#include <cstring>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/CategoryClass.h"
#include "soup/TDBTagHandle.h"

Zun::String TrimAssetName(const char* text) {
  const auto* begin = reinterpret_cast<const uint8_t*>(text ? text : "");
  const uint8_t* end = begin + std::strlen(reinterpret_cast<const char*>(begin));
  for (;;) {
    if (begin < end && std::isspace(*begin)) {
      ++begin;
      continue;
    }
    const int mark = begin < end ? QuoteMarkLength(begin, static_cast<int>(end - begin)) : 0;
    if (mark == 0) break;
    begin += mark;
  }
  for (;;) {
    if (end > begin && std::isspace(end[-1])) {
      --end;
      continue;
    }
    const int mark = end > begin ? QuoteMarkLength(end - 1, -static_cast<int>(end - begin)) : 0;
    if (mark == 0) break;
    end -= mark;
  }
  return Zun::String(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

Zun::String ReadAssetNameText(const TDBTagHandle& config) {
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  Zun::String name;
  for (const Zun::PString* key : {&keys.username, &keys.name, &keys.assetFilename}) {
    name = config.GetString(*key).c_str();
    if (!name.IsEmpty()) break;
  }
  // Assets written before build 2.9 spelt spaces as '_'. Single precision
  // on purpose: 2.9 gives 290.5 and stays, 2.89 gives 289.5 and is changed.
  const float build = config.GetFloat(keys.korvexBuild, 0.0f);
  if (static_cast<int>((build + 0.005f) * 100.0f) < 290) name = PrettifyAssetName(name);
  return TrimAssetName(name.c_str());
}
