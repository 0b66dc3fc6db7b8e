// One client connection, from its first byte to its close, on the loop that owns it.
//
// Index of this file:
//   reading                 readiness, one read per wake-up, TLS records, then the request
//                           (front_door.h) or the frames (websocket.h); unfinished bytes counted
//   the parser's events     messages, control frames (pings cost a token), faults
//   the HTTP request        admission kept here, the answer from the front door
//   messages                the token bucket, then name server, master (its desk) and game server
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

#include <algorithm>
#include <cmath>
#include <cstring>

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
  server_.socket_opened();
}

Session::~Session() {
  server_.socket_closed();
  if (unfinished_) server_.hold_unfinished(-static_cast<std::int64_t>(unfinished_));
  if (counted_) server_.metrics().connections--;
  server_.metrics().send_queue_bytes -= static_cast<std::int64_t>(out_.size());
  if (holds_slot_) server_.release_address(address_);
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
  if (server_.over_socket_budget()) {
    // Out of descriptors for players: a probe is still answered, everything else hears 503.
    fd_probe_ = true;
    via_proxy_ = false;
    server_.metrics().refused_socket_limit++;
    server_.log_limited("socket_limit", "peer=" + address_ + " action=probes_only");
    server_.keep_for_probe(shared_from_this());
  } else if (via_proxy_) {
    // Counted once the request names the client behind the proxy.
  } else if (server_.admit_address(address_)) {
    holds_slot_ = true;
  } else if (probe_slot_.take()) {
    // over the limit: a health or metrics probe is still answered
  } else {
    if (tls_) {  // no TLS session yet to answer through
      server_.metrics().refused_address_limit++;
      spdlog::warn("event=address_limit peer={} limit={}", address_, server_.config().max_connections_per_address);
      return cut("address limit");
    }
    return refuse_address();
  }
  arm_read();
}

void Session::shed() {
  asio::post(loop_->io(), [self = shared_from_this()] {
    if (self->phase_ == Phase::Http) self->cut("shed for a newer probe");
  });
}

void Session::refuse_address() {
  server_.metrics().refused_address_limit++;
  spdlog::warn("event=address_limit peer={} limit={}", address_, server_.config().max_connections_per_address);
  respond({http::status::too_many_requests, "too many connections from this address\n"});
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
    std::size_t k = phase_ == Phase::Http ? parse_http(data + used, n - used) : parser_.parse(data + used, n - used, limits(), *this);
    if (k == 0) break;
    used += k;
  }
  if (phase_ == Phase::Done) {
    in_.clear();
    parser_.drop_message();
    account_unfinished();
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
  if (phase_ == Phase::Http && in_.size() > RequestReader::kMaxUnread) {
    respond({http::status::bad_request, "request too large\n"});
    in_.clear();
  }
  account_unfinished();
}

// What every connection holds between reads is bounded one by one (the request, frame and
// fragment limits) and all together: many sockets each parked on an unfinished message must not
// add up to the server's memory.
bool Session::account_unfinished() {
  std::size_t held = in_.size() + parser_.held();
  if (held == unfinished_) return true;
  if (server_.hold_unfinished(static_cast<std::int64_t>(held) - static_cast<std::int64_t>(unfinished_))) {
    unfinished_ = held;
    return true;
  }
  server_.metrics().closed_unfinished++;
  server_.log_limited("unfinished_limit", "peer=" + address_ + " held=" + std::to_string(held) +
                                              " limit=" + std::to_string(server_.config().max_unfinished_bytes) +
                                              " action=close");
  in_.clear();
  parser_.drop_message();
  server_.hold_unfinished(-static_cast<std::int64_t>(unfinished_));
  unfinished_ = 0;
  if (phase_ == Phase::Open) {
    close(CloseCode::try_again_later, "server busy");
    cut("unfinished bytes limit");
  } else if (phase_ == Phase::Http) {
    respond({http::status::service_unavailable, "server busy, try again later\n"});
  } else {
    cut("unfinished bytes limit");
  }
  return false;
}

std::size_t Session::parse_http(const std::uint8_t* data, std::size_t n) {
  auto got = http_.feed(data, n);
  if (got.refusal) {
    if (got.refusal->status == http::status::request_header_fields_too_large)
      spdlog::warn("event=header_too_large peer={} limit={}", address_, RequestReader::kHeaderLimit);
    respond(*got.refusal);
  } else if (got.request) {
    on_request(*got.request);
  }
  return got.used;
}

// ---- the parser's events ---------------------------------------------------------------------

ws::Limits Session::limits() const {
  return {server_.config().max_frame, server_.config().max_fragmented_message};
}

bool Session::stop_parsing() const { return phase_ == Phase::Done || moving_; }
bool Session::closing() const { return phase_ == Phase::Closing; }

void Session::on_message(std::span<const std::uint8_t> payload, bool binary) { on_ws_message(payload, binary); }

void Session::on_fault(ws::Fault fault, const char* what, std::size_t limit) {
  if (fault == ws::Fault::too_big) {
    server_.metrics().closed_oversize++;
    spdlog::warn("event=oversized_frame peer={} limit={}", address_, limit);
    close(CloseCode::too_big, what);
    cut("message too big");
    return;
  }
  server_.metrics().drops_malformed++;
  spdlog::warn("event=protocol_error peer={} error={} action=close", address_, quoted(std::string(what)));
  close(CloseCode::protocol_error, what);
  cut("protocol error");
}

