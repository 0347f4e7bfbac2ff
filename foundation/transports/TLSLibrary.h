#pragma once
// The TLS library, opened at the first secure connection instead of by the
// program loader at every start (its loading and binding cost more than a
// small command's own work). Include after the library's headers, in the
// files that call it alone: each function they call is taken from the
// opened library under its own name, so the calls read as plain calls.

#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <string>

// Every function of the library the program calls; the library's macros
// that stand for one of these (the host name, the retry flags, the least
// protocol version) reach it through them.
#define KORVEX_TLS_FUNCTIONS(X)                                                                              \
  X(BIO_clear_flags) X(BIO_get_data) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_create)           \
  X(BIO_meth_set_ctrl) X(BIO_meth_set_read) X(BIO_meth_set_write) X(BIO_new) X(BIO_set_data)                \
  X(BIO_set_flags) X(BIO_set_init) X(OPENSSL_init_ssl) X(SSL_CTX_ctrl) X(SSL_CTX_free) X(SSL_CTX_new)        \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_set_verify) X(SSL_connect) X(SSL_ctrl) X(SSL_free)          \
  X(SSL_get0_param) X(SSL_new) X(SSL_peek) X(SSL_read) X(SSL_set1_host) X(SSL_set_bio) X(SSL_shutdown)       \
  X(SSL_write) X(TLS_client_method) X(X509_STORE_free) X(X509_STORE_load_file) X(X509_STORE_new)            \
  X(X509_VERIFY_PARAM_set1_ip_asc)

struct TLSLibrary {
#define KORVEX_TLS_MEMBER(name) decltype(&::name) name = nullptr;
  KORVEX_TLS_FUNCTIONS(KORVEX_TLS_MEMBER)
#undef KORVEX_TLS_MEMBER
};

// The opened library with every function found, or null (why says what
// failed; kept from the first try, which is not repeated).
const TLSLibrary* LoadTLSLibrary(std::string* why = nullptr);

// Only after LoadTLSLibrary answered non-null.
const TLSLibrary& TLS();

#ifndef KORVEX_TLS_LOADER
#define BIO_clear_flags (TLS().BIO_clear_flags)
#define BIO_get_data (TLS().BIO_get_data)
#define BIO_get_new_index (TLS().BIO_get_new_index)
#define BIO_meth_new (TLS().BIO_meth_new)
#define BIO_meth_set_create (TLS().BIO_meth_set_create)
#define BIO_meth_set_ctrl (TLS().BIO_meth_set_ctrl)
#define BIO_meth_set_read (TLS().BIO_meth_set_read)
#define BIO_meth_set_write (TLS().BIO_meth_set_write)
#define BIO_new (TLS().BIO_new)
#define BIO_set_data (TLS().BIO_set_data)
#define BIO_set_flags (TLS().BIO_set_flags)
#define BIO_set_init (TLS().BIO_set_init)
#define OPENSSL_init_ssl (TLS().OPENSSL_init_ssl)
#define SSL_CTX_ctrl (TLS().SSL_CTX_ctrl)
#define SSL_CTX_free (TLS().SSL_CTX_free)
#define SSL_CTX_new (TLS().SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths (TLS().SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_verify (TLS().SSL_CTX_set_verify)
#define SSL_connect (TLS().SSL_connect)
#define SSL_ctrl (TLS().SSL_ctrl)
#define SSL_free (TLS().SSL_free)
#define SSL_get0_param (TLS().SSL_get0_param)
#define SSL_new (TLS().SSL_new)
#define SSL_peek (TLS().SSL_peek)
#define SSL_read (TLS().SSL_read)
#define SSL_set1_host (TLS().SSL_set1_host)
#define SSL_set_bio (TLS().SSL_set_bio)
#define SSL_shutdown (TLS().SSL_shutdown)
#define SSL_write (TLS().SSL_write)
#define TLS_client_method (TLS().TLS_client_method)
#define X509_STORE_free (TLS().X509_STORE_free)
#define X509_STORE_load_file (TLS().X509_STORE_load_file)
#define X509_STORE_new (TLS().X509_STORE_new)
#define X509_VERIFY_PARAM_set1_ip_asc (TLS().X509_VERIFY_PARAM_set1_ip_asc)
#endif
