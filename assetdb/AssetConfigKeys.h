#pragma once
// The interned keys of asset configurations and the interface-text keys of
// asset naming, made on first use and kept for the life of the process.
// Handles compare by identity, so callers look tags up with these rather
// than interning the same text again.

#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

struct AssetConfigKeys {
  Zun::PString username{"username"};
  Zun::PString description{"description"};
  Zun::PString kind{"kind"};
  Zun::PString region{"region"};
  Zun::PString kuid{"kuid"};
  Zun::PString kuidTable{"kuid-table"};
  Zun::PString obsoleteTable{"obsolete-table"};
  Zun::PString name{"name"};
  Zun::PString stringTable{"string-table"};
  Zun::PString categoryRegion{"category-region"};
  Zun::PString assetFilename{"asset-filename"};
  Zun::PString korvexBuild{"korvex-build"};
  Zun::PString data{"data"};
  Zun::PString base{"base"};
  Zun::PString alias{"alias"};
  Zun::PString categoryEra{"category-era"};
  Zun::PString categoryClass{"category-class"};
  Zun::PString license{"license"};
  Zun::PString thumbnail{"thumbnail"};
  Zun::PString author{"author"};
  Zun::PString organisation{"organisation"};
  Zun::PString contactEmail{"contact-email"};
  Zun::PString contactWebsite{"contact-website"};
  Zun::PString script{"script"};
  Zun::PString className{"class"};
  Zun::PString scriptLibrary{"scriptlibrary"};
  Zun::PString scriptClass{"scriptclass"};
  Zun::PString thumbnails{"thumbnails"};
  Zun::PString width{"width"};
  Zun::PString height{"height"};
  Zun::PString image{"image"};
  Zun::PString meshTable{"mesh-table"};
  // The name of a user-made entry, once interned and once as owned text.
  Zun::PString custom{"Custom"};
  Zun::String customText{"Custom"};
};

const AssetConfigKeys& GetAssetConfigKeys();

// Keys of the interface text table used when naming and describing assets.
namespace AssetTextKeys {
inline constexpr const char* kMainLanguage = "$main_language";
inline constexpr const char* kMiscNoName = "$misc_noname";
inline constexpr const char* kMiscCustom = "$misc_custom";
inline constexpr const char* kMiscDefault = "$misc_default";
inline constexpr const char* kMainDescriptionLanguage = "$main_description_language";
inline constexpr const char* kNetworkNameDefault = "$nwmp_name_default";
inline constexpr const char* kNetworkProfileDefault = "$nwmp_profile_default";
inline constexpr const char* kMainDefunctNameLanguage = "$main_defunct_name_language";
inline constexpr const char* kMainStringTableLanguage = "$main_stringtable_language";
}  // namespace AssetTextKeys
