// One client connection, from its first byte to its close, on the loop that owns it.
//
// Index of this file:
//   reading                 readiness, one read per wake-up, TLS records, HTTP then WebSocket frames
//   the HTTP request        probes, the upgrade, plain answers (431, 429, ...)
//   messages                the token bucket, then name server, master and game-server messages
//   moving to the room's    a connection hops to its room's loop once, at join, with its unread bytes
//   writing                 one contiguous frame per write, sealed by TLS when on, back-pressure
//   Peer                    what the room calls on its loop: joined, refused, left, deliveries
#include "session.h"

#include "log.h"
#include "loop.h"
#include "server.h"
#include "ticket.h"
#include "tls.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace ringbound::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;
using namespace wire;

namespace {

double since(clock::time_point from, clock::time_point now) { return std::chrono::duration<double>(now - from).count(); }

// One builder per thread for everything sessions encode: each message is sealed before the
// handler returns, and an idle connection then carries no encoding buffer of its own.
flatbuffers::FlatBufferBuilder& scratch() {
  thread_local flatbuffers::FlatBufferBuilder fbb(1024);
  return fbb;
}

// The loop's buffers. A read takes whatever the socket holds in one call; only the tail of an
// unfinished frame is copied into the connection, so an idle connection holds no buffer.
constexpr std::size_t kReadSize = 64 * 1024;
std::vector<std::uint8_t>& read_buffer() {
  thread_local std::vector<std::uint8_t> b(kReadSize);
  return b;
}
std::vector<std::uint8_t>& plain_buffer() {  // TLS: what a read decrypts to
  thread_local std::vector<std::uint8_t> b;
  return b;
}
std::vector<std::uint8_t>& records_in() {  // TLS: handshake records a read makes us owe
  thread_local std::vector<std::uint8_t> b;
  return b;
}
std::vector<std::uint8_t>& frame_buffer() {  // one outgoing frame, header and payload
  thread_local std::vector<std::uint8_t> b;
  return b;
}
std::vector<std::uint8_t>& records_out() {  // TLS: that frame sealed
  thread_local std::vector<std::uint8_t> b;
  return b;
}

const char* endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::Name: return "name";
    case Endpoint::Master: return "master";
    case Endpoint::Game: return "game";
  }
  return "?";
}

std::string websocket_accept(std::string_view key) {
  std::string in(key);
  in += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sha);
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < sizeof sha; i += 3) {
    unsigned v = sha[i] << 16 | (i + 1 < sizeof sha ? sha[i + 1] << 8 : 0) | (i + 2 < sizeof sha ? sha[i + 2] : 0);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < sizeof sha ? t[v >> 6 & 63] : '=';
    out += i + 2 < sizeof sha ? t[v & 63] : '=';
  }
  return out;
}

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
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(last, ec);
  return ec ? std::string() : addr.to_string();
}

}  // namespace

Session::Session(Server& server, Loop& loop, tcp::socket socket, SSL_CTX* tls)
    : server_(server),
      loop_(&loop),
      idle_seconds_(static_cast<float>(server.config().idle_timeout)),
      tokens_(static_cast<float>(server.config().rate_burst)),
      refill_at_(clock::now()),
      since_(clock::now()),
      last_in_(since_) {
  socket_.emplace(std::move(socket));
  if (tls) tls_ = std::make_unique<TlsSession>(tls);
}

Session::~Session() {
  if (counted_) server_.metrics().connections--;
  server_.metrics().send_queue_bytes -= static_cast<std::int64_t>(out_.size());
  if (holds_slot_) server_.release_address(address_);
  if (probe_only_) --g_probe_sockets;
}

void Session::start() {
  loop_->attach(this);
  attached_ = true;
  boost::system::error_code ec;
  socket_->non_blocking(true, ec);
  auto ep = socket_->remote_endpoint(ec);
  address_ = ec ? "?" : ep.address().to_string();
  // The per-address limit counts from the TCP accept, so sockets that never finish their
  // request (or never send one) cannot pile up past it either.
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
    if (tls_) {  // no TLS session yet to answer through
      server_.metrics().refused_address_limit++;
      spdlog::warn("event=address_limit peer={} limit={}", address_, server_.config().max_connections_per_address);
      return cut("address limit");
    }
    return refuse_address();
  }
  arm_read();
}

void Session::refuse_address() {
  server_.metrics().refused_address_limit++;
  spdlog::warn("event=address_limit peer={} limit={}", address_, server_.config().max_connections_per_address);
  respond(http::status::too_many_requests, "too many connections from this address\n");
}

// ---- reading -------------------------------------------------------------------------------

void Session::arm_read() {
  if (reading_ || phase_ == Phase::Done || !socket_) return;
  reading_ = true;
  socket_->async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // closed, or moved to another loop
    self->on_readable();
  });
}

