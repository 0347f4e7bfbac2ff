#pragma once
// The OS side of a datagram socket, behind a small interface so the endpoint
// can run over real UDP or over an in-memory pipe in tests.

#include <netinet/in.h>

#include <cstdint>

class IDatagramTransport {
 public:
  virtual ~IDatagramTransport();
  // Opens the socket, closing one that is still open first. False when it
  // could not be opened; it is then closed.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Bytes sent (all of them on success), or -1.
  virtual int32_t SendTo(const sockaddr_in& to, const uint8_t* data, uint32_t length) = 0;
  // Bytes of the next waiting datagram (0 for an empty one) with its sender,
  // or -1 when the socket is closed or nothing waits. A datagram longer than
  // room is cut to room.
  virtual int32_t ReceiveFrom(uint8_t* buffer, uint32_t room, sockaddr_in& from) = 0;
};

// A non-blocking IPv4 UDP socket bound to any address and a port the system
// picks.
class UdpDatagramTransport final : public IDatagramTransport {
 public:
  UdpDatagramTransport() = default;
  ~UdpDatagramTransport() override;
  UdpDatagramTransport(const UdpDatagramTransport&) = delete;
  UdpDatagramTransport& operator=(const UdpDatagramTransport&) = delete;

  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return m_handle >= 0; }
  int32_t SendTo(const sockaddr_in& to, const uint8_t* data, uint32_t length) override;
  int32_t ReceiveFrom(uint8_t* buffer, uint32_t room, sockaddr_in& from) override;

  // The port the system gave the socket (host order), 0 when closed.
  uint16_t LocalPort() const;

 private:
  int m_handle = -1;
};

// An IPv4 socket address; host and port in host order.
sockaddr_in MakeIPv4Address(uint32_t host, uint16_t port);
// Same port and address (the fields a sender is matched by).
bool SameIPv4Address(const sockaddr_in& a, const sockaddr_in& b);
