/*
 * Runs the transport's reads and writes through a TLS link whose bytes travel over the TCP socket
 * held by the base class. The constructor connects that socket, then the handshake builds the
 * link, sets what the server's certificate must match and attaches a custom BIO that points back
 * at the transport. From then on each library read or write comes down to a recv or send on the
 * transport's current socket. The link needs the transport until it is freed, and the context must
 * exist before construction.
 */
#include "foundation/transports/SSLTransport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "foundation/transports/Network.h"
#include "foundation/transports/TLSLibrary.h"

namespace {

// Read from the transport on every call, so that once Close has let the
// number go, the link cannot reach a file that reuses it.
int SocketOf(BIO* bio) { return static_cast<int>(static_cast<NetTransport*>(BIO_get_data(bio))->Socket()); }

// The library's own socket BIO writes with write(2), which raises SIGPIPE
// when the peer has gone; this one sends with MSG_NOSIGNAL.
int BioWrite(BIO* bio, const char* data, int length) {
  // A retry flag left from an earlier call would make the library take a real failure for a mere
  // wait.
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = send(SocketOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    n = recv(SocketOf(bio), data, static_cast<size_t>(length), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// The library flushes the BIO during the handshake and takes 0 as failure, so a flush answers 1
// although nothing is buffered here.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // The library refuses to read or write through a BIO whose init flag is unset.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  static std::once_flag once;
  static BIO_METHOD* method = nullptr;
  // All links share one method table, which is not freed. If making it fails, the null stays and
  // later handshakes give up too.
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvex socket");
    if (!method) return;
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_ctrl(method, BioControl);
    BIO_meth_set_create(method, BioCreate);
  });
  return method;
}

bool IsIPv4Literal(const char* host) {
  in_addr unused;
  return inet_pton(AF_INET, host, &unused) == 1;
}

}  // namespace

SSLTransport::SSLTransport(const char* host, uint16_t port, const char* trustedCertificates) {
  const char* name = host ? host : "";
  m_socket.store(ConnectTCPSocket(name, port));
  if (!HasSocket() || !Handshake(name, trustedCertificates)) {
    if (m_link) {
      // Freeing the link frees its BIO as well; the null then keeps the destructor from freeing it
      // again.
      SSL_free(m_link);
      m_link = nullptr;
    }
    CloseSocket();
    m_status.store(kStatusConnectFailed);
  }
}

bool SSLTransport::Handshake(const char* host, const char* trustedCertificates) {
  SSL_CTX* context = GetTLSContext();
  if (!context) return false;  // also when the TLS library could not be loaded
  BIO_METHOD* method = SocketMethod();
  if (!method) return false;
  m_link = SSL_new(context);
  if (!m_link) return false;

  if (trustedCertificates) {
    X509_STORE* store = X509_STORE_new();
    bool loaded = store && X509_STORE_load_file(store, trustedCertificates) == 1;
    // The link takes its own reference to the store, so ours is released below whether loading
    // worked or not.
    if (loaded) SSL_set1_verify_cert_store(m_link, store);
    X509_STORE_free(store);
    if (!loaded) return false;
  }
  X509_VERIFY_PARAM* check = SSL_get0_param(m_link);
  if (IsIPv4Literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(check, host) != 1) return false;
  } else {
    if (SSL_set_tlsext_host_name(m_link, host) != 1 || SSL_set1_host(m_link, host) != 1) return false;
  }

  BIO* bio = BIO_new(method);
  if (!bio) return false;
  // SocketOf casts the stored pointer back to NetTransport, so it must be stored as exactly that
  // type.
  BIO_set_data(bio, static_cast<NetTransport*>(this));
  // The link now owns the BIO; passing it for both directions uses up its single reference.
  SSL_set_bio(m_link, bio, bio);
  return SSL_connect(m_link) == 1;
}

SSLTransport::~SSLTransport() {
  if (m_link) {
    // This sends the closing alert through the BIO, so it must come before the free and while the
    // socket is still held.
    SSL_shutdown(m_link);
    SSL_free(m_link);
  }
}

int SSLTransport::Read(void* buffer, uint32_t length) {
  return m_link ? SSL_read(m_link, buffer, ClampLength(length)) : -1;
}

int SSLTransport::Peek(void* buffer, uint32_t length) {
  return m_link ? SSL_peek(m_link, buffer, ClampLength(length)) : -1;
}

int SSLTransport::Write(const void* buffer, uint32_t length) {
  return m_link ? SSL_write(m_link, buffer, ClampLength(length)) : -1;
}

void SSLTransport::Close() {
  m_status.store(kStatusClosed);
  CloseSocket();
}

NetTransport* SSLTransport::ConnectToPort(uint16_t) { return nullptr; }
