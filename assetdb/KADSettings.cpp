#include "assetdb/KADSettings.h"

#include "assetdb/KADConnection.h"
#include "foundation/files/TBuffer.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace {

bool Send(uint32_t op, TBuffer& request, TBuffer& reply) {
  request.Rewind();
  if (!KADSendRequest(op, request, reply)) return false;
  reply.Rewind();
  return true;
}

bool SendGroup(const Zun::PString& section, const TDBTagHandle& soup) {
  TBuffer request;
  request.WritePString(section);
  WriteBinarySoup(request, soup);
  TBuffer reply;
  return Send(kKADOpWriteSettingsGroup, request, reply);
}

}  // namespace

bool KADReadSettingsGroup(const Zun::PString& section, TDBTagHandle& soup) {
  TBuffer request;
  request.WritePString(section);
  TBuffer reply;
  if (!Send(kKADOpReadSettingsGroup, request, reply)) return false;
  TDBTagHandle read;
  ReadBinarySoupFromStream(read, reply);
  soup = read;
  return true;
}

bool KADWriteSettingsGroup(const Zun::PString& section, std::unique_ptr<TDBTagHandle> holder) {
  if (!holder || holder->IsNull()) {
    holder.reset();
    return KADClearSettingsGroup(section);
  }
  return SendGroup(section, *holder);
}

bool KADClearSettingsGroup(const Zun::PString& section) { return SendGroup(section, TDBTagHandle()); }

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

bool KADWriteSetting(const Zun::PString& section, const Zun::PString& key, const Zun::PString& value) {
  TBuffer request;
  request.WritePString(section);
  request.WritePString(key);
  request.WritePString(value);
  TBuffer reply;
  return Send(kKADOpWriteSetting, request, reply);
}
