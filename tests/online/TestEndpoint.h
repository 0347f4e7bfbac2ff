#pragma once
// Endpoints and wiring shared by the online suites.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LossyPipe.h"
#include "online/DatagramSocket.h"
#include "online/TMEEndpoint.h"

// Keeps every delivered body; a test may hook each delivery.
class RecordingEndpoint : public TMEEndpoint {
 public:
  std::vector<std::vector<uint8_t>> delivered;
  std::vector<uint32_t> deliveredTokens;
  int linksClosed = 0;
  std::function<void(TMEPacket&)> onPacket;

  using TMEEndpoint::ProcessAck;
  using TMEEndpoint::SendAck;
  using TMEEndpoint::SendClose;
  using TMEEndpoint::SendQueuedPackets;

  ~RecordingEndpoint() override { CloseLink(); }

  // Queues a packet with the given body; false when refused.
  bool Queue(const std::vector<uint8_t>& body, uint32_t token = 0) {
    auto packet = std::make_unique<TMEPacket>();
    if (!body.empty()) packet->WriteBytes(body.data(), static_cast<uint32_t>(body.size()));
    packet->SetDeliveryToken(token);
    return QueuePacket(packet);
  }

 protected:
  void HandlePacket(TMEPacket& packet) override {
    delivered.emplace_back(packet.BodyData(), packet.BodyData() + packet.BodyLength());
    if (onPacket) onPacket(packet);
  }
  void OnLinkClosed() override { ++linksClosed; }
  void OnPacketDelivered(uint32_t token) override { deliveredTokens.push_back(token); }
};

// One endpoint on one end of a pipe, linked to the other end's address.
// Members go in the order they must outlive each other: the socket clears
// its peers when it closes, and the endpoint sends its close notice through
// both.
struct PipeSide {
  DatagramPeer peer;
  DatagramSocket socket;
  RecordingEndpoint endpoint;

  PipeSide(LossyPipe& pipe, int side, std::function<double()> clock) : socket(pipe.MakeEnd(side)) {
    socket.Open();
    endpoint.SetClock(std::move(clock));
    peer.address = LossyPipe::AddressOf(1 - side);
    socket.AddPeer(&peer);
    endpoint.AttachSocket(&peer);
    endpoint.linksClosed = 0;  // the attach closed the link that never was
  }
  ~PipeSide() { endpoint.CloseLink(); }
  void Frame() {
    socket.ReceiveBatch();
    endpoint.Update();
  }
};
