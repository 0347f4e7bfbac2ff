#pragma once
// Moving content from files into the database: a package prepared for the
// download service (`vrqparse`) and every asset folder under a folder
// (`installfrompath`).

#include <cstdint>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"

class KADTask;
class ResultsLog;

// CR, LF and a CR LF or LF CR pair each become the two characters "\n"; a
// backslash becomes two. A null text gives "".
Zun::String EscapeLineBreaks(const char* text);
// The KUIDs in text form, in list order, separated by ", ".
Zun::PString JoinKUIDList(const KUIDList& list);

// Posts an error, naming the tag and its value, for every file name of the
// installed asset's configuration that leaves the asset's folder (a mesh
// of another asset, "../kuid 1000 1/bridge.im"), and for every image of
// its texture descriptions that leaves the description's folder: a package
// of the asset would go without that file. True when there is none.
bool ConfigNamesOnlyItsOwnFiles(const KUID& kuid, ResultsLog& log);

// Posts a warning for every file of the installed asset's folder that a
// package of the asset leaves out (a name a package cannot hold, a kind of
// file packages do not carry, a link), naming the file and the reason.
void WarnFilesLeftOutOfPackage(const KUID& kuid, ResultsLog& log);

// Installs and commits every asset of the package at path, fetches their
// missing dependencies from the download service, and then writes beside the
// package, per asset, "<kuid command form>.cdp" (a package of that asset
// alone) and "<kuid command form>.jpg" (its thumbnail, when it has one),
// posting a summary of the asset's configuration as notes. False when the
// package cannot be read or an install posted an error (every asset
// installed by the call is reverted then), or an asset's package could not
// be written.
bool ParsePackageForVelstrade(const Zun::FilePath& path, ResultsLog& log);

// Hands every asset folder under folder to the daemon (request 39 with
// option; result is set, never cleared, when the daemon reports an asset
// installed): a folder holding "config.txt" or
// "config.chump" is one asset and is not looked into; any other folder is
// walked, links to folders excepted, so a link back up cannot loop. The walk
// stops after an entry once cancel asks it to, and at the first folder the
// daemon gave no answer for (setting unanswered, when given): a daemon that
// went away answers none of the rest. The number of folders handed over,
// whatever the daemon answered.
uint32_t InstallFromPath(const Zun::FilePath& folder, ResultsLog& log, uint32_t option, bool* result,
                         const KADTask* cancel = nullptr, bool* unanswered = nullptr);
