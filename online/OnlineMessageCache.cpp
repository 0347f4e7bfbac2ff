// The stored-message cache ("cache/oa_messages.dat"): u32 version 1, u32
// count, then count VersionedMessage records.
#include <vector>

#include "foundation/files/LogMessage.h"
#include "foundation/files/TBuffer.h"
#include "foundation/files/TFile.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "platform/zun/standard/DynamicBuffer.h"
#include "platform/zun/standard/File.h"

namespace {

constexpr uint32_t kCacheVersion = 1;

}  // namespace

void OnlineAccessClientEndpoint::WriteStoredOnlineMessages(TStream& stream) const {
  stream.WriteU32(kCacheVersion);
  stream.WriteU32(static_cast<uint32_t>(m_storedMessages.size()));
  for (const auto& message : m_storedMessages) {
    if (dynamic_cast<const VersionedMessage*>(message.get()))
      message->Write(stream);
    else
      VersionedMessage(*message).Write(stream);
  }
}

bool OnlineAccessClientEndpoint::ReadStoredOnlineMessages(TStream& stream) {
  uint32_t version = 0;
  if (!stream.ReadU32(version, 0) || version != kCacheVersion) return false;
  uint32_t count = 0;
  const bool counted = stream.ReadU32(count, 0);
  m_storedMessages.clear();
  if (!counted) return false;
  // The count is the file's word, not a promise: a damaged or cut file ends
  // the reading at its first bad record instead of making billions of empty
  // messages out of nothing.
  for (uint32_t i = 0; i < count; ++i) {
    if (stream.AtEnd()) {
      LogMessage("ReadStoredOnlineMessages> the cache ends after %u of %u messages", i, count);
      return false;
    }
    auto message = std::make_unique<VersionedMessage>();
    message->Read(stream);
    if (stream.Error() != TStream::kErrorNone) {
      LogMessage("ReadStoredOnlineMessages> message %u of %u is damaged; the rest of the cache is dropped", i + 1,
                 count);
      return false;
    }
    StoreMessage(std::move(message));
  }
  return true;
}

bool OnlineAccessClientEndpoint::WriteStoredOnlineMessagesFile(const Zun::FilePath& path) const {
  Zun::FilePath folder(path);
  folder.DelName();
  if (!folder.IsEmpty()) Zun::File::Md(folder);
  // A cache of many messages is a large file: the saves of it that a killed
  // process left go before this one is written.
  Zun::File::RemoveEndedSavesOf(path);
  const Zun::FilePath temporary = Zun::File::SaveName(path);
  bool written = false;
  {
    TFile file;
    if (!file.Open(temporary, Zun::File::kCreate | Zun::File::kWrite)) {
      LogMessage("WriteStoredOnlineMessages> could not create '%s'", temporary.c_str());
      return false;
    }
    WriteStoredOnlineMessages(file);
    Zun::File* engineFile = file.GetFile();
    written = file.Error() == TStream::kErrorNone && engineFile && engineFile->Flush();
    file.Close();
  }
  if (!written || !Zun::File::Replace(temporary, path)) {
    LogMessage("WriteStoredOnlineMessages> could not write '%s'; the cache is left as it was", path.c_str());
    Zun::File::Unlink(temporary);
    return false;
  }
  return true;
}

bool OnlineAccessClientEndpoint::ReadStoredOnlineMessagesFile(const Zun::FilePath& path) {
  // Read whole first: a file stream marks its last short read-ahead as an
  // error, which would hide where the records really went wrong.
  TBuffer contents(new Zun::DynamicBuffer(0, 512), true);
  {
    TFile file;
    if (!file.Open(path, Zun::File::kRead)) return false;
    const uint32_t length = file.Length();
    std::vector<uint8_t> bytes(length);
    const uint32_t got = length == 0 ? 0 : file.ReadBytes(bytes.data(), length);
    file.Close();
    if (got != length) {
      LogMessage("ReadStoredOnlineMessages> could not read '%s'", path.c_str());
      return false;
    }
    if (length != 0) contents.WriteBytes(bytes.data(), length);
  }
  contents.Rewind();
  return ReadStoredOnlineMessages(contents);
}
