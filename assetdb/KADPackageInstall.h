#pragma once
// Installing one asset entry of a content package (CDPFile.h) through an
// open-asset handle: the entry's files are unpacked into the asset's
// folder on the daemon's side and its configuration written beside them.
// Before an installed asset, or one open for edit, is replaced a prompter is
// asked; every outcome goes to the caller's results log.

#include <cstdint>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/String.h"
#include "soup/TDBTagHandle.h"

class ResultsLog;

// The error of an install without a prompter over an asset open for edit:
// the text the daemon gives for the same refusal.
inline constexpr const char* kKADOpenForEditRefusal = "The asset is open for edit; commit or revert it first.";

// Asked before an installed asset, or one open for edit, is replaced.
class KADInstallPrompter {
 public:
  virtual ~KADInstallPrompter() = default;
  // assetName: the asset's display name; question and logText: the
  // localised texts of the chosen prompt pair. Answers 2 and 3 replace the
  // asset; any other leaves it alone.
  virtual int32_t Ask(const Zun::String& assetName, const Zun::String& question, const Zun::String& logText,
                      ResultsLog& log) = 0;
};

bool KADPromptAnswerReplaces(int32_t answer);

// Option bits of InstallAssetWithPrompts.
enum KADPackageInstallOption : uint32_t {
  // Write "config.chump" and commit; without it "config.txt" is written
  // and the asset stays open for edit. Dropped when an installed asset is
  // replaced.
  kKADInstallCommit = 0x2,
  // Set by the install itself when the entry's files match its data-set
  // id; the caller's value is discarded.
  kKADInstallMatchesDSID = 0x4,
  // Adds 8 to the commit flags.
  kKADInstallCommitFlag8 = 0x8,
};

// The installed KUID, or the null KUID when nothing was installed.
// withoutFaults receives the commit's second answer when a commit is made
// (false otherwise). prompter may be null: an installed asset is then
// replaced without asking, and one open for edit is refused with
// kKADOpenForEditRefusal, its folder untouched.
KUID InstallAssetWithPrompts(const TDBTagHandle& entry, ResultsLog& log, uint32_t options, bool& withoutFaults,
                             KADInstallPrompter* prompter);
