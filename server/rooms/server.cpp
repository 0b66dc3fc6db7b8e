#include "server.h"

#include "log.h"
#include "session.h"
#include "ticket.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace ringbound::rooms {

std::unique_ptr<Directory> make_redis_directory(Server& server);  // redis_directory.cpp

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Sockets past their address's limit that may still ask /livez, /readyz or /metrics: a few at a
// time, so probes from a busy address are answered and nothing else gets in that way.
std::atomic<int> g_probe_sockets{0};
constexpr int kMaxProbeSockets = 16;

bool is_probe(const std::string& path) { return path == "/livez" || path == "/readyz" || path == "/metrics"; }

// The client a trusted proxy names: the last X-Forwarded-For entry, the one it added itself.
std::string forwarded_for(const http::request<http::string_body>& req) {
  auto it = req.find("X-Forwarded-For");
  if (it == req.end()) return {};
  std::string v(it->value());
  auto comma = v.rfind(',');
  std::string last = comma == std::string::npos ? v : v.substr(comma + 1);
  auto b = last.find_first_not_of(" \t"), e = last.find_last_not_of(" \t");
  if (b == std::string::npos) return {};
  last = last.substr(b, e - b + 1);
  beast::error_code ec;
  auto addr = asio::ip::make_address(last, ec);
  return ec ? std::string() : addr.to_string();
}

// Plain HTTP on the game port: operations endpoints, and the WebSocket upgrade.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(Server& server, StrandSocket&& socket) : server_(server), stream_(std::move(socket)) {}
  ~HttpConnection() {
    if (holds_slot_) server_.release_address(address_);
    if (probe_only_) --g_probe_sockets;
  }

  // The per-address limit counts from the TCP accept, so sockets that never finish their
  // request (or never send one) cannot pile up past it either.
  void run() {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    address_ = ec ? "?" : ep.address().to_string();
    const auto& proxies = server_.config().trusted_proxies;
    via_proxy_ = std::find(proxies.begin(), proxies.end(), address_) != proxies.end();
    if (via_proxy_) {
      // Counted once the request names the client behind the proxy.
    } else if (server_.admit_address(address_)) {
      holds_slot_ = true;
    } else if (++g_probe_sockets <= kMaxProbeSockets) {
      probe_only_ = true;  // over the limit: a health or metrics probe is still answered
    } else {
      --g_probe_sockets;
      return refuse_address();
    }
    parser_.header_limit(8 * 1024);
    parser_.body_limit(4 * 1024);
    stream_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(server_.config().handshake_timeout)));
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  void refuse_address() {
    server_.metrics().refused_address_limit++;
    spdlog::warn("event=address_limit peer={} limit={}", address_, server_.config().max_connections_per_address);
    respond(http::status::too_many_requests, "too many connections from this address\n");
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::header_limit) {
      spdlog::warn("event=header_too_large peer={} limit={}", address_, 8 * 1024);
      return respond(http::status::request_header_fields_too_large, "request header too large\n");
    }
    if (ec) {
      if (ec == beast::error::timeout) server_.metrics().closed_timeout++;
      return;
    }
    auto req = parser_.release();
    std::string target(req.target());
    auto q = target.find('?');
    std::string path = target.substr(0, q);
    bool probe = is_probe(path) && !beast::websocket::is_upgrade(req);
    if (via_proxy_) {
      if (std::string client = forwarded_for(req); !client.empty()) address_ = client;
      if (!probe) {
        if (!server_.admit_address(address_)) return refuse_address();
        holds_slot_ = true;
      }
    }
    if (probe_only_ && !probe) return refuse_address();
    if (beast::websocket::is_upgrade(req)) return upgrade(std::move(req), path);
    if (req.method() != http::verb::get) return respond(http::status::method_not_allowed, "GET only\n");
    if (path == "/livez") return respond(http::status::ok, "ok\n");
    if (path == "/readyz") {
      bool ready = !server_.draining() && server_.directory().ready();
      return respond(ready ? http::status::ok : http::status::service_unavailable,
                     ready ? "ready\n" : (server_.draining() ? "draining\n" : "redis unreachable\n"));
    }
    if (path == "/metrics") return respond(http::status::ok, server_.metrics().render(), "text/plain; version=0.0.4");
    respond(http::status::not_found, "not found: try /livez, /readyz, /metrics or a WebSocket\n");
  }

  void upgrade(http::request<http::string_body> req, const std::string& path) {
    Role role = server_.config().role;
    std::optional<Endpoint> ep;
    if ((path == "/" || path == "/name") && role != Role::Game) ep = Endpoint::Name;
    if (path == "/master" && role != Role::Game) ep = Endpoint::Master;
    if (path == "/game" && role != Role::Master) ep = Endpoint::Game;
    if (!ep) return respond(http::status::not_found, "no such endpoint on this server\n");
    if (server_.draining()) return respond(http::status::service_unavailable, "shutting down\n");
    holds_slot_ = false;  // the session holds this address's slot from here on
    auto session = std::make_shared<Session>(server_, std::move(stream_), *ep, address_);
    session->run(std::move(req));
  }

  void respond(http::status status, std::string body, const char* type = "text/plain") {
    auto res = std::make_shared<http::response<http::string_body>>(status, 11);
    res->set(http::field::server, "ringbound-rooms");
    res->set(http::field::content_type, type);
    res->keep_alive(false);
    res->body() = std::move(body);
    res->prepare_payload();
    http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  Server& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  std::string address_;
  bool holds_slot_ = false;
  bool probe_only_ = false;
  bool via_proxy_ = false;
};

}  // namespace

