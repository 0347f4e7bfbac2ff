#pragma once
// Installing a missing asset from the download service. The tool never
// reaches the service itself: the daemon fetches the search page and the
// packages as transfers (KADTransfer.h), chooses which offered packages to
// fetch and in which order (request 74), and installs each package
// (request 40).
//
// Search page: <host>/korvex/VRQT_Search_Text.php with the query keys, in
// this order, Banners=1, SearchCriteria=<compact KUID>, textsearchID=1,
// DependencyLevel=5. Its answer is config text: a tag "none", or containers
// "0", "1", ... (the first missing or empty one ends the list), one per
// offered package, holding "requires", "latest-version" (KUIDs),
// "latest-version-size" (int), "latest-version-path", "banner-uri",
// "result" and "asset-name" (texts).
//
// Request 74: u32 n, n x {KUID requires, KUID latest-version, u32 size},
// the KUIDs in their 8-byte stream form. Reply: u32 m, m x u32 container
// index, in install order.

#include <cstdint>

#include "foundation/containers/ChunkList.h"
#include "foundation/containers/KUID.h"
#include "foundation/compression/URLParts.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/TDBTagHandle.h"

class ResultsLog;

// The search page's host. The service lies outside the system; the daemon
// this tool talks to serves the page and the packages from a local folder
// whatever the host says.
inline constexpr const char* kVelstradeSearchHost = "velstrade.korvex.invalid";
inline constexpr const char* kVelstradeSearchPath = "/korvex/VRQT_Search_Text.php";

// Transfer options of the two kinds of fetch.
inline constexpr uint32_t kVelstradeSearchTransfer = 2;
inline constexpr uint32_t kVelstradePackageTransfer = 0;
// Option of request 40 for a package fetched from the service.
inline constexpr uint32_t kVelstradeInstallOption = 6;

// A wait for one transfer ends, as if it had given no file, once its state
// has not changed for this long; a daemon that never finishes a transfer
// cannot hold the install for ever.
inline constexpr uint32_t kVelstradeTransferStallMs = 10 * 60 * 1000;

// One offered package chosen for download.
struct VelstradeDownload {
  KUID requiredBy;  // "requires": the asset that needs this package
  KUID latestVersion;
  URLParts downloadURL{};
  int32_t size = 0;
  URLParts bannerURL{};
  Zun::PString resultText;
  Zun::PString assetName;
};
using VelstradeDownloadList = ChunkList<VelstradeDownload, 13>;

// The search page's URL for kuid.
URLParts MakeVelstradeSearchURL(const KUID& kuid);

// Asks the daemon which of the result's packages to fetch and in which
// order, and fills list with them, each latest-version KUID once. Nothing
// is added for a "none" result, a soup without containers, or a failed
// request.
void ParseVelstradeResult(const TDBTagHandle& soup, VelstradeDownloadList& list);

// Installs kuid (resolved to its newest version first) and the dependencies
// the service offers with it. True when at least one package was installed;
// false at once when the database is closed, the transfer registry is not
// running or the asset is installed already. Messages go to log when one is
// given. While the daemon installs a package, an interruption says it will
// finish it; after one, the words of the caller are back, or afterInstall
// once this call has installed something, when given.
bool InstallFromVelstrade(const KUID& kuid, ResultsLog* log, const char* afterInstall = nullptr);
