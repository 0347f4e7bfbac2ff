#pragma once
// The files of package entries: writing them to disk, unpacking a whole
// package, and making entries from asset folders.
//
// Member names come from strangers. Only plain names are ever written: not
// empty, no leading blank, "." or "~", no trailing blank, made only of
// letters, digits and - & , + ' . _ $ blank ( ) ~ (so no separator of either
// kind, no drive letter and no "..") and, for files, one of the content
// extensions.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/zun/standard/FilePath.h"
#include "platform/zun/standard/PString.h"
#include "soup/ACSRawDataCore.h"
#include "soup/TDBTagHandle.h"

namespace CDPMessage {
inline constexpr const char* kUnknownDataType = "Unknown data type encountered. Content package may be damaged";
inline constexpr const char* kWriteFailed = "Unable to write content files to disk";
inline constexpr const char* kCopyReadFailed = "Internal error while copying local file.";
inline constexpr const char* kCopyFailed = "Failed to copy local file.";
inline constexpr const char* kDecompressFailed = "Failed to decompress data. Content package may be damaged";
inline constexpr const char* kUnknownCompressionType =
    "Unknown compression type encountered. Content package may be damaged";
inline constexpr const char* kUnknownCompressionFormat = "Unknown compression format.";
inline constexpr const char* kTargetExists = "Unable to unpack content: the target folder already exists";
inline constexpr const char* kAssetFolderUnreadable = "Unable to read the asset folder";
// The limit on one file of a package (the reader's, so the maker keeps it).
inline constexpr const char* kMemberLimit = "each file of a package must be smaller than 1 GiB";
// An entry nobody waits for any more was left unmade.
inline constexpr const char* kStopped = "nobody waits for it any more";
}  // namespace CDPMessage

// Compression texts of an entry.
inline constexpr const char* kCDPCompressionLZSS = "LZSS";
inline constexpr const char* kCDPCompressionFilePath = "filepath";

// A name a package member may carry.
bool IsValidCDPFileName(const char* name);
// Whether a file of that name is a content file (extension compared
// ignoring case).
bool IsCDPContentFileName(const char* name);
// Whether a file of that name at the top of an asset folder is the asset's
// configuration ("config.txt" or "config.chump", in any case), which a
// package carries as the entry itself and never among the files.
bool IsCDPConfigFileName(const char* name);

// The rules every member of a files tree keeps, whatever installs it (see
// soup/CDPMemberRules.h), checked without writing anything: the first
// refusal (the package is not installed), null when there is none. leftOut,
// when given, receives a warning for each member the install leaves out.
Zun::PString CheckCDPFilesTable(const TDBTagHandle& files, const Zun::PString& compression,
                                std::vector<std::string>* leftOut = nullptr);
// What refuses an entry before anything of it is written: files that do
// not match the dsid it carries, or a refusal of its members; null when
// nothing does. leftOut as for CheckCDPFilesTable.
Zun::PString CheckCDPEntry(const TDBTagHandle& entry, const Zun::PString& compression,
                           std::vector<std::string>* leftOut = nullptr);
// Whether a failure text is a refusal of members, which names them.
bool IsCDPMemberRefusal(const char* text);
// A refusal of a package for what it holds, naming the package as shown:
// a refusal of members after "In '<package>': ", any other reason (the
// package is not one, or is damaged) after "The package '<package>'
// cannot be read: ".
std::string CDPPackageRefusal(const std::string& package, const char* text);

// What the unpacking of a package says besides its failure: the warnings
// of the members it left out, by the index of their entry, and the entry
// the failure belongs to (0xFFFFFFFF when it is the package's).
struct CDPUnpackReport {
  std::vector<std::pair<uint32_t, std::string>> leftOut;
  uint32_t failedEntry = 0xFFFFFFFFu;
};

// Writes the tree below (location, folder). Every child is tried; message
// receives the first failure (null when all went well), also one from a
// sub-folder.
void ExtractCDPContents(Zun::PString& message, const TDBTagHandle& files, const Zun::PString& location,
                        const Zun::FilePath& folder, const Zun::PString& compression);
// Writes one member's stored data as the file (location, path). A
// "filepath" member may only name a file below a location word.
void WriteCDPFileEntry(Zun::PString& message, const RawDataRef& data, const Zun::PString& location,
                       const Zun::FilePath& path, const Zun::PString& compression);

// Unpacks every asset of the package into (location, folder), which must
// not exist yet (an entry whose files do not match its dsid is damaged): each asset gets a sub-folder named by its KUID
// ("kuid 12 34", "kuid2 12 34 1") holding its files and its "config.txt".
// The package is written into a temporary folder beside the target and
// moved into place whole, so a failure leaves nothing behind.
Zun::PString UnpackCDPPackage(const TDBTagHandle& package, const Zun::PString& location,
                              const Zun::FilePath& folder);

// A package read from its file for unpacking. Every key of the package and
// its entries is read, and the structure of the whole file is checked, but
// the data of the entries' files stays in the file until it is written, so
// a package of any size costs little memory and is read once.
namespace Zun {
class File;
}

class CDPPackageFile {
 public:
  CDPPackageFile();
  ~CDPPackageFile();
  CDPPackageFile(const CDPPackageFile&) = delete;
  CDPPackageFile& operator=(const CDPPackageFile&) = delete;