// Readiness first, then one read of everything there: a short read has emptied the socket,
// so the next wait goes straight to the event loop instead of a read that finds nothing.
void Session::on_readable() {
  reading_ = false;
  if (phase_ == Phase::Done || moving_) return;
  auto& buf = read_buffer();
  boost::system::error_code ec;
  std::size_t n = socket_->read_some(asio::buffer(buf.data(), buf.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return arm_read();
  if (ec) return finish(ec == asio::error::eof ? "closed by the peer" : ec.message().c_str());
  last_in_ = clock::now();
  pinged_ = false;
  if (counted_) server_.metrics().bytes_in += n;  // WebSocket traffic only: scrapes and probes are not payload
  if (tls_) {
    auto& plain = plain_buffer();
    auto& records = records_in();
    plain.clear();
    records.clear();
    std::string error;
    bool ok = tls_->feed(buf.data(), n, plain, records, error);
    if (!records.empty()) write_bytes(records.data(), records.size());
    if (!ok) {
      spdlog::info("event=tls_failed peer={} error={}", address_, quoted(error));
      return cut("TLS");
    }
    if (!plain.empty()) ingest(plain.data(), plain.size());
  } else {
    ingest(buf.data(), n);
  }
  if (moving_) return move_to(room_->loop());
  if (n == buf.size() && phase_ != Phase::Done) {
    // A full buffer may have left bytes behind, and the loop reports a socket only when new
    // bytes arrive: read again, after the others that are ready.
    reading_ = true;
    asio::post(loop_->io(), [self = shared_from_this()] { self->on_readable(); });
    return;
  }
  arm_read();
}

void Session::ingest(std::uint8_t* data, std::size_t n) {
  bool kept = !in_.empty();
  if (kept) {
    in_.insert(in_.end(), data, data + n);
    data = in_.data();
    n = in_.size();
  }
  std::size_t used = 0;
  while (used < n && phase_ != Phase::Done && !moving_) {
    if (phase_ == Phase::Closing && !counted_) {  // an HTTP answer is on its way: the rest is noise
      used = n;
      break;
    }
    std::size_t k = phase_ == Phase::Http ? parse_http(data + used, n - used) : parse_frames(data + used, n - used);
    if (k == 0) break;
    used += k;
  }
  if (phase_ == Phase::Done) {
    in_.clear();
    return;
  }
  if (kept) {
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(used));
  } else {
    in_.assign(data + used, data + n);
  }
  if (in_.empty() && in_.capacity() > 4096) in_.shrink_to_fit();  // a big frame must not pin its buffer
  // An unfinished request or frame is bounded: the HTTP limits, or the frame limit (a frame
  // announced bigger than that has been refused from its header).
  if (phase_ == Phase::Http && in_.size() > 16 * 1024) {
    respond(http::status::bad_request, "request too large\n");
    in_.clear();
  }
}

std::size_t Session::parse_http(const std::uint8_t* data, std::size_t n) {
  if (!http_) {
    http_ = std::make_unique<http::request_parser<http::string_body>>();
    http_->header_limit(8 * 1024);
    http_->body_limit(4 * 1024);
    http_->eager(true);
  }
  beast::error_code ec;
  std::size_t used = http_->put(asio::buffer(data, n), ec);
  if (ec == http::error::need_more) return used;
  if (ec == http::error::header_limit) {
    http_.reset();
    spdlog::warn("event=header_too_large peer={} limit={}", address_, 8 * 1024);
    respond(http::status::request_header_fields_too_large, "request header too large\n");
    return n;
  }
  if (ec) {
    http_.reset();
    respond(http::status::bad_request, "bad request: " + ec.message() + "\n");
    return n;
  }
  if (!http_->is_done()) return used;
  auto req = http_->release();
  http_.reset();
  on_request(req);
  return used;
}

// Client frames, RFC 6455: masked, no extensions, control frames short and whole.
std::size_t Session::parse_frames(std::uint8_t* data, std::size_t n) {
  const auto& cfg = server_.config();
  std::size_t at = 0;
  while (phase_ != Phase::Done && !moving_) {
    std::size_t avail = n - at;
    if (avail < 2) break;
    std::uint8_t* b = data + at;
    bool fin = b[0] & 0x80;
    int opcode = b[0] & 0x0F;
    bool masked = b[1] & 0x80;
    std::uint64_t len = b[1] & 0x7F;
    std::size_t header = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t{b[2]} << 8) | b[3];
      header = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      header = 10;
    }
    bool control = opcode & 8;
    const char* bad = nullptr;
    if (b[0] & 0x70) bad = "reserved bits set";
    else if (!masked) bad = "unmasked client frame";
    else if (control && (!fin || len > 125)) bad = "bad control frame";
    else if (opcode != 0 && opcode != 1 && opcode != 2 && opcode != 8 && opcode != 9 && opcode != 10) bad = "unknown opcode";
    else if (!control && (opcode == 0) != fragmented_) bad = "bad fragment order";
    if (bad) {
      server_.metrics().drops_malformed++;
      spdlog::warn("event=protocol_error peer={} error={} action=close", address_, quoted(bad));
      close(CloseCode::protocol_error, bad);
      cut("protocol error");
      return n;
    }
    // What is open never exceeds the limit, so the room left cannot wrap (a sum with a 64-bit
    // length could, and would pass).
    if (!control && len > cfg.max_frame - (fragmented_ ? message_.size() : 0)) {
      server_.metrics().closed_oversize++;
      spdlog::warn("event=oversized_frame peer={} limit={}", address_, cfg.max_frame);
      close(CloseCode::too_big, "message too big");
      cut("message too big");
      return n;
    }
    if (avail < header + 4 + len) break;
    std::uint8_t* mask = b + header;
    std::uint8_t* p = mask + 4;
    for (std::size_t i = 0; i < len; ++i) p[i] ^= mask[i & 3];
    at += header + 4 + static_cast<std::size_t>(len);
    std::span<const std::uint8_t> payload(p, static_cast<std::size_t>(len));
    if (control) {
      on_control(opcode, payload);
      continue;
    }
    if (phase_ == Phase::Closing) continue;  // after our close only the peer's close counts
    if (opcode == 0) {
      message_.insert(message_.end(), payload.begin(), payload.end());
      if (!fin) continue;
      fragmented_ = false;
      std::vector<std::uint8_t> whole;
      whole.swap(message_);
      on_ws_message(whole, fragmented_binary_);
    } else if (fin) {
      on_ws_message(payload, opcode == 2);
    } else {
      fragmented_ = true;
      fragmented_binary_ = opcode == 2;
      message_.assign(payload.begin(), payload.end());
    }
  }
  return at;
}

