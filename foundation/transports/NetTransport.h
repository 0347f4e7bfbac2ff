#pragma once

// An abstract byte transport over one socket. The status and the socket are
// atomic because the daemon connection sends on one thread while its
// receiver thread reads on another.

#include <atomic>
#include <cstdint>

class NetTransport {
 public:
  static constexpr uint32_t kStatusOK = 0;
  static constexpr uint32_t kStatusConnectFailed = 2;
  static constexpr uint32_t kStatusClosed = 5;
  static constexpr uint32_t kStatusIOError = 7;
  static constexpr uint32_t kNoSocket = 0xFFFFFFFFu;

  NetTransport() = default;
  // Closes the socket, or the one CloseSocket shut down.
  virtual ~NetTransport();
  NetTransport(const NetTransport&) = delete;
  NetTransport& operator=(const NetTransport&) = delete;

  // Counts moved, or a negative value on failure.
  virtual int Read(void* buffer, uint32_t length) = 0;
  virtual int Peek(void* buffer, uint32_t length) = 0;
  virtual int Write(const void* buffer, uint32_t length) = 0;
  virtual void Close() = 0;
  // A new transport to the same host on another port; null when the kind
  // cannot make one.
  virtual NetTransport* ConnectToPort(uint16_t port) = 0;
  virtual bool DataAvailable() { return true; }

  uint32_t Status() const { return m_status.load(); }
  void SetStatus(uint32_t status) { m_status.store(status); }
  // Records an I/O error unless another status is already set.
  void MarkIOError();
  uint32_t Socket() const { return m_socket.load(); }
  bool HasSocket() const { return Socket() != kNoSocket; }

 protected:
  // Socket and TLS calls take an int length: a larger request is cut to what
  // one call can move.
  static int ClampLength(uint32_t length) {
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
  }

  // Leaves no socket. The old one is shut down at once, which ends a recv
  // blocked on it in another thread, but its descriptor is released only by
  // the destructor: a thread still holding the number must not reach a file
  // that reuses it.
  void CloseSocket();

  std::atomic<uint32_t> m_status{kStatusOK};
  std::atomic<uint32_t> m_socket{kNoSocket};

 private:
  std::atomic<uint32_t> m_shutSocket{kNoSocket};
};

// Opens a TCP connection to host:port (resolved through ResolveHostName);
// kNoSocket on any failure.
uint32_t ConnectTCPSocket(const char* host, uint16_t port);
