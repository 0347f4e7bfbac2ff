#pragma once

// A plain TCP connection to a host and port, connected by the constructor.
// After construction the transport is usable when its status is 0; a failed
// connect leaves status 2 and no socket.

#include <cstdint>

#include "foundation/transports/NetTransport.h"

class TCPTransport : public NetTransport {
 public:
  static constexpr uint32_t kHostSize = 512;

  // A null host counts as an empty one; a longer name is cut to 511 bytes.
  TCPTransport(const char* host, uint16_t port);
  ~TCPTransport() override;

  // A negative result records an I/O error. 0 means the peer closed; the
  // status stays as it was, so callers must not poll on it.
  int Read(void* buffer, uint32_t length) override;
  int Peek(void* buffer, uint32_t length) override;
  // Never raises SIGPIPE when the peer has gone: the write fails instead.
  int Write(const void* buffer, uint32_t length) override;
  void Close() override;
  NetTransport* ConnectToPort(uint16_t port) override;
  // More than 0 bytes are waiting to be read.
  bool DataAvailable() override;

  const char* Host() const { return m_host; }
  uint16_t Port() const { return m_port; }

 private:
  char m_host[kHostSize];
  uint16_t m_port;
};
