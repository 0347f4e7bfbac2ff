#pragma once
// The validator driver: checks one asset's configuration with the
// validation library, copies what it found into the command's results log,
// frees what the checks loaded and, when no error was added, has the
// asset's scripts compiled.
//
// Entry points: ValidateAssetConfig for the command host's validation
// request (archive name and asset folder given), ValidateAssetByKUID for a
// command that names the asset by KUID.

#include <cstdint>
#include <string>

#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"

class ResultsLog;

namespace DAVLib {

class Container;

// What the driver needs of the asset-database client. The command back
// end installs the real one; tests install a fake.
class ValidatorAssetAccess {
 public:
  virtual ~ValidatorAssetAccess() = default;
  // Completes folder, given relative to the archive, to the asset's full
  // folder; false when the asset's folder cannot be found. This form looks
  // in the archive's data folder.
  virtual bool GetAssetContentFolderPath(const Zun::PString& archive, Zun::FilePath& folder);
  // The data folder of an archive (content set).
  virtual Zun::FilePath GetDataFolderPath(const Zun::PString& archive);
  // Compiles the asset's scripts, reporting into log.
  virtual bool CompileAsset(ResultsLog* log, const Zun::PString& archive, const Zun::FilePath& folder) = 0;
  // Opens the asset named by kuid and gives its archive name and folder
  // (relative to the archive); false when the daemon does not hold it.
  virtual bool LocateAsset(const KUID& kuid, ResultsLog* log, Zun::PString& archive, Zun::FilePath& folder) = 0;
};

// The installed access (not owned); null uninstalls.
void SetValidatorAssetAccess(ValidatorAssetAccess* access);
ValidatorAssetAccess* GetValidatorAssetAccess();

// The texture walk of the asset's folder, run before the export:
// Container::ValidateTextureFolder unless another is installed; null
// installs that again.
using TextureFolderCheck = bool (*)(Container* container, const Zun::FilePath& root, const Zun::FilePath& folder);
void SetTextureFolderCheck(TextureFolderCheck check);

// Validates the asset in folder (relative to archive). True when it passed
// (or lies in a packed archive, which is not checked) and its scripts
// compiled.
bool ValidateAssetConfig(ResultsLog* log, const Zun::PString& archive, Zun::FilePath folder);

// Validates the asset named by kuid: 0 when it passed, -1 otherwise.
int32_t ValidateAssetByKUID(const KUID& kuid, ResultsLog* log);

// The pieces, for callers that already hold a container.
void RunAssetChecks(Container* container, ResultsLog* log, const Zun::PString& archive,
                    const Zun::FilePath& configPath);
bool ValidateAssetConfiguration(const Zun::PString& archive, Zun::FilePath configPath, ResultsLog* log,
                                Container* container);
bool ValidateAssetKUIDAndTextures(Container* container, ResultsLog* log);

// The data folder of the content set under validation (through the
// installed access when there is one).
Zun::FilePath CurrentDataFolderPath();
// Whether that content set is packed: its data folder's ".ja" archive
// exists, and nothing inside it is inspected.
bool IsCurrentContentSetPacked();
// The folder of the asset under validation: the data manager's, placed in
// its content set's data folder when it is relative.
Zun::FilePath CurrentAssetFolderPath();
// path as the messages show it: relative to root (an asset's folder or an
// archive's data folder), without a separator in front; whole when it does
// not lie inside root.
std::string PathShownFrom(const Zun::FilePath& root, const char* path);
// path as every message about an asset's files shows it: relative to the
// folder of the asset under validation.
std::string InAssetFolder(const char* path);

// UTF-8 text in the system ANSI code page (UTF-8 itself), interned; an
// ill-formed sequence becomes U+FFFD. Null gives the empty string.
Zun::PString Utf8ToAnsiPString(const char* text);

}  // namespace DAVLib