Server::Server(ServerConfig cfg)
    : cfg_(std::move(cfg)),
      io_(cfg_.threads > 0 ? cfg_.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))),
      control_(asio::make_strand(io_)),
      acceptor_(control_),
      signals_(control_, SIGTERM, SIGINT),
      tick_(control_),
      rooms_(io_, metrics_) {
  secret_ = cfg_.ticket_secret;
  if (secret_.empty()) secret_ = random_hex(32);  // one process signs and checks: any secret will do
}

Server::~Server() = default;

std::string Server::game_url() const { return cfg_.effective_public_url() + "/game"; }
std::string Server::master_url() const { return cfg_.effective_public_url() + "/master"; }

std::string Server::listen() {
  beast::error_code ec;
  auto addr = asio::ip::make_address(cfg_.bind, ec);
  if (ec) return "bad bind address \"" + cfg_.bind + "\": " + ec.message();
  tcp::endpoint ep(addr, cfg_.port);
  acceptor_.open(ep.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + cfg_.bind + ":" + std::to_string(cfg_.port) + ": " + ec.message();
  port_ = acceptor_.local_endpoint().port();
  if (cfg_.port == 0) cfg_.port = port_;

  if (cfg_.redis.empty()) {
    directory_ = make_local_directory(rooms_, game_url());
  } else {
    directory_ = make_redis_directory(*this);
    if (!directory_) return "cannot reach Redis at " + cfg_.redis;
  }
  rooms_.hooks.players_changed = [this](const RoomInfo& info, int players) {
    directory_->players_changed(info, players);
  };
  rooms_.hooks.tick_ms = cfg_.tick_ms;
  rooms_.hooks.rules = cfg_.rules;
  rooms_.hooks.seat_taken = [this](const RoomInfo& info, const std::string& ticket) {
    promises_.forget(ticket);
    directory_->seat_taken(info, ticket);
  };
  // One worker thread: one strand for everything, so a session hands a message to its room
  // inline instead of through the queue. With more threads each connection and room has its own.
  if (cfg_.threads == 1) rooms_.shared_strand = asio::make_strand(io_);
  rooms_.hooks.closed = [this](const std::string& name) {
    rooms_.remove(name);
    directory_->room_closed(name);
  };
  return {};
}

void Server::accept() {
  Strand strand = rooms_.shared_strand ? *rooms_.shared_strand : asio::make_strand(io_);
  acceptor_.async_accept(strand, [this](beast::error_code ec, StrandSocket socket) {
    if (ec) {
      if (!acceptor_.is_open()) return;
      spdlog::warn("event=accept_failed error={}", quoted(ec.message()));
    } else {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpConnection>(*this, std::move(socket))->run();
    }
    if (!draining_) accept();
  });
}

void Server::housekeeping() {
  tick_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(1.0, cfg_.heartbeat_period))));
  tick_.async_wait([this](beast::error_code ec) {
    if (ec) return;
    if (draining_) {
      if (metrics_.connections.load() <= 0 ||
          std::chrono::steady_clock::now().time_since_epoch().count() > drain_deadline_.load()) {
        spdlog::info("event=stopped connections_left={}", metrics_.connections.load());
        io_.stop();
        return;
      }
    } else {
      // A room whose creator never arrived (ticket expired, nobody inside) is dropped.
      for (const auto& room : rooms_.all()) {
        room->seats().expire();
        if (room->seats().taken() == 0) room->post_close_if_unused();
      }
      directory_->heartbeat();
    }
    housekeeping();
  });
}

void Server::run() {
  signals_.async_wait([this](beast::error_code ec, int sig) {
    if (!ec) {
      spdlog::info("event=signal signal={} action=shutdown", sig);
      stop();
    }
  });
  accept();
  housekeeping();
  spdlog::info("event=listening bind={} port={} url={} threads={} redis={}", cfg_.bind, port_,
               quoted(cfg_.effective_public_url()), cfg_.threads, quoted(cfg_.redis));
  unsigned n = cfg_.threads > 0 ? static_cast<unsigned>(cfg_.threads) : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < n; ++i) pool.emplace_back([this] { io_.run(); });
  io_.run();
  for (auto& t : pool) t.join();
}

void Server::stop() {
  asio::post(control_, [this] {
    if (draining_.exchange(true)) return;
    drain_deadline_ = (std::chrono::steady_clock::now() + std::chrono::seconds(3)).time_since_epoch().count();
    beast::error_code ignored;
    acceptor_.close(ignored);
    signals_.cancel(ignored);
    // Rooms hear it first, so every player gets the reason before the socket closes.
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(mu_);
      for (auto& [p, w] : sessions_)
        if (auto s = w.lock()) live.push_back(s);
    }
    spdlog::info("event=draining rooms={} connections={}", rooms_.all().size(), live.size());
    for (auto& s : live) s->kick("ServerShutdown");
    for (const auto& room : rooms_.all()) room->seats().close();
    tick_.cancel();
    housekeeping();
  });
}

bool Server::admit_address(const std::string& address) {
  std::lock_guard lock(mu_);
  int& n = per_address_[address];
  if (n >= cfg_.max_connections_per_address) return false;
  ++n;
  return true;
}

void Server::release_address(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = per_address_.find(address);
  if (it == per_address_.end()) return;
  if (--it->second <= 0) per_address_.erase(it);
}

void Server::track(const std::shared_ptr<Session>& s) {
  std::lock_guard lock(mu_);
  sessions_[s.get()] = s;
}

void Server::untrack(const Session* s) {
  std::lock_guard lock(mu_);
  sessions_.erase(s);
}

}  // namespace ringbound::rooms
