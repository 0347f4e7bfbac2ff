/*
 * Hands each waiting datagram to the peer with the sender's address, or to the one the
 * unmatched-sender handler picks. Every receive reuses one buffer, so a receiver must copy what it
 * keeps. The peer list and each peer's socket pointer change together, which keeps a peer in one
 * socket's list at a time.
 */
#include "online/DatagramSocket.h"

#include <algorithm>

DatagramSocket::DatagramSocket(std::unique_ptr<IDatagramTransport> transport)
    : m_transport(transport ? std::move(transport) : std::make_unique<UdpDatagramTransport>()),
      m_receiveBuffer(std::make_unique<uint8_t[]>(kReceiveBufferSize)) {}

DatagramSocket::~DatagramSocket() { Close(); }

bool DatagramSocket::Open() { return m_transport->Open(); }

void DatagramSocket::Close() {
  m_transport->Close();
  for (DatagramPeer* peer : m_peers) peer->socket = nullptr;
  m_peers.clear();
}

bool DatagramSocket::ReceiveOne() {
  sockaddr_in sender{};
  const int32_t got = m_transport->ReceiveFrom(m_receiveBuffer.get(), kReceiveBufferSize, sender);
  if (got < 0) return false;
  // Bounds the length by the buffer even if a transport reports more than it stored.
  const uint32_t length = std::min(static_cast<uint32_t>(got), kReceiveBufferSize);
  DatagramPeer* target = nullptr;
  for (DatagramPeer* peer : m_peers) {
    if (SameIPv4Address(peer->address, sender)) {
      target = peer;
      break;
    }
  }
  if (!target && m_unmatched) target = m_unmatched(m_unmatchedContext, sender);
  // The receiver may detach the peer or close this socket: nothing of the
  // peer list is touched after the call.
  if (target && target->receiver) target->receiver(target->receiverContext, m_receiveBuffer.get(), length);
  // True even for a dropped datagram, so ReceiveBatch goes on to the next.
  return true;
}

int DatagramSocket::ReceiveBatch() {
  int taken = 0;
  while (taken < kBatchSize && ReceiveOne()) ++taken;
  return taken;
}

void DatagramSocket::AddPeer(DatagramPeer* peer) {
  if (!peer) return;
  // Otherwise the old socket's Close would later clear the pointer set below.
  if (peer->socket && peer->socket != this) peer->socket->RemovePeer(peer);
  if (std::find(m_peers.begin(), m_peers.end(), peer) == m_peers.end()) m_peers.push_back(peer);
  peer->socket = this;
}

void DatagramSocket::RemovePeer(DatagramPeer* peer) {
  const auto it = std::find(m_peers.begin(), m_peers.end(), peer);
  if (it == m_peers.end()) return;
  m_peers.erase(it);
  peer->socket = nullptr;
}

bool DatagramSocket::SendTo(const DatagramPeer& peer, const uint8_t* data, uint32_t length) {
  const int32_t sent = m_transport->SendTo(peer.address, data, length);
  // The sign is tested first, since -1 would turn into 4294967295 in the cast.
  return sent >= 0 && static_cast<uint32_t>(sent) == length;
}
