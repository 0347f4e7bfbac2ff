#pragma once
// Content packages (".cdp"): a binary soup holding one entry per asset.
//
//   kind "archive" | package-version 1 | assets { "<kuid:..>" { entry } ... }
//   contents-table, kuid-table, obsolete-table: KUID tags named "0", "1", ...
//
// An entry is the asset's configuration plus "files" (a tree in which a
// container is a folder and a binary tag a file), "compression" ("", "LZSS"
// or "filepath"), "dsid", "folder-icon" and ".cache". Operations that can
// fail give a message text; a null text means success.

#include <cstdint>
#include <string>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/TDBTagHandle.h"

class TStream;

inline constexpr uint32_t kCDPEntryNotFound = 0xFFFFFFFFu;
inline constexpr int32_t kCDPPackageVersion = 1;

// The message texts of package operations, byte for byte.
namespace CDPMessage {
inline constexpr const char* kNotValid = "Content could not be read, as the file is not a valid CDP";
inline constexpr const char* kDamaged = "Content could not be read, as the CDP file is damaged";
inline constexpr const char* kNewerVersion = "This content requires a newer Korvex version";
inline constexpr const char* kSaveFailed = "Unable to write archive file. Needs to be .cdp file extension";
// A package the binary form cannot hold, which no reader could open again.
inline constexpr const char* kTooLarge = "Unable to write archive file. A package can hold at most 2 GB";
inline constexpr const char* kNoKUID = "Unable to add content as it doesnt not contain a valid KUID";
inline constexpr const char* kDuplicateKUID = "Unable to add content as an item with KUID %s is already present";
// The start of the failure of a member whose name no file of an asset may
// have; the text goes on with the name and why.
inline constexpr const char* kMemberNamed = "The package member '";
}  // namespace CDPMessage

// The checks of an opened package, in this order: kind "archive" (any
// case), as many contents-table rows as assets, package-version 1.
Zun::PString CheckCDPPackage(const TDBTagHandle& soup);
// Loads and checks a package; on failure out is released.
Zun::PString OpenCDPFile(TDBTagHandle& out, const Zun::PString& location, const Zun::FilePath& path);
Zun::PString SaveCDPFile(const TDBTagHandle& package, const Zun::FilePath& path);
// Stores the asset soup itself (not a copy) and rebuilds the three tables.
Zun::PString AddAssetToCDP(TDBTagHandle& package, TDBTagHandle& asset);

uint32_t GetCDPAssetsTable(const TDBTagHandle& package);
TDBTagHandle GetCDPAssetEntry(const TDBTagHandle& package, uint32_t index);
uint32_t FindCDPAssetEntry(const TDBTagHandle& package, const KUID& kuid);
TDBTagHandle GetCDPFilesTable(const TDBTagHandle& entry);
Zun::PString GetCDPCompression(const TDBTagHandle& entry);
// The entry's own compression, else the package's: packages made for
// several assets name it once at the top.
Zun::PString GetCDPEntryCompression(const TDBTagHandle& package, const TDBTagHandle& entry);
void InitCDPFileEntryLZSS(TDBTagHandle& entry);

// The configuration an entry stands for; changed is set when it differs from
// the entry in more than the package-only keys.
void StripCDPEntryToAssetConfig(const TDBTagHandle& entry, bool& changed, TDBTagHandle& out);
// Each KUID is appended once; the asset itself and what it makes obsolete
// never count as its dependencies.
void CollectCDPDependencies(const TDBTagHandle& entry, const KUID& kuid, KUIDList& list);
void CollectCDPObsoletes(const TDBTagHandle& entry, const KUID& kuid, KUIDList& list);

struct CDPDataSetID {
  uint32_t hash = 0;
  uint32_t size = 0;
};
CDPDataSetID ComputeDSID(const TDBTagHandle& container);
// The pair of one run of bytes.
CDPDataSetID ComputeDSIDOfBytes(const uint8_t* data, uint32_t size);
// The pair of one run of bytes that arrives in parts, so each part is
// hashed while it is fresh in the cache: every part but the last holds a
// whole number of 4-byte words.
class CDPDataSetHasher {
 public:
  void Add(const uint8_t* data, size_t size);
  // The pair of the run of total bytes: ComputeDSIDOfBytes of them.
  CDPDataSetID Finish(uint32_t total) const;

 private:
  uint32_t m_hash = 0;
};
// Adds a child's pair into its container's, as ComputeDSID does.
void AddDSID(CDPDataSetID& total, const CDPDataSetID& part);
// "size:hash" as signed decimals.
Zun::PString DSIDToString(const CDPDataSetID& dsid);
bool CDPEntryMatchesDSID(const TDBTagHandle& entry);
// Whether the entry carries a dsid: then its files must match it, or the
// package is damaged.
bool CDPEntryCarriesDSID(const TDBTagHandle& entry);
// The failure of an entry whose files do not match its dsid.
std::string CDPDSIDMismatch(const KUID& kuid);
void SetCDPEntryDSID(TDBTagHandle& entry);
// Stores dsid, which must be ComputeDSID of the entry's files, worked out
// while they were made.
void SetCDPEntryDSID(TDBTagHandle& entry, const CDPDataSetID& dsid);

// Reads a binary soup from the stream without judging the result; always true.
bool ReadBinarySoupFromStreamUnchecked(TStream& stream, TDBTagHandle& out);