void Session::on_control(int opcode, std::span<const std::uint8_t> payload) {
  if (opcode == 9) {  // ping: the same bytes back
    std::span<const std::uint8_t> parts[] = {payload};
    if (phase_ == Phase::Open) write_ws(0xA, parts);
    return;
  }
  if (opcode != 8) return;  // pong: its arrival already counts as life
  ended_on_purpose_ = true;  // a client that closes its socket itself has left
  if (phase_ == Phase::Closing) return cut("closed");  // the answer to our close
  // The peer closes: its code goes back, then the socket.
  std::uint8_t code[2] = {0x03, 0xE8};
  if (payload.size() >= 2) std::memcpy(code, payload.data(), 2);
  std::span<const std::uint8_t> parts[] = {{code, 2}};
  phase_ = Phase::Closing;
  close_after_write_ = true;
  write_ws(0x8, parts);
}

void Session::on_ws_message(std::span<const std::uint8_t> payload, bool binary) {
  auto& m = server_.metrics();
  if (!binary) {
    m.drops_malformed++;
    spdlog::warn("event=text_frame peer={} action=close", address_);
    close(CloseCode::bad_payload, "binary frames only");
    return;
  }
  if (phase_ != Phase::Open) return;
  auto result = decode_frame(payload, server_.config().max_message, [this](const Envelope& env, std::span<const std::uint8_t> raw) {
    if (moving_) {
      after_move_.insert(after_move_.end(), raw.begin(), raw.end());  // handled on the room's loop
      return;
    }
    if (phase_ == Phase::Open) on_message(env, raw);
  });
  if (!result.ok) {
    m.drops_malformed++;
    spdlog::warn("event=malformed peer={} endpoint={} delivered={} error={} action=close", address_,
                 endpoint_name(endpoint_), result.messages, quoted(result.error));
    send_error(ErrorCode::BadMessage, result.error);
    close(CloseCode::bad_payload, "malformed message");
  }
}

// ---- the HTTP request --------------------------------------------------------------------

void Session::on_request(http::request<http::string_body>& req) {
  std::string target(req.target());
  std::string path = target.substr(0, target.find('?'));
  bool probe = is_probe(path) && !beast::websocket::is_upgrade(req);
  if (via_proxy_) {
    if (std::string client = forwarded_for(req); !client.empty()) address_ = client;
    if (!probe) {
      if (!server_.admit_address(address_)) return refuse_address();
      holds_slot_ = true;
    }
  }
  if (probe_only_ && !probe) return refuse_address();
  if (beast::websocket::is_upgrade(req)) {
    upgrade(req, path);
    return;
  }
  if (path.starts_with("/admin/")) return admin_request(req, path);
  if (req.method() != http::verb::get) return respond(http::status::method_not_allowed, "GET only\n");
  if (path == "/livez") return respond(http::status::ok, "ok\n");
  if (path == "/readyz") {
    bool ready = !server_.draining() && server_.directory().ready();
    return respond(ready ? http::status::ok : http::status::service_unavailable,
                   ready ? "ready\n" : (server_.draining() ? "draining\n" : "redis unreachable\n"));
  }
  if (path == "/metrics") return respond(http::status::ok, server_.render_metrics(), "text/plain; version=0.0.4");
  respond(http::status::not_found, "not found: try /livez, /readyz, /metrics or a WebSocket\n");
}

