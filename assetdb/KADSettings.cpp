#include "assetdb/KADSettings.h"

#include "assetdb/KADConnection.h"
#include "foundation/TBuffer.h"

namespace {

constexpr uint32_t kOpReadSetting = 102;

}  // namespace

bool KADReadSetting(const Zun::PString& section, const Zun::PString& key, Zun::PString& value) {
  TBuffer request;
  request.WritePString(section);
  request.WritePString(key);
  request.Rewind();
  TBuffer reply;
  if (!KADSendRequest(kOpReadSetting, request, reply)) return false;
  reply.Rewind();
  Zun::PString read;
  reply.ReadPString(read);
  value = read;
  return true;
}
