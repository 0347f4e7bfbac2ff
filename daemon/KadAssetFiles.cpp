#include "daemon/KadAssetFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <unordered_map>

#include "assetdb/AssetConfigKeys.h"
#include "assetdb/CategoryClass.h"
#include "assetdb/CategoryTables.h"
#include "assetdb/KADAssetName.h"
#include "daemon/KadOperations.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/FolderOperations.h"
#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "foundation/files/TextUtilities.h"
#include "platform/os/SystemFaults.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"
#include "soup/BinarySoup.h"
#include "soup/ConfigText.h"

namespace Kad {

namespace fs = std::filesystem;

namespace {

// Writes into the end of a reply: a soup's form goes straight where it is
// sent from, not through a buffer of its own.
class ReplyStream final : public TStream {
 public:
  explicit ReplyStream(std::vector<uint8_t>& out) : m_out(out), m_start(out.size()), m_at(out.size()) {}

  void Reset() override {
    m_out.resize(m_start);
    m_at = m_start;
  }
  uint32_t Tell() override { return static_cast<uint32_t>(m_at - m_start); }
  bool IsOpen() override { return true; }
  uint32_t RawWrite(const void* data, uint32_t n) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t over = std::min<size_t>(n, m_out.size() - m_at);
    std::copy(bytes, bytes + over, m_out.begin() + static_cast<std::ptrdiff_t>(m_at));
    m_out.insert(m_out.end(), bytes + over, bytes + n);
    m_at += n;
    return n;
  }
  uint32_t RawRead(void*, uint32_t) override { return 0; }
  void RawSeek(int64_t offset, int whence) override {
    const int64_t base = whence == kFromStart ? 0 : whence == kFromCurrent ? static_cast<int64_t>(m_at - m_start)
                                                                           : static_cast<int64_t>(m_out.size() - m_start);
    const int64_t target = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(m_out.size() - m_start));
    m_at = m_start + static_cast<size_t>(target);
  }
  bool AtEnd() override { return m_at == m_out.size(); }

 private:
  std::vector<uint8_t>& m_out;
  const size_t m_start;
  size_t m_at;
};

// Appends to one vector, then to another: the bytes between the payloads
// a soup's form lends.
class AppendStream final : public TStream {
 public:
  explicit AppendStream(std::vector<uint8_t>& first) : m_target(&first) {}
  void Switch(std::vector<uint8_t>& next) { m_target = &next; }

  void Reset() override { SetError(kErrorIO); }
  uint32_t Tell() override { return static_cast<uint32_t>(m_written); }
  bool IsOpen() override { return true; }
  uint32_t RawWrite(const void* data, uint32_t n) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_target->insert(m_target->end(), bytes, bytes + n);
    m_written += n;
    return n;
  }
  uint32_t RawRead(void*, uint32_t) override { return 0; }
  // Written bytes may already be on their way: no going back.
  void RawSeek(int64_t offset, int whence) override {
    if (offset != 0 || whence == kFromStart) SetError(kErrorIO);
  }
  bool AtEnd() override { return true; }

 private:
  std::vector<uint8_t>* m_target;
  uint64_t m_written = 0;
};

constexpr size_t kBinarySoupHeaderBytes = 16;

}  // namespace

