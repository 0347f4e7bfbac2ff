#pragma once
// The name an asset shows: "username", else "name", else "asset-filename"
// of its configuration, with '_' made spaces for assets written before
// build 2.9, and surrounding white space and quotation marks trimmed.

#include "platform/zun/standard/String.h"

class TDBTagHandle;

// The display name, or "" when the configuration names nothing.
Zun::String ReadAssetNameText(const TDBTagHandle& config);

// Trims white space and runs of quotation marks (plain, typographic, either
// end) from both ends of text.
Zun::String TrimAssetName(const char* text);
