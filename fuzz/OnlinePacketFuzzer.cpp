// Datagrams from a hostile peer into the reliable-datagram endpoint, and
// every delivered packet taken apart by the field readers the packet
// handlers use.
//
// Input: one flags byte (bit 0 fragment mode, bit 1 scrambling), then
// datagrams, each a u16 length (little-endian) and that many bytes; a frame
// step runs after every few datagrams with the clock moved on.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "online/DatagramSocket.h"
#include "online/TMEEndpoint.h"
#include "platform/zun/standard/PString.h"
#include "platform/zun/standard/String.h"
#include "soup/BinarySoup.h"
#include "soup/TDBTagHandle.h"

namespace {

// Takes every send, delivers nothing.
class SinkTransport final : public IDatagramTransport {
 public:
  bool Open() override { return m_open = true; }
  void Close() override { m_open = false; }
  bool IsOpen() const override { return m_open; }
  int32_t SendTo(const sockaddr_in&, const uint8_t*, uint32_t length) override {
    return static_cast<int32_t>(length);
  }
  int32_t ReceiveFrom(uint8_t*, uint32_t, sockaddr_in&) override { return -1; }

 private:
  bool m_open = false;
};

class ReadingEndpoint final : public TMEEndpoint {
 public:
  ~ReadingEndpoint() override { CloseLink(); }

 protected:
  void HandlePacket(TMEPacket& packet) override {
    // Fields in an order picked by the packet itself, until it runs dry.
    const uint8_t type = packet.ReadByte();
    for (int field = 0; field < 64 && packet.Error() == 0 && !packet.AtEnd(); ++field) {
      switch ((type + field) % 6) {
        case 0: {
          uint32_t v = 0;
          packet.ReadU32(v);
          break;
        }
        case 1: {
          Zun::String text;
          packet.ReadPacketString(text);
          break;
        }
        case 2: {
          KUID kuid;
          packet.ReadKUID(kuid);
          break;
        }
        case 3: {
          TDBTagHandle soup;
          ReadBinarySoupFromStream(soup, packet);
          break;
        }
        case 4: {
          Zun::PString name;
          packet.ReadPacketPString(name);
          break;
        }
        default: {
          float f = 0;
          packet.ReadF32(f);
          packet.ReadByte();
          break;
        }
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  double now = 0.0;
  DatagramPeer peer;  // outlives the socket, which clears it on closing
  DatagramSocket socket(std::make_unique<SinkTransport>());
  socket.Open();
  socket.AddPeer(&peer);
  ReadingEndpoint endpoint;
  endpoint.SetClock([&now] { return now; });
  endpoint.SetTransmitMode(data[0] & 1);
  if (data[0] & 2) {
    endpoint.SetSessionId("\x01\x02\x03\x04\x05\x06\x07\x08");
    endpoint.SetChallengeText("challenge");
  }
  endpoint.AttachSocket(&peer);
  size_t at = 1;
  int count = 0;
  while (at + 2 <= size) {
    const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
    at += 2;
    const size_t take = length < size - at ? length : size - at;
    if (peer.receiver) peer.receiver(peer.receiverContext, data + at, static_cast<uint32_t>(take));
    at += take;
    if (++count % 4 == 0) {
      now += 0.7;
      endpoint.Update();
    }
  }
  endpoint.Update();
  return 0;
}