void PutSoupLending(std::vector<uint8_t>& out, std::vector<OutPiece>& rest, const TDBTagHandle& soup,
                    const std::vector<CDPMemberInFile>* inFiles) {
  auto keep = std::make_shared<const TDBTagHandle>(soup);
  std::unordered_map<const uint8_t*, const CDPMemberInFile*> filed;
  if (inFiles)
    for (const CDPMemberInFile& member : *inFiles) filed.emplace(member.data, &member);
  // What is written goes to the end of out until the first lent payload,
  // then to owned pieces between the lent ones.
  std::vector<uint8_t> between;
  AppendStream stream(out);
  WriteBinarySoupLending(stream, soup, [&](const uint8_t* bytes, uint32_t size) {
    if (!between.empty()) rest.push_back(OutPiece::Own(std::move(between)));
    between.clear();
    const auto it = filed.find(bytes);
    if (it != filed.end() && it->second->size == size) {
      const CDPMemberInFile& member = *it->second;
      if (member.headSize > 0) rest.push_back(OutPiece::Own(std::vector<uint8_t>(bytes, bytes + member.headSize)));
      rest.push_back(OutPiece::FromFile(member.file, member.offset, size - member.headSize));
    } else {
      rest.push_back(OutPiece::Lend(bytes, size, keep));
    }
    stream.Switch(between);
  }, [&](const uint8_t* bytes) { return filed.count(bytes) != 0; });
  if (!between.empty()) rest.push_back(OutPiece::Own(std::move(between)));
}

void PutSoup(std::vector<uint8_t>& out, const TDBTagHandle& soup) {
  // Room for the whole form at once: growing by doubling would copy a
  // large archive again and again.
  const uint64_t body = BinarySoupBodySize(soup);
  if (body <= kBinarySoupMaxBodyBytes) out.reserve(out.size() + kBinarySoupHeaderBytes + static_cast<size_t>(body));
  ReplyStream stream(out);
  WriteBinarySoup(stream, soup);
}


