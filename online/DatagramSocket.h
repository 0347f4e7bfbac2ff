#pragma once
// A UDP socket shared by the far ends (peers) it talks to: each received
// datagram goes to the peer whose address sent it.

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "online/DatagramTransport.h"

class DatagramSocket;

// One far end: its address and who receives its datagrams.
struct DatagramPeer {
  using Receiver = void (*)(void* context, const uint8_t* data, uint32_t length);

  sockaddr_in address{};
  Receiver receiver = nullptr;
  void* receiverContext = nullptr;
  DatagramSocket* socket = nullptr;
};

class DatagramSocket {
 public:
  // Longest datagram taken in one receive; the rest of a longer one is lost.
  static constexpr uint32_t kReceiveBufferSize = 100000;
  // Datagrams taken by one ReceiveBatch.
  static constexpr int kBatchSize = 32;

  using UnmatchedSenderHandler = DatagramPeer* (*)(void* context, const sockaddr_in& sender);

  // Over real UDP unless a transport is given.
  explicit DatagramSocket(std::unique_ptr<IDatagramTransport> transport = nullptr);
  ~DatagramSocket();
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  // Opens the transport, closing it first when still open.
  bool Open();
  // Closes the transport and forgets every peer.
  void Close();
  bool IsOpen() const { return m_transport->IsOpen(); }
  IDatagramTransport& Transport() { return *m_transport; }

  // False when the socket is closed or no datagram waits; true when one was
  // taken (and handed on or dropped).
  bool ReceiveOne();
  // Up to kBatchSize ReceiveOne calls, stopping at the first false. Returns
  // the datagrams taken.
  int ReceiveBatch();

  // A peer stays the caller's; it must be removed, or outlive the socket
  // (closing clears each peer's socket pointer).
  void AddPeer(DatagramPeer* peer);
  void RemovePeer(DatagramPeer* peer);
  size_t PeerCount() const { return m_peers.size(); }

  // True when the whole datagram went out.
  bool SendTo(const DatagramPeer& peer, const uint8_t* data, uint32_t length);

  void SetUnmatchedSenderHandler(UnmatchedSenderHandler handler, void* context) {
    m_unmatched = handler;
    m_unmatchedContext = context;
  }

 private:
  std::unique_ptr<IDatagramTransport> m_transport;
  std::vector<DatagramPeer*> m_peers;
  UnmatchedSenderHandler m_unmatched = nullptr;
  void* m_unmatchedContext = nullptr;
  std::unique_ptr<uint8_t[]> m_receiveBuffer;
};
