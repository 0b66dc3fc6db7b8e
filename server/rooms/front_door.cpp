#include "front_door.h"

#include "server.h"
#include "websocket.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <atomic>
#include <sstream>

namespace ringbound::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

const char* endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::Name: return "name";
    case Endpoint::Master: return "master";
    case Endpoint::Game: return "game";
  }
  return "?";
}

std::string HttpAnswer::render() const {
  http::response<http::string_body> res(status, 11);
  res.set(http::field::server, "ringbound-rooms");
  res.set(http::field::content_type, type);
  res.keep_alive(false);
  res.body() = body;
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return out.str();
}

RequestReader::Result RequestReader::feed(const std::uint8_t* data, std::size_t n) {
  Result r;
  if (!parser_) {
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(4 * 1024);
    parser_->eager(true);
  }
  beast::error_code ec;
  r.used = parser_->put(asio::buffer(data, n), ec);
  if (ec == http::error::need_more) return r;
  if (ec == http::error::header_limit) {
    parser_.reset();
    r.used = n;
    r.refusal = HttpAnswer{http::status::request_header_fields_too_large, "request header too large\n"};
    return r;
  }
  if (ec) {
    parser_.reset();
    r.used = n;
    r.refusal = HttpAnswer{http::status::bad_request, "bad request: " + ec.message() + "\n"};
    return r;
  }
  if (!parser_->is_done()) return r;
  r.request = parser_->release();
  parser_.reset();
  return r;
}

namespace {
// Sockets past their address's limit that may still ask /livez, /readyz or /metrics: a few at a
// time, so probes from a busy address are answered and nothing else gets in that way.
std::atomic<int> g_probe_sockets{0};
}  // namespace

bool ProbeSlot::take() {
  if (held_) return true;
  if (++g_probe_sockets <= kMax) return held_ = true;
  --g_probe_sockets;
  return false;
}

ProbeSlot::~ProbeSlot() {
  if (held_) --g_probe_sockets;
}

bool is_probe(const std::string& path) { return path == "/livez" || path == "/readyz" || path == "/metrics"; }

std::string path_of(const HttpRequest& req) {
  std::string target(req.target());
  return target.substr(0, target.find('?'));
}

std::string forwarded_for(const HttpRequest& req) {
  auto it = req.find("X-Forwarded-For");
  if (it == req.end()) return {};
  std::string v(it->value());
  auto comma = v.rfind(',');
  std::string last = comma == std::string::npos ? v : v.substr(comma + 1);
  auto b = last.find_first_not_of(" \t"), e = last.find_last_not_of(" \t");
  if (b == std::string::npos) return {};
  last = last.substr(b, e - b + 1);
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(last, ec);
  return ec ? std::string() : addr.to_string();
}

HttpAnswer answer_plain(Server& server, const HttpRequest& req) {
  std::string path = path_of(req);
  if (req.method() != http::verb::get) return {http::status::method_not_allowed, "GET only\n"};
  if (path == "/livez") return {http::status::ok, "ok\n"};
  if (path == "/readyz") {
    bool ready = !server.draining() && server.directory().ready();
    return {ready ? http::status::ok : http::status::service_unavailable,
            ready ? "ready\n" : (server.draining() ? "draining\n" : "redis unreachable\n")};
  }
  if (path == "/metrics") return {http::status::ok, server.render_metrics(), "text/plain; version=0.0.4"};
  return {http::status::not_found, "not found: try /livez, /readyz, /metrics or a WebSocket\n"};
}

std::variant<Upgrade, HttpAnswer> answer_upgrade(const ServerConfig& cfg, bool draining, const HttpRequest& req) {
  std::string path = path_of(req);
  std::optional<Endpoint> ep;
  if ((path == "/" || path == "/name") && cfg.role != Role::Game) ep = Endpoint::Name;
  if (path == "/master" && cfg.role != Role::Game && cfg.role != Role::Name) ep = Endpoint::Master;
  if (path == "/game" && cfg.role != Role::Master && cfg.role != Role::Name) ep = Endpoint::Game;
  if (!ep) return HttpAnswer{http::status::not_found, "no such endpoint on this server\n"};
  if (draining) return HttpAnswer{http::status::service_unavailable, "shutting down\n"};
  auto key = req[http::field::sec_websocket_key];
  if (key.empty() || key.size() > 64 || req[http::field::sec_websocket_version] != "13")
    return HttpAnswer{http::status::bad_request, "a WebSocket upgrade needs Sec-WebSocket-Key and version 13\n"};
  // No extensions are offered back (permessage-deflate gains nothing on small binary messages).
  return Upgrade{*ep,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Server: ringbound-rooms\r\nSec-WebSocket-Accept: " +
                     ws::accept_key(std::string_view(key.data(), key.size())) + "\r\n\r\n"};
}

}  // namespace ringbound::rooms
