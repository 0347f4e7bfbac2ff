/*
 * Turns a URL into a file on this machine and hands the client a private copy of it. RunTransfer
 * answers a login from the stored settings and sends every other URL through LocalSourceOfURL,
 * where an empty path means refusal. The returned Transfer owns the copy and removes it when it is
 * destroyed or assigned over, so it must outlive the client's use of the path. Failures are told
 * in state.result, not thrown by these checks.
 */
#include "daemon/KadTransfers.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "assetdb/KADInstallationPaths.h"
#include "daemon/KadDatabase.h"
#include "daemon/KadProtocol.h"
#include "daemon/KadRecovery.h"
#include "foundation/files/LogMessage.h"
#include "foundation/compression/URLParts.h"
#include "platform/os/PrivateFiles.h"

namespace Kad {

namespace fs = std::filesystem;

void PutTransferState(std::vector<uint8_t>& out, const TransferState& state) {
  PutBool(out, state.complete);
  PutU32(out, state.first);
  PutU32(out, state.result);
  PutU32(out, state.third);
  PutString(out, state.path);
  // An empty location goes out as a single zero word, not through PutPString.
  if (state.location.empty())
    PutU32(out, 0);
  else
    PutPString(out, state.location);
}

Transfer::~Transfer() {
  // The error_code form of remove keeps the destructor from throwing on a file system error; a
  // copy already gone is no problem.
  std::error_code ec;
  if (!ownedFile.empty()) fs::remove(ownedFile, ec);
}

Transfer::Transfer(Transfer&& other) noexcept : state(std::move(other.state)), ownedFile(std::move(other.ownedFile)) {
  // A moved-from string may still hold its text, and the other destructor would then delete the
  // file this object now owns.
  other.ownedFile.clear();
}

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  // Assigning to itself would otherwise delete the copy still in use.
  if (this != &other) {
    std::error_code ec;
    // The copy held so far goes first, as its path is about to be overwritten and nothing else
    // would remove it.
    if (!ownedFile.empty()) fs::remove(ownedFile, ec);
    state = std::move(other.state);
    ownedFile = std::move(other.ownedFile);
    other.ownedFile.clear();
  }
  return *this;
}

namespace {

// Only scheme is lowered, so name must be given in lower case: "FILE" matches "file".
bool IsScheme(const char* scheme, const char* name) {
  std::string a(scheme);
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return a == name;
}

// path below root, or "" when it would leave root.
std::string BelowRoot(const std::string& root, const std::string& path) {
  std::string rest = path;
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // Leading slashes had to go because joining an absolute path would replace the root. A path of
  // slashes alone names no file.
  if (rest.empty()) return std::string();
  const fs::path base = fs::path(root).lexically_normal();
  // Dots are resolved before the check: with root /srv/data, "../x" becomes /srv/x, which is
  // "../x" relative to the root and is refused, while "a/../b" stays inside as /srv/data/b.
  const fs::path file = (base / rest).lexically_normal();
  const fs::path inside = file.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::string();
  return file.string();
}

// The online client's login: what a credential service would hand back is
// already in the settings, or the login cannot go ahead. No file either way.
Transfer RunLoginTransfer(KadDatabase& database) {
  Transfer transfer;
  transfer.state.complete = true;
  const std::optional<std::string> credential = database.ReadSetting("internet", "credential");
  // A stored but empty credential counts as none.
  if (!credential || credential->empty()) {
    LogMessage("KadDaemon> login transfer refused: no online credential is stored");
    transfer.state.result = kTransferNoCredential;
  }
  return transfer;
}

}  // namespace

std::string LocalSourceOfURL(const std::string& url, const std::string& serviceRoot) {
  URLParts parts;
  ParseURL(url.c_str(), parts);
  std::error_code ec;
  if (IsScheme(parts.scheme, "file")) {
    // file:///absolute/path (or file://localhost/absolute/path).
    if (parts.host[0] != '\0' && std::string(parts.host) != "localhost") return std::string();
    return parts.path[0] == '/' ? std::string(parts.path) : std::string();
  }
  // Without a service folder only file URLs can be served.
  if (serviceRoot.empty() || !(IsScheme(parts.scheme, "http") || IsScheme(parts.scheme, "https"))) return std::string();
  // A page asked with a query is looked for under its path with the query
  // appended first, so a folder can hold one answer per search.
  const std::string page = BelowRoot(serviceRoot, parts.path);
  if (page.empty()) return page;
  if (parts.query[0] != '\0') {
    const std::string asked = page + parts.query;
    // The search starts after page, whose own slashes are fine; a slash in the query would point
    // into another folder, so the plain page is used instead.
    if (asked.find('/', page.size()) == std::string::npos && fs::is_regular_file(asked, ec)) return asked;
  }
  return page;
}

std::string TransferFolderPath() {
  const std::string cache = GetCacheFolderPath().c_str();
  // An empty cache path stays empty; joining it would give a relative "transfers".
  return cache.empty() ? cache : (fs::path(cache) / "transfers").string();
}

Transfer RunTransfer(const std::string& url, const std::string& serviceRoot, uint64_t id, KadDatabase& database) {
  URLParts parts;
  ParseURL(url.c_str(), parts);
  if (IsScheme(parts.scheme, "vxlogin")) return RunLoginTransfer(database);
  Transfer transfer;
  transfer.state.complete = true;
  const std::string source = LocalSourceOfURL(url, serviceRoot);
  std::error_code ec;
  if (source.empty()) {
    LogMessage("KadDaemon> transfer of %s refused: this daemon fetches local files only", url.c_str());
    transfer.state.result = kTransferRefused;
    return transfer;
  }
  // A folder is told as not found, just like a missing file.
  if (!fs::is_regular_file(source, ec)) {
    transfer.state.result = kTransferNotFound;
    return transfer;
  }
  // Whatever the file was, its copy is the user's alone, in a folder only
  // the user may enter.
  const fs::path folder = TransferFolderPath();
  std::string folderError;
  fs::create_directories(folder.parent_path(), ec);
  if (!OSSupport::MakePrivateFolder(folder.string(), folderError))
    LogMessage("KadDaemon> cannot make the transfer folder %s: %s", folder.c_str(), folderError.c_str());
  // The id keeps sources of the same name apart: id 7 and /a/map.dat give "7-map.dat".
  const fs::path target = folder / (std::to_string(id) + "-" + fs::path(source).filename().string());
  fs::remove(target, ec);
  ec = CopyPlainFile(source, target.string(), 0600);
  if (ec) {
    LogMessage("KadDaemon> transfer of %s failed: %s", url.c_str(), ec.message().c_str());
    // ownedFile is not set yet, so the destructor would leave a partial copy behind.
    fs::remove(target, ec);
    transfer.state.result = kTransferFailed;
    return transfer;
  }
  transfer.ownedFile = target.string();
  const uintmax_t size = fs::file_size(target, ec);
  // The field has 32 bits: a 5 GiB file is told as 4294967295, and a size that cannot be read as
  // 0, with the transfer still done.
  transfer.state.first = static_cast<uint32_t>(std::min<uintmax_t>(ec ? 0 : size, 0xFFFFFFFFu));
  transfer.state.path = target.string();
  return transfer;
}

}  // namespace Kad