void Session::upgrade(const http::request<http::string_body>& req, const std::string& path) {
  Role role = server_.config().role;
  std::optional<Endpoint> ep;
  if ((path == "/" || path == "/name") && role != Role::Game) ep = Endpoint::Name;
  if (path == "/master" && role != Role::Game) ep = Endpoint::Master;
  if (path == "/game" && role != Role::Master) ep = Endpoint::Game;
  if (!ep) return respond(http::status::not_found, "no such endpoint on this server\n");
  // A draining server still serves its game endpoint (for its own players); its name server
  // and master hand out nothing any more.
  if (server_.stopping() || (server_.draining() && *ep != Endpoint::Game))
    return respond(http::status::service_unavailable, "shutting down\n");
  auto key = req[http::field::sec_websocket_key];
  if (key.empty() || key.size() > 64 || req[http::field::sec_websocket_version] != "13")
    return respond(http::status::bad_request, "a WebSocket upgrade needs Sec-WebSocket-Key and version 13\n");
  // No extensions are offered back (permessage-deflate gains nothing on small binary messages).
  std::string res =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Server: ringbound-rooms\r\nSec-WebSocket-Accept: " + websocket_accept(std::string_view(key.data(), key.size())) + "\r\n\r\n";
  endpoint_ = *ep;
  phase_ = Phase::Open;
  since_ = last_in_ = clock::now();
  counted_ = true;
  server_.metrics().connections++;
  server_.metrics().connections_total++;
  write_plain(reinterpret_cast<const std::uint8_t*>(res.data()), res.size());
}

