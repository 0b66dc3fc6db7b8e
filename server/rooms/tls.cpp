#include "tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace ringbound::rooms {

namespace {

std::string last_error() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace

std::shared_ptr<SSL_CTX> make_tls_context(const std::string& cert_file, const std::string& key_file, std::string& error) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) {
    error = "cannot set up TLS: " + last_error();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // Records are written as soon as they are sealed; a buffer per idle connection is not kept.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert_file.c_str()) != 1) {
    error = "cannot read the TLS certificate " + cert_file + ": " + last_error();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    error = "cannot read the TLS key " + key_file + ": " + last_error();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    error = "the TLS key " + key_file + " does not belong to the certificate " + cert_file;
    return nullptr;
  }
  return ctx;
}

TlsSession::TlsSession(SSL_CTX* ctx) : ssl_(SSL_new(ctx)), in_(BIO_new(BIO_s_mem())), out_(BIO_new(BIO_s_mem())) {
  BIO_set_mem_eof_return(in_, -1);  // an empty input means "more to come", not end of stream
  SSL_set_bio(ssl_, in_, out_);     // the session owns both from here
  SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

bool TlsSession::established() const { return SSL_is_init_finished(ssl_); }

void TlsSession::drain(std::vector<std::uint8_t>& wire) {
  char* p = nullptr;
  long n = BIO_get_mem_data(out_, &p);
  if (n <= 0) return;
  wire.insert(wire.end(), p, p + n);
  (void)BIO_reset(out_);
}

bool TlsSession::feed(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& plain,
                      std::vector<std::uint8_t>& wire, std::string& error) {
  if (n > 0 && BIO_write(in_, data, static_cast<int>(n)) != static_cast<int>(n)) {
    error = "TLS input buffer";
    return false;
  }
  for (;;) {
    std::size_t at = plain.size();
    plain.resize(at + 16384);
    int r = SSL_read(ssl_, plain.data() + at, 16384);
    plain.resize(at + static_cast<std::size_t>(r > 0 ? r : 0));
    if (r > 0) continue;
    int e = SSL_get_error(ssl_, r);
    drain(wire);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return true;
    if (e == SSL_ERROR_ZERO_RETURN) {
      error = "TLS closed by the peer";
      return false;
    }
    error = "TLS: " + last_error();
    return false;
  }
}

void TlsSession::seal(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire) {
  while (n > 0) {
    int w = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
    if (w <= 0) break;  // memory BIOs take everything; only a broken session refuses
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  drain(wire);
}

void TlsSession::shutdown(std::vector<std::uint8_t>& wire) {
  if (established()) SSL_shutdown(ssl_);
  drain(wire);
}

}  // namespace ringbound::rooms
