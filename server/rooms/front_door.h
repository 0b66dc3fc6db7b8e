// The HTTP front door of the game port, free of the socket: the one request a connection makes
// before anything else, read from its bytes, and what it is answered. Operations probes
// (/livez, /readyz, /metrics), the admission of sockets per address (a few past the limit may
// still ask a probe), the client a trusted proxy names, and the WebSocket upgrade to one of the
// three endpoints. The connection (session.h) feeds the bytes, keeps the admission it was given
// and writes the answer.
#pragma once

#include "config.h"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ringbound::rooms {

class Server;

// The roles behind the port, by the upgrade's path.
enum class Endpoint { Name, Master, Game };
const char* endpoint_name(Endpoint e);

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A plain answer; the connection closes after it.
struct HttpAnswer {
  boost::beast::http::status status = boost::beast::http::status::ok;
  std::string body;
  const char* type = "text/plain";
  std::string render() const;  // the bytes, headers and body
};

// The request, off the bytes as they come: header up to 8 KiB, body up to 4 KiB.
class RequestReader {
 public:
  struct Result {
    std::size_t used = 0;
    std::optional<HttpRequest> request;  // whole
    std::optional<HttpAnswer> refusal;   // unreadable or too large: answer this and close
  };
  Result feed(const std::uint8_t* data, std::size_t n);
  static constexpr std::size_t kHeaderLimit = 8 * 1024;
  static constexpr std::size_t kMaxUnread = 16 * 1024;  // bytes held for an unfinished request

 private:
  std::unique_ptr<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
};

// A socket's place at the door, from the TCP accept. Past its address's limit a socket may
// still ask a probe, a few such at a time over the whole server.
class ProbeSlot {
 public:
  ProbeSlot() = default;
  ProbeSlot(const ProbeSlot&) = delete;
  ProbeSlot& operator=(const ProbeSlot&) = delete;
  ~ProbeSlot();
  bool take();  // false: all slots are in use
  bool held() const { return held_; }
  static constexpr int kMax = 16;

 private:
  bool held_ = false;
};

bool is_probe(const std::string& path);
std::string path_of(const HttpRequest& req);
// The client a trusted proxy names: the last X-Forwarded-For entry, the one it added itself.
std::string forwarded_for(const HttpRequest& req);

// A probe or any other plain request: the answer.
HttpAnswer answer_plain(Server& server, const HttpRequest& req);

// The upgrade: the endpoint and the 101 answer, or a refusal.
struct Upgrade {
  Endpoint endpoint;
  std::string response;
};
std::variant<Upgrade, HttpAnswer> answer_upgrade(const ServerConfig& cfg, bool draining, const HttpRequest& req);

}  // namespace ringbound::rooms
