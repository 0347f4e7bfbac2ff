/*
 * Runs the TLS client transport against a real TLS server on the loopback interface. The fixture
 * makes a self-signed certificate, writes it to a temporary file that a test can name as trusted,
 * and brings the network up and down. A server object takes one connection on its own thread, so a
 * test creates the server first, connects to its port, and lets the transport go before the
 * server's destructor joins the thread.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <thread>

#include "foundation/transports/Network.h"
#include "foundation/transports/SSLTransport.h"
#include "platform/zun/testkit/TempFolder.h"
#include "tests/foundation/LoopbackListener.h"

namespace {

// A throw-away self-signed certificate for "localhost" and its key.
struct SelfSigned {
  // Both are owned here and freed by the destructor, which also copes with a half-built object
  // because the OpenSSL free functions accept null.
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    if (!key || !certificate) return;
    X509_set_version(certificate, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from a minute ago until an hour ahead, so a small clock difference does not make the
    // certificate too new.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    // Issuer and subject are the same name, which makes the certificate its own root: trusting
    // this one file is enough to verify it.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, certificate, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost")) {
      X509_add_ext(certificate, san, -1);
      // X509_add_ext stores a copy, so the extension made here still has to be freed.
      X509_EXTENSION_free(san);
    }
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    X509_sign(certificate, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }

  bool WritePem(const std::string& path) const {
    BIO* out = BIO_new_file(path.c_str(), "w");
    if (!out) return false;
    bool ok = PEM_write_bio_X509(out, certificate) == 1;
    BIO_free(out);
    return ok;
  }
};

// Serves one TLS connection: reads one message and sends it back reversed,
// then closes. A failed handshake just closes.
class EchoServer {
 public:
  explicit EchoServer(const SelfSigned& identity) {
    m_context = SSL_CTX_new(TLS_server_method());
    // The context takes its own references to the certificate and the key.
    SSL_CTX_use_certificate(m_context, identity.certificate);
    SSL_CTX_use_PrivateKey(m_context, identity.key);
    // The thread starts last, when the listener is open and the context is complete, since Serve
    // uses both at once.
    m_thread = std::thread([this] { Serve(); });
  }
  ~EchoServer() {
    // Serve still uses the context until it returns, so the join must come before the free.
    m_thread.join();
    SSL_CTX_free(m_context);
  }
  uint16_t Port() const { return m_listener.Port(); }
  bool HandshakeSucceeded() const { return m_handshake; }

 private:
  void Serve() {
    // The library's socket writes raise SIGPIPE when the client has gone; the
    // signal is held for this thread and dropped with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    int fd = m_listener.Accept();
    SSL* ssl = SSL_new(m_context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      m_handshake = true;
      char buffer[256];
      int n = SSL_read(ssl, buffer, sizeof(buffer));
      if (n > 0) {
        std::string reply(buffer, static_cast<size_t>(n));
        reply.assign(reply.rbegin(), reply.rend());
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
  }

  LoopbackListener m_listener;
  SSL_CTX* m_context = nullptr;
  std::thread m_thread;
  bool m_handshake = false;
};

class SSLTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitialiseNetwork();
    ASSERT_NE(GetTLSContext(), nullptr);
    ASSERT_TRUE(m_identity.WritePem(m_folder.Join("trusted.pem")));
  }
  void TearDown() override { ShutdownNetwork(); }

  std::string TrustedFile() const { return m_folder.Join("trusted.pem"); }

  ZunTest::ScopedTempFolder m_folder;
  SelfSigned m_identity;
};

TEST_F(SSLTransportTest, RoundTripWithATrustedCertificate) {
  EchoServer server(m_identity);
  {
    SSLTransport transport("localhost", server.Port(), TrustedFile().c_str());
    ASSERT_EQ(transport.Status(), NetTransport::kStatusOK);
    ASSERT_TRUE(transport.HasLink());
    EXPECT_TRUE(transport.DataAvailable());
    EXPECT_EQ(transport.ConnectToPort(server.Port()), nullptr);

    EXPECT_EQ(transport.Write("korvex", 6), 6);
    char buffer[16] = {};
    EXPECT_EQ(transport.Peek(buffer, sizeof(buffer)), 6);
    EXPECT_EQ(transport.Read(buffer, sizeof(buffer)), 6);
    EXPECT_EQ(std::string(buffer, 6), "xevrok");

    // The server has closed: writes fail, and the process lives on.
    EXPECT_EQ(transport.Read(buffer, sizeof(buffer)), 0);
    std::string block(4096, 'k');
    int written = 1;
    // Early writes may still be taken into socket buffers after the peer has gone, so the loop
    // goes on until one fails, for at most 1000 blocks of 4096 bytes.
    for (int i = 0; i < 1000 && written > 0; ++i) written = transport.Write(block.data(), 4096);
    EXPECT_LE(written, 0);
  }
  EXPECT_TRUE(server.HandshakeSucceeded());
}

TEST_F(SSLTransportTest, UncheckedPeersAreRefused) {
  struct Case {
    const char* why;
    const char* host;
    bool trustTheCertificate;
  };
  const Case cases[] = {
      {"certificate not trusted", "localhost", false},
      {"name not in the certificate", "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A server handles a single connection, so each case needs a new one. Declared before the
    // transport, it is destroyed after it.
    EchoServer server(m_identity);
    // Kept in a named string so that the pointer passed to the transport stays valid.
    std::string trusted = TrustedFile();
    SSLTransport transport(c.host, server.Port(), c.trustTheCertificate ? trusted.c_str() : nullptr);
    EXPECT_EQ(transport.Status(), NetTransport::kStatusConnectFailed);
    EXPECT_FALSE(transport.HasSocket());
    EXPECT_FALSE(transport.HasLink());
    char byte = 0;
    EXPECT_EQ(transport.Read(&byte, 1), -1);
    EXPECT_EQ(transport.Write(&byte, 1), -1);
  }
}

TEST_F(SSLTransportTest, ClosingKeepsTheLinkButNotTheSocket) {
  EchoServer server(m_identity);
  SSLTransport transport("localhost", server.Port(), TrustedFile().c_str());
  ASSERT_EQ(transport.Status(), NetTransport::kStatusOK);
  transport.Write("x", 1);
  transport.Close();
  EXPECT_EQ(transport.Status(), NetTransport::kStatusClosed);
  EXPECT_FALSE(transport.HasSocket());
  // The link outlives the socket: HasLink tells that a TLS session was set up, not that it can
  // still be used, as the read below shows.
  EXPECT_TRUE(transport.HasLink());
  char byte;
  EXPECT_LE(transport.Read(&byte, 1), 0);
}

}  // namespace