void Session::respond(http::status status, std::string body, const char* type) {
  http::response<http::string_body> res(status, 11);
  res.set(http::field::server, "ringbound-rooms");
  res.set(http::field::content_type, type);
  res.keep_alive(false);
  res.body() = std::move(body);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  std::string text = out.str();
  phase_ = Phase::Closing;
  close_after_write_ = true;
  write_plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// ---- messages ----------------------------------------------------------------------------

bool Session::take_token() {
  const auto& cfg = server_.config();
  auto now = clock::now();
  double dt = std::chrono::duration<double>(now - refill_at_).count();
  refill_at_ = now;
  tokens_ = static_cast<float>(std::min(cfg.rate_burst, tokens_ + dt * cfg.rate_per_second));
  if (tokens_ >= 1) {
    tokens_ -= 1;
    return true;
  }
  server_.metrics().drops_rate++;
  if (++rate_drops_ == 1)
    spdlog::warn("event=rate_limited peer={} action=drop", address_);
  if (rate_drops_ >= cfg.rate_drops_before_close) {
    server_.metrics().closed_rate++;
    spdlog::warn("event=rate_limited peer={} dropped={} action=close", address_, rate_drops_);
    send_error(ErrorCode::RateLimited, "too many messages");
    close(CloseCode::policy_error, "too many messages");
  }
  return false;
}

void Session::on_message(const Envelope& env, std::span<const std::uint8_t> raw) {
  server_.metrics().messages_in++;
  if (!take_token()) return;
  if (env.body_type() == Body::Ping) {
    send(seal(scratch(), CreatePong(scratch(), env.body_as_Ping()->client_time_ms(), unix_ms())));
    return;
  }
  if (env.body_type() == Body::Background) {
    // Never shorter than the usual time-out, never longer than ten minutes.
    double asked = env.body_as_Background()->seconds();
    double idle = std::max(server_.config().idle_timeout, std::min(std::isfinite(asked) ? asked : 0.0, 600.0));
    idle_seconds_ = static_cast<float>(idle);
    spdlog::debug("event=background peer={} idle_timeout={}", address_, idle);
    return;
  }
  if (!greeted_) {
    if (env.body_type() != Body::Hello) {
      spdlog::warn("event=no_hello peer={} got={} action=close", address_, body_name(env.body_type()));
      send_error(ErrorCode::BadMessage, "the first message must be Hello");
      close(CloseCode::policy_error, "Hello first");
      return;
    }
    on_hello(*env.body_as_Hello());
    return;
  }
  switch (endpoint_) {
    case Endpoint::Name: on_name(env); break;
    case Endpoint::Master: on_master(env); break;
    case Endpoint::Game: on_game(env, raw); break;
  }
}

void Session::on_hello(const Hello& hello) {
  if (!hello.version() || hello.version()->size() == 0 || hello.version()->size() > 32) {
    send_error(ErrorCode::VersionMismatch, "Hello needs the game's network version");
    close(CloseCode::policy_error, "no version");
    return;
  }
  greeted_ = true;
  version_ = hello.version()->str();
  region_ = hello.region();
  if (hello.nick()) nick_ = hello.nick()->str().substr(0, 32);
  auto role = scratch().CreateString(endpoint_name(endpoint_));
  send(seal(scratch(), CreateWelcome(scratch(), role, unix_ms())));
}

void Session::on_name(const Envelope& env) {
  if (env.body_type() != Body::GetRegions) {
    send_error(ErrorCode::BadMessage, std::string("the name server does not take ") + body_name(env.body_type()));
    return;
  }
  std::vector<Offset<RegionInfo>> list;
  for (const auto& r : server_.config().regions) {
    auto name = scratch().CreateString(r.name);
    auto url = scratch().CreateString(server_.master_url());
    list.push_back(CreateRegionInfo(scratch(), r.code, name, url));
  }
  auto v = scratch().CreateVector(list);
  send(seal(scratch(), CreateRegions(scratch(), v)));
}

// A master connection never moves, so its loop is where an answer from elsewhere belongs.
template <class F>
void Session::at_home(F&& f) {
  if (loop_->here()) return f();
  asio::post(loop_->io(), std::forward<F>(f));
}

void Session::on_master(const Envelope& env) {
  const auto& cfg = server_.config();
  auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
  bool known_region = false;
  for (const auto& r : cfg.regions) known_region = known_region || r.code == region_;
  // The directory may answer from another thread: back to this connection's loop.
  auto answer = [self = shared_from_this()](bool create, std::string refused) {
    return [self, create, refused](std::optional<Assignment> a) {
      self->at_home([self, create, refused, a = std::move(a)]() mutable {
        self->on_assigned(std::move(a), create, refused);
      });
    };
  };
  bool seat_asked = env.body_type() == Body::JoinRandom || env.body_type() == Body::CreateRoom;
  // One outstanding seat per connection: asking again gives back the seat promised before.
  if (seat_asked && !promised_ticket_.empty()) {
    server_.directory().release(promised_room_, promised_ticket_);
    server_.promises().forget(promised_ticket_);
    promised_ticket_.clear();
  }
  // Past the address's count, promises whose tickets were used on another game server are
  // looked up before the request is refused.
  auto within_count = [self = shared_from_this(), create = env.body_type() == Body::CreateRoom](std::function<void()> go) {
    if (self->server_.promises().allow(self->address_)) return go();
    self->server_.directory().still_promised(
        self->server_.promises().of(self->address_), [self, create, go](std::vector<std::string> used) {
          self->at_home([self, create, go, used = std::move(used)] {
            for (const auto& t : used) self->server_.promises().forget(t);
            if (self->server_.promises().allow(self->address_)) return go();
            spdlog::warn("event=seat_refused peer={} reason=promised_seats_per_address limit={}", self->address_,
                         self->server_.config().max_promised_seats_per_address);
            self->on_assigned(std::nullopt, create, "TooManySeatsPromised");
          });
        });
  };

  switch (env.body_type()) {
    case Body::JoinLobby:
      server_.directory().lobby_stats(version_, region_, [self = shared_from_this()](int rooms, int players) {
        self->at_home([self, rooms, players] {
          self->send(seal(scratch(), CreateLobbyJoined(scratch(), rooms, players)));
        });
      });
      break;
    case Body::JoinRandom:
      if (!known_region) return on_assigned(std::nullopt, false, {});
      within_count([this, hold, answer] { server_.directory().join_random(version_, region_, hold, answer(false, {})); });
      break;
    case Body::CreateRoom: {
      const auto* msg = env.body_as_CreateRoom();
      RoomInfo want;
      want.version = version_;
      want.region = region_;
      if (msg->name()) want.name = msg->name()->str();
      if (const auto* o = msg->options()) {
        want.max_players = o->max_players() == 0 ? 8 : o->max_players();
        want.visible = o->visible();
        want.open = o->open();
        want.cleanup_on_leave = o->cleanup_on_leave();
      }
      std::string bad;
      if (!known_region) bad = "unknown region " + std::to_string(region_);
      else if (want.name.size() > 64) bad = "room name longer than 64 characters";
      else if (want.max_players > 16) bad = "at most 16 players per room";
      if (!bad.empty()) return on_assigned(std::nullopt, true, bad);
      within_count([this, want, hold, answer] { server_.directory().create(want, hold, answer(true, {})); });
      break;
    }
    default:
      send_error(ErrorCode::BadMessage, std::string("the master server does not take ") + body_name(env.body_type()));
  }
}

void Session::on_assigned(std::optional<Assignment> a, bool create, const std::string& refused) {
  if (phase_ == Phase::Done) {
    if (a) server_.directory().release(a->room.name, a->ticket_id);  // nobody left to use it
    return;
  }
  if (!a) {
    auto why = scratch().CreateString(!refused.empty() ? refused : create ? "GameIdAlreadyExists" : "NoRandomMatchFound");
    if (create) send(seal(scratch(), CreateCreateRoomFailed(scratch(), why)));
    else send(seal(scratch(), CreateJoinRandomFailed(scratch(), why)));
    return;
  }
  const auto& cfg = server_.config();
  auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
  promised_room_ = a->room.name;
  promised_ticket_ = a->ticket_id;
  server_.promises().add(address_, a->room.name, a->ticket_id, std::chrono::steady_clock::now() + hold);
  Ticket t;
  t.room = a->room.name;
  t.version = version_;
  t.region = region_;
  t.id = a->ticket_id;
  t.expires_ms = unix_ms() + static_cast<std::uint64_t>(hold.count());
  t.create = a->created;
  t.max_players = a->room.max_players;
  t.visible = a->room.visible;
  t.open = a->room.open;
  t.cleanup_on_leave = a->room.cleanup_on_leave;
  auto url = scratch().CreateString(a->game_url);
  auto room = scratch().CreateString(a->room.name);
  auto ticket = scratch().CreateString(sign_ticket(t, server_.ticket_secret()));
  auto opts = CreateRoomOptions(scratch(), static_cast<std::uint8_t>(a->room.max_players), a->room.visible,
                                a->room.open, 0, 0, a->room.cleanup_on_leave);
  send(seal(scratch(), CreateRoomAssigned(scratch(), url, room, ticket, a->created, opts)));
}

void Session::on_game(const Envelope& env, std::span<const std::uint8_t> raw) {
  if (env.body_type() == Body::JoinRoom) {
    const auto* msg = env.body_as_JoinRoom();
    auto refuse = [&](const char* reason, const std::string& detail) {
      spdlog::warn("event=join_refused peer={} reason={} detail={}", address_, reason, quoted(detail));
      auto r = scratch().CreateString(reason);
      send(seal(scratch(), CreateJoinFailed(scratch(), r)));
    };
    if (room_ || joining_) return refuse("AlreadyJoined", "a connection joins one room");
    if (msg->rejoin_token() && msg->rejoin_token()->size() > 0) return rejoin(*msg);
    auto ticket = msg->ticket() ? verify_ticket(msg->ticket()->str(), server_.ticket_secret()) : std::nullopt;
    if (!ticket) return refuse("TicketInvalid", "bad signature");
    if (ticket->expires_ms < unix_ms()) return refuse("TicketExpired", ticket->room);
    if (!msg->room() || msg->room()->str() != ticket->room) return refuse("TicketInvalid", "other room");
    if (ticket->version != version_ || ticket->region != region_) return refuse("TicketInvalid", "other version or region");
    if (server_.draining()) return refuse("GameClosed", "the server is draining");  // no newcomers
    RoomInfo info{ticket->room, ticket->version, ticket->region, ticket->max_players,
                  ticket->visible, ticket->open, ticket->cleanup_on_leave};
    auto room = server_.rooms().get(info, ticket->create);
    if (!room) return refuse("GameDoesNotExist", ticket->room);
    if (msg->nick()) nick_ = msg->nick()->str().substr(0, 32);
    joining_ = true;
    room_ = room;
    if (&room->loop() != loop_) {
      // The room lives on another loop: this connection goes there and joins on arrival; what
      // came after the JoinRoom is handled there too, in order.
      moving_ = true;
      join_ticket_ = ticket->id;
      return;
    }
    room->post_join(shared_from_this(), ticket->id, nick_);
    return;
  }
  if (env.body_type() == Body::Leave) {
    if (room_) room_->post_leave(shared_from_this(), false);
    return;
  }
  if (!room_) {
    send_error(ErrorCode::NotInRoom, std::string(body_name(env.body_type())) + " needs a room");
    return;
  }
  room_->post_message(shared_from_this(), std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end()));
}

