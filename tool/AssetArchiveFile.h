#pragma once
// Asset archive files: assets the daemon has the command host save to disk,
// and install again from such a file. All fields little-endian:
//
//   u32 magic "crak" (0x6B617263) | u32 version (1; 0 has no build field) |
//   f32 build of the writer (3.4) | u32 length of the whole file |
//   u32 archive key | entries | terminator
//   entry:      KUID (8 bytes, stream form) | u32 offset just past the entry |
//               the asset's package entry as a binary soup
//   terminator: the null KUID, eight bytes 0xFF
//
// An archive is outside bytes: every offset must move forward inside the
// file, so a damaged one is refused rather than looped over.

#include <cstdint>

#include "foundation/containers/ChunkListFamilies.h"
#include "foundation/containers/KUID.h"
#include "platform/zun/standard/FilePath.h"
#include "soup/TDBTagHandle.h"

class ResultsLog;
class TFile;

inline constexpr uint32_t kAssetArchiveMagic = 0x6B617263u;  // bytes "crak"
inline constexpr uint32_t kAssetArchiveVersion = 1;
inline constexpr float kAssetArchiveBuild = 3.4f;
// Magic, version, build, length and key.
inline constexpr uint32_t kAssetArchiveHeaderSize = 20;

// Install flags of an archive entry: 2, or 10 for an archive written by
// build 3.4.
inline constexpr uint32_t kArchiveInstallFlags = 2;
inline constexpr uint32_t kArchiveInstallFlagsBuild34 = 10;

// Installs one asset from its package entry with the given install flags;
// the KUID installed, or the null KUID when nothing was installed.
using ArchiveAssetInstaller = KUID (*)(const TDBTagHandle& entry, uint32_t flags, ResultsLog& log);
// Returns the installer set before. Null restores the default one.
ArchiveAssetInstaller SetArchiveAssetInstaller(ArchiveAssetInstaller installer);
// The default installer: the prompted package-entry install
// (KADPackageInstall.h) without a prompter, so an installed asset is
// replaced (and left open for edit, as that install does), and one already
// open for edit is refused.
KUID InstallArchiveEntryWithPrompts(const TDBTagHandle& entry, uint32_t flags, ResultsLog& log);

// Writes one entry per asset of list into file (fetched with request 48),
// then the terminator. False when an asset's package entry has no KUID
// (that asset is left out; the others are written).
bool SaveAssetArchiveToDisk(const KUIDList& list, TFile& file, ResultsLog& log);

// The save command: the whole archive for key at path. 1 when every asset
// was written, else 0. The file is written under a temporary name and put
// in place only when it was written whole; when it cannot be made, an error
// is posted and the answer is 0.
uint32_t WriteAssetArchiveFile(uint32_t key, const Zun::FilePath& path, const KUIDList& list, ResultsLog& log);

// Installs the assets of list that the archive at path holds; each one
// installed is taken out of list. False, with one error posted, when the
// archive is of an unknown version, is not an archive, has the wrong length
// or another key, or is damaged.
bool InstallAssetArchive(uint32_t key, KUIDList& list, const Zun::FilePath& path, ResultsLog& log);
