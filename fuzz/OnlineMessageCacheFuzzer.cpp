// The stored-message cache ("cache/oa_messages.dat") read from hostile
// bytes, and the same bytes handed to the client's packet handler as a
// server packet (messages, group packets, login replies).
//
// What a cache read keeps must write and read back to the same bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/files/TBuffer.h"
#include "online/OnlineAccessClientEndpoint.h"
#include "online/OnlineDaemonRequests.h"
#include "platform/zun/standard/DynamicBuffer.h"

namespace {

// Answers every request with nothing; no transfer is ever begun here.
class QuietDaemon final : public OnlineDaemonRequests {
 public:
  Zun::String GetOnlineServiceRecord() override { return Zun::String(); }
  Zun::String GetOnlineCredential() override { return Zun::String(); }
  void NotifyOnlineLoginRefused() override {}
  KADTransfer* BeginTransfer(const URLParts&, uint32_t) override { return nullptr; }
  bool IsTransferComplete(KADTransfer*) override { return false; }
  uint32_t GetTransferState(KADTransfer*) override { return 0; }
  void EndTransfer(KADTransfer*) override {}
};

// The using declaration makes HandlePacket callable from outside the class, so a packet can be
// handed in directly with no socket attached.
class HandlingEndpoint final : public OnlineAccessClientEndpoint {
 public:
  using OnlineAccessClientEndpoint::HandlePacket;
  explicit HandlingEndpoint(OnlineDaemonRequests* daemon) : OnlineAccessClientEndpoint(daemon) {}
};

// Takes every message and group packet, reading what a script would read.
class GreedyClient final : public OnlineAccessClientBase, public OnlineAccessClientEndpoint::OnlineGroup {
 public:
  // Ownership comes with the pointer, so the message is freed as this returns.
  void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message>) override {}
  KUID GetClientKUID() const override { return KUID(0, 0, 0); }
  // Claims every request number, so a reply needs no matching request to have been made first.
  bool IsWaitingForRequest(uint32_t) override { return true; }
  void OnConnected(const Zun::PString&, TMEPacket& packet) override { ReadUsers(packet); }
  void OnUserChange(TMEPacket& packet) override { ReadUsers(packet); }
  void OnDisconnected() override {}
  void OnClientRemoved(OnlineAccessClientBase*) override {}
  // The cookie's length decides, so the input can reach both answers: "ab" is not held, "abc" is,
  // and a null cookie never is.
  bool HasCookie(const Zun::PString& cookie) override { return !cookie.IsNull() && (cookie.Length() & 1); }
  void OnMessage(std::unique_ptr<OnlineAccessClientEndpoint::GroupMessage>) override {}

 private:
  // Reads a user list: a 16-bit count, low byte first, then a string, a status byte and 32 bits of
  // flags for each user. Count bytes 02 01 mean 2 + 256 = 258 users. The loop also stops at the
  // first packet error, so the stated count alone does not decide how long it runs.
  static void ReadUsers(TMEPacket& packet) {
    uint8_t low = 0, high = 0;
    packet.ReadU8(low);
    packet.ReadU8(high);
    const uint32_t count = low | (high << 8);
    for (uint32_t i = 0; i < count && packet.Error() == 0; ++i) {
      Zun::String name;
      packet.ReadPacketString(name);
      uint8_t status = 0;
      uint32_t flags = 0;
      packet.ReadU8(status);
      packet.ReadU32(flags);
    }
  }
};

// Gives the endpoint's stored messages as bytes, copied out because the stream is gone once this
// returns.
std::vector<uint8_t> Written(const OnlineAccessClientEndpoint& endpoint) {
  TBuffer out(new Zun::DynamicBuffer(0, 512), true);
  endpoint.WriteStoredOnlineMessages(out);
  const Zun::DynamicBuffer* buffer = out.GetBuffer();
  return std::vector<uint8_t>(buffer->Data(), buffer->Data() + buffer->DataLength());
}

// Writing leaves the position behind the data, so the stream is rewound before the endpoint reads
// it. With size 0 the data pointer is not touched, and the endpoint still gets to read an empty
// cache.
void Read(OnlineAccessClientEndpoint& endpoint, const uint8_t* data, size_t size) {
  TBuffer in(new Zun::DynamicBuffer(0, 512), true);
  if (size != 0) in.WriteBytes(data, static_cast<uint32_t>(size));
  in.Rewind();
  endpoint.ReadStoredOnlineMessages(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Caps the input at 1048576 bytes, which also keeps the casts of size to 32 bits exact.
  if (size > (1u << 20)) return 0;
  // Declared outside both blocks, since each endpoint is given its address and must not outlive
  // it.
  QuietDaemon daemon;
  {
    HandlingEndpoint endpoint(&daemon);
    Read(endpoint, data, size);
    // The input itself is not compared, because a read may keep only part of it. The first written
    // form is the reference: read into a fresh endpoint and written again, it must come out
    // identical.
    const std::vector<uint8_t> first = Written(endpoint);
    HandlingEndpoint again(&daemon);
    Read(again, first.data(), first.size());
    if (Written(again) != first) std::abort();
  }
  {
    HandlingEndpoint endpoint(&daemon);
    GreedyClient client;
    // One object is registered twice, as a client and as a group, so packets meant for either have
    // somewhere to go.
    endpoint.AddClient(&client);
    endpoint.AddGroup(&client);
    TMEPacket packet;
    packet.ReplaceBody(data, static_cast<uint32_t>(size));
    endpoint.HandlePacket(packet);
    // The client is declared after the endpoint and so destroyed before it; both registrations
    // must be undone first, or the endpoint would be left with pointers to a dead object.
    endpoint.RemoveGroup(&client);
    endpoint.RemoveClient(&client);
  }
  return 0;
}
