#pragma once

// A listening TCP socket on 127.0.0.1 with a port chosen by the system, for
// tests that need a peer.

#include <cstddef>
#include <cstdint>

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool IsOpen() const { return m_fd >= 0; }
  uint16_t Port() const { return m_port; }
  // The next connection's socket, -1 on failure.
  int Accept();
  // Whether a connection waits to be accepted, without waiting for one.
  bool HasPending() const;
  // Stops listening; the port then refuses connections.
  void Close();

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

// A new connection to port (host order) on 127.0.0.1; -1 on failure.
int ConnectToLoopback(uint16_t port);

// Sends or receives exactly n bytes on a plain socket; false otherwise.
bool SendExactly(int fd, const void* data, size_t n);
bool ReceiveExactly(int fd, void* data, size_t n);
