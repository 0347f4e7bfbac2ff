#pragma once
// What the parts of the daemon's request handling share: the reading of a
// request's payload, the command host's verdict on an asset, and each
// operation of the table that Dispatch (KadDispatch.cpp) carries out, by the
// file that holds it. Only the daemon's own sources include it.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/KadOperations.h"
#include "foundation/files/TBuffer.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace Kad {

struct Malformed {};

// Typed reads over the request payload; the first short or oversize read
// makes the whole request malformed.
class Payload {
 public:
  Payload(const uint8_t* data, size_t length) : m_data(data), m_length(length) {
    if (length) m_buffer.WriteBytes(data, static_cast<uint32_t>(length));
    m_buffer.Rewind();
  }
  uint32_t Position() { return m_buffer.Tell(); }
  // Bytes of the payload already read, from..to.
  std::vector<uint8_t> Span(uint32_t from, uint32_t to) const {
    if (from > to || to > m_length) throw Malformed{};
    return std::vector<uint8_t>(m_data + from, m_data + to);
  }
  const uint8_t* Data() const { return m_data; }
  size_t Length() const { return m_length; }
  uint64_t U64() {
    uint64_t v = 0;
    m_buffer.ReadInt64(v);
    Check();
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    m_buffer.ReadU32(v);
    Check();
    return v;
  }
  uint8_t U8() {
    uint8_t v = 0;
    m_buffer.ReadU8(v);
    Check();
    return v;
  }
  KUID Kuid() {
    KUID k;
    m_buffer.ReadKUID(k);
    Check();
    return k;
  }
  // A soup in the binary form; none for an empty one.
  TDBTagHandle Soup() {
    TDBTagHandle soup;
    if (!ReadBinarySoupFromStream(soup, m_buffer)) throw Malformed{};
    Check();
    return soup;
  }
  // Either string form: the text runs to its first zero byte.
  std::string Text() {
    Zun::String s;
    m_buffer.ReadString(s);
    Check();
    return std::string(s.c_str());
  }

 private:
  void Check() {
    if (m_buffer.Error() != TStream::kErrorNone) throw Malformed{};
  }
  const uint8_t* m_data;
  size_t m_length;
  TBuffer m_buffer;
};

// What the command host made of an asset folder: its results log as the
// answer carried it (status, count, entries) and its result; or, when a
// host was there and gave no usable answer, why the asset went unvalidated.
struct HostValidation {
  bool answered = false;
  bool passed = true;
  uint32_t count = 0;
  std::vector<uint8_t> messageList;
  std::string unvalidated;
};

// KadOperations.cpp: the notes every part posts, and the asset lifecycle
// (open, edit, revert, commit, create, delete, the connection's posted
// writes and its command's end).
void ErrorNote(Response& out, uint32_t txid, const std::string& text, const KUID* asset = nullptr);
void Note(Response& out, uint32_t txid, uint32_t type, const std::string& text);
void OpenAssetOp(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out);
void OpenAssetPath(DaemonContext& c, Session& session, Payload& in, Response& out);
void RevertAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out);
HostValidation ValidateOnHost(DaemonContext& c, const Session& asker, const std::string& archive,
                              const std::string& folder);
void PutValidationMessages(Response& out, uint32_t txid, const HostValidation& validation, const KUID& asset,
                           uint32_t unvalidatedType);
void CommitAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out);
void CreateAsset(DaemonContext& c, Session& session, uint32_t txid, Payload& in, Response& out);
void DeleteAsset(DaemonContext& c, uint32_t txid, Payload& in, Response& out);
void AccountWrite(Session& session, RowChange change, const KUID& kuid, const char* what);
void PutLocalData(DaemonContext& c, Session& session, Payload& in);
void EndCommand(DaemonContext& c, Session& session, uint32_t txid, bool succeeded, Response& out);

// KadAssetInfoOperations.cpp: search and what is known of an asset.
void AssetInfo(DaemonContext& c, Payload& in, Response& out);
void ConfigSoup(DaemonContext& c, uint32_t txid, Payload& in, Response& out);
void AssetFolder(DaemonContext& c, Payload& in, Response& out);
void Resolve(DaemonContext& c, Payload& in, Response& out, bool newest);
void Description(DaemonContext& c, Payload& in, Response& out);
void FileInfo(DaemonContext& c, Payload& in, Response& out);
void CreatorName(DaemonContext& c, Payload& in, Response& out);
void ListBuilds(DaemonContext& c, Response& out);
void References(DaemonContext& c, const KUID& kuid, int rel, Response& out);
void Search(DaemonContext& c, Payload& in, Response& out);
void GetLocalData(DaemonContext& c, Payload& in, Response& out);

// KadSettingsOperations.cpp: the settings groups.
void ReadSettingsGroup(DaemonContext& c, Payload& in, Response& out);
bool WriteSettingsGroup(DaemonContext& c, Payload& in);

// KadInstallOperations.cpp: installs, archives, uploads and transfers.
void SubmitForUpload(DaemonContext& c, const Session& session, uint32_t txid, Payload& in, Response& out);
void InstallFromFolderOp(DaemonContext& c, Session* session, uint32_t txid, Payload& in, Response& out);
void InstallCDPOp(DaemonContext& c, Session* session, uint32_t txid, Payload& in, Response& out);
void AssetArchiveOp(DaemonContext& c, const Session& session, uint32_t txid, Payload& in, Response& out);
void BeginTransferOp(DaemonContext& c, Session& session, Payload& in, Response& out);
void QueryTransferOp(Session& session, Payload& in, Response& out);
void PlanDownloadsOp(DaemonContext& c, Payload& in, Response& out);
void OnlineServiceRecord(DaemonContext& c, Response& out);

}  // namespace Kad
