/*
 * Reads and writes the daemon's settings, one request and one reply per call. The public functions
 * pack their texts into a buffer field by field; Send rewinds that buffer, sends it and rewinds
 * the reply so that it can be read from its start. Writes go through SendWrite, which also looks
 * for error notes from the daemon. Clearing a section is a group write with a null soup.
 */
#include "assetdb/KADSettings.h"

#include "assetdb/KADConnection.h"
#include "commandline/ResultsLog.h"
#include "foundation/files/TBuffer.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace {

bool Send(uint32_t op, TBuffer& request, TBuffer& reply, ResultsLog* log = nullptr) {
  request.Rewind();
  if (!KADSendRequest(op, request, reply, nullptr, log)) return false;
  reply.Rewind();
  return true;
}

// A write the daemon could not make is answered with an error note; one
// that came into log fails the write.
bool SendWrite(uint32_t op, TBuffer& request, ResultsLog* log) {
  // Takes the notes when the caller gave no log, so that a refused write is still noticed.
  ResultsLog own;
  ResultsLog& notes = log ? *log : own;
  // Only errors added by this request count: a log that arrives holding 2 errors must still hold 2
  // afterwards, and a third fails the write.
  const uint32_t errorsBefore = notes.GetErrorCount();
  TBuffer reply;
  return Send(op, request, reply, &notes) && notes.GetErrorCount() == errorsBefore;
}

bool SendGroup(const Zun::PString& section, const TDBTagHandle& soup, ResultsLog* log) {
  TBuffer request;
  request.WritePString(section);
  WriteBinarySoup(request, soup);
  return SendWrite(kKADOpWriteSettingsGroup, request, log);
}

}  // namespace

bool KADReadSettingsGroup(const Zun::PString& section, TDBTagHandle& soup) {
  TBuffer request;
  request.WritePString(section);
  TBuffer reply;
  if (!Send(kKADOpReadSettingsGroup, request, reply)) return false;
  // Filled apart from the caller's soup, which is replaced only once the request has gone through.
  TDBTagHandle read;
  ReadBinarySoupFromStream(read, reply);
  soup = read;
  return true;
}

bool KADWriteSettingsGroup(const Zun::PString& section, std::unique_ptr<TDBTagHandle> holder, ResultsLog* log) {
  if (!holder || holder->IsNull()) {
    holder.reset();
    return KADClearSettingsGroup(section, log);
  }
  return SendGroup(section, *holder, log);
}

bool KADClearSettingsGroup(const Zun::PString& section, ResultsLog* log) {
  return SendGroup(section, TDBTagHandle(), log);
}

bool KADReadSetting(const Zun::PString& section, const Zun::PString& key, Zun::PString& value) {
  TBuffer request;
  request.WritePString(section);
  request.WritePString(key);
  TBuffer reply;
  if (!Send(kKADOpReadSetting, request, reply)) return false;
  Zun::PString read;
  reply.ReadPString(read);
  value = read;
  return true;
}

bool KADWriteSetting(const Zun::PString& section, const Zun::PString& key, const Zun::PString& value,
                     ResultsLog* log) {
  TBuffer request;
  request.WritePString(section);
  request.WritePString(key);
  request.WritePString(value);
  return SendWrite(kKADOpWriteSetting, request, log);
}