void Session::on_control(ws::Opcode opcode, std::span<const std::uint8_t> payload) {
  if (opcode == ws::ping || opcode == ws::pong) {
    // Pings and unasked pongs cost like messages: each one wakes the loop all the room shares.
    if (phase_ == Phase::Open && !take_token()) return;
    if (opcode == ws::pong) return;  // a pong: its arrival already counts as life
    std::span<const std::uint8_t> parts[] = {payload};  // a ping: the same bytes back
    if (phase_ == Phase::Open) write_ws(0xA, parts);
    return;
  }
  if (phase_ == Phase::Closing) return cut("closed");  // the answer to our close
  // The peer closes: its code goes back, then the socket. A code no peer may send, or a
  // one-byte body, is a protocol error and answered as one.
  std::uint8_t code[2] = {0x03, 0xE8};
  if (payload.size() >= 2) std::memcpy(code, payload.data(), 2);
  if (payload.size() == 1 || (payload.size() >= 2 && !ws::valid_close_code(unsigned{code[0]} << 8 | code[1]))) {
    server_.metrics().drops_malformed++;
    spdlog::warn("event=protocol_error peer={} error={} action=close", address_, quoted("bad close code"));
    code[0] = 0x03;
    code[1] = 0xEA;  // 1002
  }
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

// The door decides what a request is answered; the connection keeps its admission.
void Session::on_request(const HttpRequest& req) {
  bool upgrade = beast::websocket::is_upgrade(req);
  bool probe = is_probe(path_of(req)) && !upgrade;
  if (via_proxy_) {
    if (std::string client = forwarded_for(req); !client.empty()) address_ = client;
    if (!probe) {
      if (!server_.admit_address(address_)) return refuse_address();
      holds_slot_ = true;
    }
  }
  if (probe_slot_.held() && !probe) return refuse_address();
  if (fd_probe_ && !probe) return respond({http::status::service_unavailable, "server full, try again later\n"});
  if (std::string path = path_of(req); !upgrade && path.starts_with("/admin/")) return admin_request(req, path);
  if (!upgrade) return respond(answer_plain(server_, req));
  auto answer = answer_upgrade(server_.config(), server_.draining(), req);
  if (auto* refused = std::get_if<HttpAnswer>(&answer)) return respond(*refused);
  const auto& up = std::get<Upgrade>(answer);
  endpoint_ = up.endpoint;
  phase_ = Phase::Open;
  since_ = last_in_ = clock::now();
  counted_ = true;
  server_.metrics().connections++;
  server_.metrics().connections_total++;
  write_plain(reinterpret_cast<const std::uint8_t*>(up.response.data()), up.response.size());
}

void Session::respond(const HttpAnswer& answer) {
  std::string text = answer.render();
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
  if ((endpoint_ == Endpoint::Master || endpoint_ == Endpoint::Game) && !server_.config().serves_region(region_)) {
    // Another region's master (and its game servers) match its players; this one never does.
    std::string where;
    for (const auto& r : server_.config().regions)
      if (r.code == region_ && !r.master_url.empty()) where = "; its master is " + server_.config().master_url_of(r);
    spdlog::info("event=region_refused peer={} region={}", address_, region_);
    send_error(ErrorCode::NotAllowed, "region " + std::to_string(region_) + " is not served here" + where);
    close(CloseCode::policy_error, "region not served here");
    return;
  }
  if (endpoint_ == Endpoint::Master) {
    // A master connection never moves, so its loop is where an answer from elsewhere belongs.
    Loop* home = loop_;
    std::weak_ptr<Session> me = weak_from_this();
    desk_ = std::make_shared<MasterDesk>(
        server_, address_, version_, region_,
        [home](std::function<void()> f) {
          if (home->here()) return f();
          asio::post(home->io(), std::move(f));
        },
        [me](const Buffer& b) {
          auto self = me.lock();
          if (!self || self->phase_ == Phase::Done) return false;
          self->send(b);
          return true;
        });
  }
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
    auto url = scratch().CreateString(server_.config().master_url_of(r));
    list.push_back(CreateRegionInfo(scratch(), r.code, name, url));
  }
  auto v = scratch().CreateVector(list);
  send(seal(scratch(), CreateRegions(scratch(), v)));
}

// Decoded here, answered by the connection's desk (matchmaking.h).
void Session::on_master(const Envelope& env) {
  switch (env.body_type()) {
    case Body::JoinLobby: return desk_->join_lobby();
    case Body::JoinRandom: return desk_->join_random();
    case Body::CreateRoom: {
      const auto* msg = env.body_as_CreateRoom();
      RoomInfo want;
      if (msg->name()) want.name = msg->name()->str();
      if (const auto* o = msg->options()) {
        want.max_players = o->max_players() == 0 ? 8 : o->max_players();
        want.visible = o->visible();
        want.open = o->open();
        want.cleanup_on_leave = o->cleanup_on_leave();
      }
      return desk_->create_room(std::move(want));
    }
    default:
      send_error(ErrorCode::BadMessage, std::string("the master server does not take ") + body_name(env.body_type()));
  }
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
    auto ticket = msg->ticket() ? verify_ticket(msg->ticket()->str(), server_.ticket_secret()) : std::nullopt;
    if (!ticket) return refuse("TicketInvalid", "bad signature");
    if (ticket->expires_ms < unix_ms()) return refuse("TicketExpired", ticket->room);
    if (!msg->room() || msg->room()->str() != ticket->room) return refuse("TicketInvalid", "other room");
    if (ticket->version != version_ || ticket->region != region_) return refuse("TicketInvalid", "other version or region");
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
  room_->post_join(shared_from_this(), ticket, nick_);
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
  auto& f = frame_buffer();
  std::size_t size = ws::write_frame(opcode, parts, f);
  write_plain(f.data(), size);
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