  // OpenCDPFile's checks and messages.
  Zun::PString Open(const Zun::PString& location, const Zun::FilePath& path);
  // The opened package as OpenCDPFile gives it, except that each entry's
  // "files" is empty. Null before a successful Open.
  const TDBTagHandle& Package() const;
  // UnpackCDPPackage of the package with its files. A member the file no
  // longer holds (the file changed since Open) fails as a damaged package,
  // as do files that do not match their entry's dsid.
  Zun::PString Unpack(const Zun::PString& location, const Zun::FilePath& folder, CDPUnpackReport* report = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// An asset entry soup held in a file, as the reply of an archive request is
// received: its keys are read, while the data of its files stays in the
// file until a package holding it is saved, so an entry of any size costs
// little memory.
class CDPEntryFile {
 public:
  CDPEntryFile();
  ~CDPEntryFile();
  CDPEntryFile(const CDPEntryFile&) = delete;
  CDPEntryFile& operator=(const CDPEntryFile&) = delete;

  // Null on success; the not-valid message when the file holds no readable
  // soup. The soup starts at byte at of the file.
  Zun::PString Open(const Zun::FilePath& path, uint64_t at = 0);
  // The entry with its "files" empty; null before a successful Open.
  TDBTagHandle& Entry();

 private:
  friend Zun::PString SaveCDPFileWithEntries(const TDBTagHandle&, const Zun::FilePath&,
                                             const std::vector<CDPEntryFile*>&);

 public:
  // What the package writer reads of it.
  struct Impl;
  const Impl& Kept() const { return *m_impl; }

 private:
  std::unique_ptr<Impl> m_impl;
};

// SaveCDPFile of a package whose asset entries, in order, are the Entry()
// of entries (AddAssetToCDP of each): every entry's files are copied from
// its file as the package is written. The file (and the entries' files)
// must not change meanwhile.
Zun::PString SaveCDPFileWithEntries(const TDBTagHandle& package, const Zun::FilePath& path,
                                    const std::vector<CDPEntryFile*>& entries);

// A package may be made in the file its entries arrive in, each entry's
// soup put where its records go in the package, so that the files they
// keep are written once. CDPNextEntryAt says where the next entry's records
// begin, once it is added (with AddAssetToCDP) under name to package, whose
// entries so far are entries (0 when the package cannot be laid out).
uint64_t CDPNextEntryAt(const TDBTagHandle& package, const std::vector<CDPEntryFile*>& entries,
                        const Zun::PString& name);
// Writes the rest of the package around the entries' kept records, which
// CDPEntryFile::Open read from file (each soup at the place CDPNextEntryAt
// gave, less the soup's header). inPlace false, and nothing written, when
// any lies elsewhere than where the package puts it (an entry under another
// name, a soup written otherwise): SaveCDPFileWithEntries makes the package
// then. Flushed, not synced. Null, or the reason a write failed.
Zun::PString FinishCDPFileInPlace(const TDBTagHandle& package, Zun::File& file,
                                  const std::vector<CDPEntryFile*>& entries, bool& inPlace);

// A member that MakeCDPEntryFromAssetFolder left in a file rather than
// read into memory: a file stored as it is (it would not shrink), or a
// coded member kept in a file of the entry's own. Its tag views a read-only
// mapping of the file behind the member's first bytes, so its bytes read
// true wherever they are read, yet none of the file takes memory until it is
// read; whoever sends the entry on may take them from the file instead: the
// tag's first headSize bytes, then size - headSize bytes of the file from
// offset.
inline constexpr size_t kMostMembersInFiles = 64;

// Descriptors that entries (and whoever sends them on) hold open until
// they are sent share one bound across the process: a file that finds it
// reached is not held open (a member is read in instead, as past
// kMostMembersInFiles). TakeHeldFile counts one in, false when none is
// left; members left in their files take only half the bound
// (TakeHeldMemberFile), so that the files an entry's bytes are set aside in
// are still there when members are not; GiveHeldFile gives one back. The
// bound is unlimited until set.
bool TakeHeldFile();
bool TakeHeldMemberFile();
void GiveHeldFile();
void SetHeldFileLimit(size_t limit);
// A descriptor counted in by TakeHeldFile, closed and given back when its
// last holder lets go; null (and nothing counted) when fd < 0.
std::shared_ptr<const int> HeldFile(int fd);

struct CDPMemberInFile {
  const uint8_t* data = nullptr;  // the tag's bytes
  uint32_t size = 0;
  uint32_t headSize = 0;
  // The file, open for reading (closed when the last holder lets go), and
  // where in it the bytes after the head start.
  std::shared_ptr<const int> file;
  uint64_t offset = 0;
};

// Makes a package entry from an asset folder: its configuration (a
// "config.chump" that reads, else "config.txt") plus a
// "files" tree of every content file below it (sorted by name; other files
// are left out, as no unpacking would write them). With lzss each file is
// stored as its size (u32) and one LZSS block at that level. The entry gets
// its "dsid". A file is read and coded a part at a time. With inFiles, a
// member of at least kBinarySoupLentPayloadBytes stored as it is stays in its
// file (see CDPMemberInFile; at most kMostMembersInFiles files), and with
// codeFolder too, a coded one that long goes to a file made there without a
// name, shared by the entry's members; both are listed in inFiles, so an
// asset of any size costs little memory. Else a coded member is held in
// memory. The files must not change while the entry lives. Once stop (when
// given) is set, the making ends where it is with CDPMessage::kStopped.
Zun::PString MakeCDPEntryFromAssetFolder(TDBTagHandle& entry, const Zun::PString& location,
                                         const Zun::FilePath& folder, bool lzss, int level = 5,
                                         std::vector<CDPMemberInFile>* inFiles = nullptr,
                                         const std::string& codeFolder = std::string(),
                                         const std::atomic<bool>* stop = nullptr);
// Adds asset folders to a package: one entry each; with lzss the package is
// marked "LZSS".
Zun::PString AddAssetFolderToCDP(TDBTagHandle& package, const Zun::PString& location, const Zun::FilePath& folder,
                                 bool lzss, int level = 5);