// A dropped player's way back to its seat: the room checks the token. A draining server still
// takes these (its own players), never a newcomer.
void Session::rejoin(const JoinRoom& msg) {
  auto room = msg.room() ? server_.rooms().find(msg.room()->str()) : nullptr;
  auto refuse = [&](const char* detail) {
    spdlog::warn("event=join_refused peer={} reason=RejoinRefused detail={}", address_, quoted(detail));
    auto r = scratch().CreateString("RejoinRefused");
    send(seal(scratch(), CreateJoinFailed(scratch(), r)));
  };
  if (!room) return refuse("no such room");
  if (room->info().version != version_ || room->info().region != region_) return refuse("other version or region");
  if (msg.rejoin_token()->size() > 64) return refuse("token too long");
  if (msg.nick()) nick_ = msg.nick()->str().substr(0, 32);
  joining_ = true;
  room_ = room;
  if (&room->loop() != loop_) {
    moving_ = true;
    rejoin_actor_ = msg.actor() != 0 ? msg.actor() : -1;
    rejoin_token_ = msg.rejoin_token()->str();
    return;
  }
  room->post_rejoin(shared_from_this(), msg.actor(), msg.rejoin_token()->str(), nick_);
}

void Session::send_error(ErrorCode code, const std::string& text) {
  auto t = scratch().CreateString(text);
  send(seal(scratch(), CreateError(scratch(), code, t)));
}

