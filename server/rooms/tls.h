// TLS for the room service's own port (wss:// and https://), with OpenSSL over memory buffers.
//
// The connection keeps reading and writing its socket itself, as it does without TLS; the TLS
// session only turns the bytes read into plaintext and the plaintext to write into records.
// Nothing of it is tied to a thread or an event loop, so a connection that moves to its room's
// loop takes its TLS session along unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct bio_st BIO;

namespace ringbound::rooms {

// The certificate chain and private key, both PEM files. Null with an error text when either
// cannot be read or they do not belong together.
std::shared_ptr<SSL_CTX> make_tls_context(const std::string& cert_file, const std::string& key_file, std::string& error);

class TlsSession {
 public:
  explicit TlsSession(SSL_CTX* ctx);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Bytes from the socket. Appends what they decrypt to (none while the handshake runs) to
  // `plain`, and the records owed to the peer (handshake, alerts) to `wire`. False: the peer
  // broke TLS; `error` says how.
  bool feed(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& plain,
            std::vector<std::uint8_t>& wire, std::string& error);
  // Encrypts plaintext into records appended to `wire`. Only after the handshake.
  void seal(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& wire);
  bool established() const;
  // A close_notify for the peer, appended to `wire`.
  void shutdown(std::vector<std::uint8_t>& wire);

 private:
  void drain(std::vector<std::uint8_t>& wire);
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;   // socket -> TLS
  BIO* out_ = nullptr;  // TLS -> socket
};

}  // namespace ringbound::rooms