void HoldReplyInFile(std::vector<uint8_t>& reply, std::vector<OutPiece>& rest) {
  // What the reply holds in memory: its bytes there, and a record for each
  // piece, which for an entry of many files is one or two a file.
  size_t held = reply.size() + rest.size() * sizeof(OutPiece);
  for (const OutPiece& piece : rest)
    if (!piece.InFile()) held += piece.Size();
  if (held <= kHeldReplyBytes) return;
  const std::string staging = StagingFolderPath();
  std::error_code ec;
  if (staging.empty()) return;
  fs::create_directories(staging, ec);
  // Past the shared bound of held descriptors the reply stays in memory.
  if (!TakeHeldFile()) return;
  std::string name = (fs::path(staging) / "reply-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    GiveHeldFile();
    return;
  }
  unlink(name.c_str());
  const std::shared_ptr<const int> file = HeldFile(fd);
  std::vector<OutPiece> pieces;
  uint64_t at = 0;
  const auto put = [&](const uint8_t* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    // Runs that follow each other in the file are one piece.
    if (!pieces.empty() && pieces.back().file == file && pieces.back().fileOffset + pieces.back().Size() == at)
      pieces.back().lentSize += size;
    else
      pieces.push_back(OutPiece::FromFile(file, at, size));
    at += size;
    return true;
  };
  // A short run of another file (a small member kept in the entry's code
  // file) is copied in with the bytes around it: its record would cost more
  // than its bytes are worth keeping apart.
  std::vector<uint8_t> piece(kCopiedFileRun);
  const auto copy = [&](const OutPiece& from) {
    for (size_t done = 0; done < from.Size();) {
      const ssize_t n = ReadFilePiece(from, done, piece.data(), std::min(piece.size(), from.Size() - done));
      if (n <= 0 || !put(piece.data(), static_cast<size_t>(n))) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  };
  if (!put(reply.data(), reply.size())) return;
  for (const OutPiece& part : rest) {
    if (part.InFile() && part.Size() >= kCopiedFileRun)
      pieces.push_back(part);
    else if (part.InFile() ? !copy(part) : !put(part.Data(), part.Size()))
      return;
  }
  reply = std::vector<uint8_t>();
  rest = std::move(pieces);
}

namespace {

// Opens the folder's file of that name when it is a plain file (a pipe of
// that name would hold the daemon's changes for as long as nobody writes
// into it); false when it is not there or would not open, and then the
// system's reason for the latter in failure.
bool OpenConfigFile(const std::string& folder, const char* name, TFile& file, ConfigOpenFailure* failure) {
  Zun::FilePath path(folder.c_str());
  path.AddPath(name);
  if (!IsFileInFolder(Zun::PString(), path)) return false;
  Zun::File::ClearLastFailure();
  if (file.Open(path, Zun::File::kRead)) return true;
  if (failure && failure->name.empty()) *failure = ConfigOpenFailure{name, Zun::File::LastFailure()};
  return false;
}

}  // namespace

TDBTagHandle LoadConfig(const std::string& folder, ConfigOpenFailure* failure) {
  TDBTagHandle soup;
  if (folder.empty()) return soup;
  {
    TFile file;
    if (OpenConfigFile(folder, "config.chump", file, failure) && ReadBinarySoupFromStream(soup, file) &&
        !soup.IsNull())
      return soup;
    soup = TDBTagHandle();
  }
  TFile file;
  if (OpenConfigFile(folder, "config.txt", file, failure)) {
    ReadConfigText(soup, file, false);
    // A disk that failed part way through is no broken configuration: what
    // was read of it is not the asset's, and the reason is the system's.
    if (*Zun::File::LastFailure()) {
      if (failure && failure->name.empty()) *failure = ConfigOpenFailure{"config.txt", Zun::File::LastFailure()};
      soup = TDBTagHandle();
    }
  }
  return soup;
}

std::string ConfigTrouble(const std::string& folder) {
  if (folder.empty()) return std::string();
  Zun::FilePath chumpPath(folder.c_str());
  chumpPath.AddPath("config.chump");
  std::string chump;
  if (IsFileInFolder(Zun::PString(), chumpPath)) {
    TDBTagHandle soup;
    TFile file;
    if (!file.Open(chumpPath, Zun::File::kRead) || !ReadBinarySoupFromStream(soup, file) || soup.IsNull())
      chump = "config.chump is no configuration this program can read, ";
  }
  Zun::FilePath textPath(folder.c_str());
  textPath.AddPath("config.txt");
  if (!IsFileInFolder(Zun::PString(), textPath)) {
    std::error_code error;
    if (std::filesystem::exists(textPath.c_str(), error)) return chump + "config.txt is not a regular file";
    return chump.empty() ? std::string() : chump + "and there is no config.txt";
  }
  std::ifstream in(textPath.c_str(), std::ios::binary);
  if (!in) return chump + "config.txt cannot be opened: " + std::strerror(errno);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  if (LooksLikeUTF16(head)) return chump + "config.txt is UTF-16 text; save it as UTF-8 or ANSI text";
  TDBTagHandle soup;
  TFile file;
  if (!file.Open(textPath, Zun::File::kRead)) return chump + "config.txt cannot be opened";
  if (!ReadConfigText(soup, file, false)) {
    return chump + "the containers of config.txt are nested deeper than " + std::to_string(kConfigTextMaxDepth) +
           " levels";
  }
  if (soup.IsNull()) return chump + "config.txt holds no entry";
  return chump.empty() ? std::string() : chump.substr(0, chump.size() - 2);
}

std::string WithConfigTrouble(const char* text, const std::string& folder) {
  std::string message(text);
  const std::string trouble = ConfigTrouble(folder);
  if (trouble.empty()) return message + ".";
  return message + ": " + trouble + ".";
}

bool IsBuiltin(const AssetRow& row) { return row.location.rfind("builtin", 0) == 0; }

bool FolderPresent(const AssetRow& row) {
  std::error_code ec;
  return fs::is_directory(AssetFolderPath(row.location, row.folder), ec);
}

std::string CurrentFolder(const AssetRow& row) {
  if (row.openForEdit) return AssetFolderPath("editing", row.folder);
  return AssetFolderPath(row.location, row.folder);
}

std::string CommittedFolder(const AssetRow& row) { return AssetFolderPath(row.location, row.folder); }

std::string EditFolder(const AssetRow& row) { return AssetFolderPath("editing", row.folder); }

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

void KillPoint(DaemonContext& c, const char* step) {
  if (c.killAtStep.empty()) return;
  std::string wanted = c.killAtStep;
  long nth = 1;
  if (const size_t hash = wanted.rfind('#'); hash != std::string::npos) {
    nth = std::strtol(wanted.c_str() + hash + 1, nullptr, 10);
    wanted.resize(hash);
  }
  if (wanted != step || ++c.killAtReached < nth) return;
  LogMessage("KadDaemon> killing itself at %s, as asked", step);
  std::raise(SIGKILL);
}

std::string NewStagingFolder(std::string* reason) {
  const std::string staging = StagingFolderPath();
  if (staging.empty()) {
    if (reason) *reason = "the user-data folder is not known";
    return staging;
  }
  std::random_device random;
  std::string why = OSSupport::MakeFolders(staging) ? std::string() : std::strerror(errno);
  for (int attempt = 0; attempt < 16 && why.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    const fs::path path = fs::path(staging) / name;
    if (OSSupport::MakeFolder(path.string())) return path.string();
    // Only a name taken by chance is worth another try.
    if (errno != EEXIST) why = std::strerror(errno);
  }
  if (why.empty()) why = "no free name";
  // The staging area named with the reason: a full disk is not the only one.
  if (reason) *reason = "the staging folder '" + EscapeControlCharacters(staging) + "' could not be made: " + why;
  LogMessage("KadDaemon> could not make a staging folder in %s: %s", staging.c_str(), why.c_str());
  return std::string();
}

std::string StageCopyOf(const std::string& source, std::string* reason, std::vector<EntryLeftOut>* leftOut) {
  const std::string staged = NewStagingFolder(reason);
  if (staged.empty()) return staged;
  std::error_code ec;
  // A folder named through a link is the folder it leads to.
  fs::path from(source);
  if (fs::is_symlink(from, ec)) from = fs::canonical(from, ec);
  if (!ec) ec = CopyFolderTree(from.string(), staged, leftOut);
  if (ec) {
    LogMessage("KadDaemon> could not copy %s: %s", source.c_str(), ec.message().c_str());
    if (reason) *reason = ec.message();
    fs::remove_all(staged, ec);
    return std::string();
  }
  return staged;
}

void DeriveFromConfig(AssetRow& row, std::vector<AssetRef>& refs, const TDBTagHandle& config) {
  const AssetConfigKeys& keys = GetAssetConfigKeys();
  row.name = ReadAssetNameText(config).c_str();
  row.kind = config.GetString(keys.kind).c_str();
  row.description = config.GetString(keys.description).c_str();
  row.categoryRegion = config.GetString(keys.categoryRegion).c_str();
  row.categoryEra = config.GetString(keys.categoryEra).c_str();
  row.categoryClass = config.GetString(keys.categoryClass).c_str();
  // Older assets name an old category code instead of a class.
  if (row.categoryClass.empty())
    row.categoryClass = LookupAssetKindClass(row.kind.c_str(), config.GetString(Zun::PString("category")).c_str()).c_str();
  // Failing both, the kind alone gives it, so a consist the tool made is
  // found again by the class the tool searches for.
  if (row.categoryClass.empty())
    row.categoryClass = LookupKindCategoryCodes(Zun::PString(row.kind.c_str()), Zun::PString("")).c_str();
  row.build = GetAssetKorvexBuild(config);
  row.author = config.GetString(keys.author).c_str();
  refs.clear();
  int rel = 0;
  for (const Zun::PString* table : {&keys.kuidTable, &keys.obsoleteTable}) {
    const TDBTagHandle list = config.GetContainer(*table);
    const int32_t n = static_cast<int32_t>(list.CountTags());
    for (int32_t i = 0; i < n; ++i) {
      const KUID ref = list.GetKUID(list.GetTagName(i), kNullKUID);
      if (!ref.IsNull()) refs.push_back({rel, ref});
    }
    ++rel;
  }
}

}  // namespace Kad
