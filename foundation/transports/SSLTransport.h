#pragma once

// The transport interface over a TLS link. The constructor connects over
// TCP and completes a TLS handshake with the client context of
// InitialiseNetwork, checking the server's certificate chain and its name
// against the host. Any failure leaves status 2, no socket and no link.

#include <cstdint>

#include "foundation/transports/NetTransport.h"

struct ssl_st;

class SSLTransport : public NetTransport {
 public:
  // trustedCertificates: a PEM file whose certificates are trusted for this
  // connection instead of the system's; null for the system's.
  SSLTransport(const char* host, uint16_t port, const char* trustedCertificates = nullptr);
  // Shuts the link down and frees it, then closes the socket.
  ~SSLTransport() override;

  // Each of these gives -1 without a link.
  int Read(void* buffer, uint32_t length) override;
  int Peek(void* buffer, uint32_t length) override;
  int Write(const void* buffer, uint32_t length) override;
  // Closes the socket; the link stays until destruction.
  void Close() override;
  // A TLS transport cannot make one: null.
  NetTransport* ConnectToPort(uint16_t port) override;

  bool HasLink() const { return m_link != nullptr; }

 private:
  bool Handshake(const char* host, const char* trustedCertificates);

  ssl_st* m_link = nullptr;
};