void Session::send(const Buffer& b) {
  if (phase_ != Phase::Open) return;
  std::span<const std::uint8_t> parts[] = {{b->data(), b->size()}};
  server_.metrics().messages_out++;
  server_.metrics().writes++;
  write_ws(0x2, parts);
}

// ---- moving to the room's loop -------------------------------------------------------------

void Session::move_to(Loop& target) {
  loop_->detach(this);
  attached_ = false;
  boost::system::error_code ec;
  bool v6 = socket_->local_endpoint(ec).address().is_v6();
  int fd = socket_->release(ec);  // a pending write wait ends as aborted, touching nothing
  socket_.reset();
  reading_ = writing_ = false;
  server_.metrics().moved++;
  if (ec) return finish("cannot move the socket");
  asio::post(target.io(), [self = shared_from_this(), &target, fd, v6] { self->arrive(target, fd, v6); });
}

void Session::arrive(Loop& target, int fd, bool v6) {
  loop_ = &target;
  moving_ = false;
  boost::system::error_code ec;
  socket_.emplace(target.io());
  socket_->assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (!ec) socket_->non_blocking(true, ec);
  if (ec) {
    ::close(fd);
    socket_.reset();
    phase_ = Phase::Done;
    if (room_) room_.reset();
    return;
  }
  target.attach(this);
  attached_ = true;
  std::string ticket;
  ticket.swap(join_ticket_);
  if (rejoin_actor_ != 0) room_->post_rejoin(shared_from_this(), rejoin_actor_, std::move(rejoin_token_), nick_);
  else room_->post_join(shared_from_this(), ticket, nick_);
  rejoin_actor_ = 0;
  if (!after_move_.empty()) {
    std::vector<std::uint8_t> rest;
    rest.swap(after_move_);
    decode_frame(rest, server_.config().max_message, [this](const Envelope& env, std::span<const std::uint8_t> raw) {
      if (phase_ == Phase::Open) on_message(env, raw);
    });
  }
  if (!out_.empty()) arm_write();
  if (!in_.empty() && phase_ != Phase::Done) ingest(nullptr, 0);
  if (moving_) return move_to(room_->loop());  // cannot happen (one room per connection), but stay safe
  arm_read();
}

// ---- writing -------------------------------------------------------------------------------

void Session::write_frame(std::span<const std::vector<std::uint8_t>* const> messages) {
  if (phase_ != Phase::Open) return;
  thread_local std::vector<std::span<const std::uint8_t>> parts;
  parts.clear();
  for (const auto* m : messages) parts.emplace_back(m->data(), m->size());
  server_.metrics().messages_out += messages.size();
  server_.metrics().writes++;
  write_ws(0x2, parts);
}

// One frame, header and payload contiguous, written at once.
void Session::write_ws(std::uint8_t opcode, std::span<const std::span<const std::uint8_t>> parts) {
  std::size_t len = 0;
  for (const auto& p : parts) len += p.size();
  auto& f = frame_buffer();
  f.resize(10 + len);
  std::uint8_t* h = f.data();
  h[0] = static_cast<std::uint8_t>(0x80 | opcode);
  std::size_t header;
  if (len < 126) {
    h[1] = static_cast<std::uint8_t>(len);
    header = 2;
  } else if (len < 65536) {
    h[1] = 126;
    h[2] = static_cast<std::uint8_t>(len >> 8);
    h[3] = static_cast<std::uint8_t>(len);
    header = 4;
  } else {
    h[1] = 127;
    for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> (56 - 8 * i));
    header = 10;
  }
  std::uint8_t* at = h + header;
  for (const auto& p : parts) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  write_plain(f.data(), header + len);
  if (f.capacity() > 256 * 1024) {
    f.clear();
    f.shrink_to_fit();
  }
}

void Session::write_plain(const std::uint8_t* data, std::size_t n) {
  if (!tls_) return write_bytes(data, n);
  auto& records = records_out();
  records.clear();
  tls_->seal(data, n, records);
  write_bytes(records.data(), records.size());
}

void Session::write_bytes(const std::uint8_t* data, std::size_t n) {
  if (phase_ == Phase::Done) return;
  auto& m = server_.metrics();
  if (out_.empty() && !moving_ && socket_) {
    boost::system::error_code ec;
    std::size_t w = socket_->write_some(asio::buffer(data, n), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      w = 0;
    } else if (ec) {
      return finish(ec.message().c_str());
    }
    if (counted_) m.bytes_out += w;
    data += w;
    n -= w;
    if (n == 0) {
      if (close_after_write_) cut("done");
      return;
    }
  }
  out_.insert(out_.end(), data, data + n);
  m.send_queue_bytes += static_cast<std::int64_t>(n);
  if (out_.size() > server_.config().max_send_queue) {
    m.closed_slow++;
    spdlog::warn("event=slow_consumer peer={} queued_bytes={} action=close", address_, out_.size());
    ended_on_purpose_ = true;  // the server let it go: its seat is not kept
    return cut("slow consumer");
  }
  if (!moving_) arm_write();
}

void Session::arm_write() {
  if (writing_ || phase_ == Phase::Done || !socket_) return;
  writing_ = true;
  socket_->async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;  // closed, or moved to another loop
    self->on_writable();
  });
}

void Session::on_writable() {
  writing_ = false;
  if (phase_ == Phase::Done || out_.empty()) return;
  boost::system::error_code ec;
  std::size_t w = socket_->write_some(asio::buffer(out_), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    w = 0;
  } else if (ec) {
    return finish(ec.message().c_str());
  }
  auto& m = server_.metrics();
  if (counted_) m.bytes_out += w;
  m.send_queue_bytes -= static_cast<std::int64_t>(w);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(w));
  if (!out_.empty()) return arm_write();
  if (out_.capacity() > 16 * 1024) out_.shrink_to_fit();
  if (close_after_write_) cut("done");
}

// Our goodbye: the close frame goes after everything queued; the peer's answer (or the sweep,
// after the handshake time-out) ends the socket.
void Session::close(CloseCode code, const std::string& reason) {
  if (phase_ != Phase::Open) return;
  ended_on_purpose_ = true;
  std::string text = reason.substr(0, 120);
  std::uint8_t head[2] = {static_cast<std::uint8_t>(static_cast<unsigned>(code) >> 8),
                          static_cast<std::uint8_t>(static_cast<unsigned>(code) & 0xFF)};
  std::span<const std::uint8_t> parts[] = {{head, 2}, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}};
  write_ws(0x8, parts);
  if (phase_ == Phase::Open) phase_ = Phase::Closing;
  since_ = clock::now();
}

void Session::cut(const char* why) {
  if (phase_ == Phase::Done) return;
  server_.metrics().send_queue_bytes -= static_cast<std::int64_t>(out_.size());
  out_.clear();
  if (socket_) {
    boost::system::error_code ignored;
    if (tls_ && tls_->established()) {  // best effort: a peer that reads gets a proper end of TLS
      auto& records = records_out();
      records.clear();
      tls_->shutdown(records);
      socket_->write_some(asio::buffer(records), ignored);
    }
    socket_->shutdown(tcp::socket::shutdown_send, ignored);
  }
  finish(why);
}

void Session::finish(const char* why) {
  if (phase_ == Phase::Done) return;
  phase_ = Phase::Done;
  if (attached_) loop_->detach(this);
  attached_ = false;
  if (socket_) {
    boost::system::error_code ignored;
    socket_->close(ignored);  // pending waits end as aborted and let go of this connection
  }
  if (room_) room_->post_leave(shared_from_this(), true);
  room_.reset();
  spdlog::debug("event=connection_closed peer={} endpoint={} reason={}", address_, endpoint_name(endpoint_), quoted(why));
}

// ---- Peer, called on the room's loop ---------------------------------------------------------

void Session::joined_room(std::shared_ptr<Room> room, int actor) {
  joining_ = false;
  actor_ = actor;
  if (phase_ == Phase::Done) room->post_leave(shared_from_this(), true);  // the socket died while joining
}

void Session::join_refused(const std::string& reason) {
  joining_ = false;
  room_.reset();
  auto r = scratch().CreateString(reason);
  send(seal(scratch(), CreateJoinFailed(scratch(), r)));
}

void Session::left_room() {
  room_.reset();
  actor_ = 0;
}

void Session::kick(const std::string& reason) {
  auto r = scratch().CreateString(reason);
  send(seal(scratch(), CreateDisconnected(scratch(), r)));
  close(reason == "ServerShutdown" ? CloseCode::going_away : CloseCode::normal, reason);
}

// ---- time-outs -----------------------------------------------------------------------------

void Session::sweep(clock::time_point now) {
  const auto& cfg = server_.config();
  switch (phase_) {
    case Phase::Http:
      if (since(since_, now) > cfg.handshake_timeout) {
        server_.metrics().closed_timeout++;
        cut("handshake time-out");
      }
      break;
    case Phase::Open: {
      if (!greeted_ && since(since_, now) > cfg.handshake_timeout) {
        server_.metrics().closed_timeout++;
        spdlog::info("event=hello_timeout peer={}", address_);
        close(CloseCode::policy_error, "no Hello in time");
        break;
      }
      double quiet = since(last_in_, now);
      if (quiet > idle_seconds_) {
        server_.metrics().closed_timeout++;
        spdlog::info("event=idle_timeout peer={}", address_);
        cut("idle time-out");
      } else if (quiet > idle_seconds_ / 2 && !pinged_) {
        pinged_ = true;  // a live client answers, and its answer counts as traffic
        write_ws(0x9, {});
      }
      break;
    }
    case Phase::Closing:
      if (since(since_, now) > cfg.handshake_timeout) cut("close time-out");
      break;
    case Phase::Done: break;
  }
}

}  // namespace ringbound::rooms
