#include "session.h"

#include "log.h"
#include "server.h"
#include "ticket.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>

namespace ringbound::rooms {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace wire;

namespace {

std::chrono::steady_clock::duration seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// One builder per thread for everything sessions encode: each message is sealed before the
// handler returns, and an idle connection then carries no encoding buffer of its own.
flatbuffers::FlatBufferBuilder& scratch() {
  thread_local flatbuffers::FlatBufferBuilder fbb(1024);
  return fbb;
}

const char* endpoint_name(Endpoint e) {
  switch (e) {
    case Endpoint::Name: return "name";
    case Endpoint::Master: return "master";
    case Endpoint::Game: return "game";
  }
  return "?";
}

}  // namespace

Session::Session(Server& server, Stream&& stream, Endpoint endpoint, std::string address)
    : server_(server),
      ws_(std::move(stream)),
      hello_timer_(ws_.get_executor()),
      endpoint_(endpoint),
      address_(std::move(address)),
      tokens_(server.config().rate_burst),
      refill_at_(std::chrono::steady_clock::now()) {
  server_.metrics().connections++;
  server_.metrics().connections_total++;
}

Session::~Session() {
  server_.metrics().connections--;
  server_.metrics().send_queue_bytes -= static_cast<std::int64_t>(pending_bytes_);
  server_.release_address(address_);
}

void Session::run(beast::http::request<beast::http::string_body> req) {
  const auto& cfg = server_.config();
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout t;
  t.handshake_timeout = seconds(cfg.handshake_timeout);
  t.idle_timeout = seconds(cfg.idle_timeout);
  t.keep_alive_pings = true;  // a ping at half the idle time keeps quiet but live clients in
  ws_.set_option(t);
  ws_.read_message_max(cfg.max_frame);
  ws_.binary(true);
  ws_.auto_fragment(false);
  ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
    res.set(beast::http::field::server, "ringbound-rooms");
  }));
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void Session::on_accept(beast::error_code ec) {
  if (ec) {
    spdlog::info("event=handshake_failed peer={} error={}", address_, quoted(ec.message()));
    return;
  }
  server_.track(shared_from_this());
  hello_timer_.expires_after(seconds(server_.config().handshake_timeout));
  hello_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!self || ec || self->greeted_) return;
    self->server_.metrics().closed_timeout++;
    spdlog::info("event=hello_timeout peer={}", self->address_);
    self->close(websocket::close_code::policy_error, "no Hello in time");
  });
  read();
}

// Reads in pieces of at most kReadPiece bytes: a pending read reserves that much of the buffer,
// and most connections are idle most of the time, so the piece is what an idle player costs.
// A larger frame takes several pieces (from Beast's own buffer, not more system calls).
constexpr std::size_t kReadPiece = 512;

void Session::read() {
  ws_.async_read_some(buffer_, kReadPiece, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->on_read(ec, n);
  });
}

void Session::finish(const char* why) {
  if (finished_) return;
  finished_ = true;
  hello_timer_.cancel();
  if (room_) room_->post_leave(shared_from_this(), true);
  room_.reset();
  server_.untrack(this);
  spdlog::debug("event=connection_closed peer={} endpoint={} reason={}", address_,
                endpoint_name(endpoint_), quoted(why));
}

void Session::on_read(beast::error_code ec, std::size_t bytes) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      server_.metrics().closed_oversize++;
      spdlog::warn("event=oversized_frame peer={} limit={}", address_, server_.config().max_frame);
    } else if (ec == beast::error::timeout) {
      server_.metrics().closed_timeout++;
      spdlog::info("event=idle_timeout peer={}", address_);
    }
    finish(ec.message().c_str());
    return;
  }
  auto& m = server_.metrics();
  m.bytes_in += bytes;
  if (!ws_.is_message_done()) {
    read();  // more of this frame to come; read_message_max still bounds the whole
    return;
  }
  if (!ws_.got_binary()) {
    m.drops_malformed++;
    spdlog::warn("event=text_frame peer={} action=close", address_);
    buffer_.consume(buffer_.size());
    close(websocket::close_code::bad_payload, "binary frames only");
    read();
    return;
  }
  if (!closing_) {
    auto data = buffer_.cdata();
    std::span<const std::uint8_t> frame(static_cast<const std::uint8_t*>(data.data()), data.size());
    auto result = decode_frame(frame, server_.config().max_message,
                               [this](const Envelope& env, std::span<const std::uint8_t> raw) {
                                 if (!closing_) on_message(env, raw);
                               });
    if (!result.ok) {
      m.drops_malformed++;
      spdlog::warn("event=malformed peer={} endpoint={} delivered={} error={} action=close", address_,
                   endpoint_name(endpoint_), result.messages, quoted(result.error));
      send_error(ErrorCode::BadMessage, result.error);
      close(websocket::close_code::bad_payload, "malformed message");
    }
  }
  buffer_.consume(buffer_.size());
  if (buffer_.capacity() > 2 * kReadPiece) buffer_.shrink_to_fit();  // a big frame must not pin its buffer
  write();
  read();
}

bool Session::take_token() {
  const auto& cfg = server_.config();
  auto now = std::chrono::steady_clock::now();
  double dt = std::chrono::duration<double>(now - refill_at_).count();
  refill_at_ = now;
  tokens_ = std::min(cfg.rate_burst, tokens_ + dt * cfg.rate_per_second);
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
    close(websocket::close_code::policy_error, "too many messages");
  }
  return false;
}

void Session::on_message(const Envelope& env, std::span<const std::uint8_t> raw) {
  server_.metrics().messages_in++;
  if (!take_token()) return;
  if (env.body_type() == Body::Ping) {
    queue(seal(scratch(), CreatePong(scratch(), env.body_as_Ping()->client_time_ms(), unix_ms())));
    return;
  }
  if (env.body_type() == Body::Background) {
    // Never shorter than the usual time-out, never longer than ten minutes.
    double asked = env.body_as_Background()->seconds();
    double idle = std::max(server_.config().idle_timeout, std::min(std::isfinite(asked) ? asked : 0.0, 600.0));
    websocket::stream_base::timeout t;
    t.handshake_timeout = seconds(server_.config().handshake_timeout);
    t.idle_timeout = seconds(idle);
    t.keep_alive_pings = true;
    ws_.set_option(t);
    spdlog::debug("event=background peer={} idle_timeout={}", address_, idle);
    return;
  }
  if (!greeted_) {
    if (env.body_type() != Body::Hello) {
      spdlog::warn("event=no_hello peer={} got={} action=close", address_, body_name(env.body_type()));
      send_error(ErrorCode::BadMessage, "the first message must be Hello");
      close(websocket::close_code::policy_error, "Hello first");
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
    close(websocket::close_code::policy_error, "no version");
    return;
  }
  greeted_ = true;
  hello_timer_.cancel();
  version_ = hello.version()->str();
  region_ = hello.region();
  if (hello.nick()) nick_ = hello.nick()->str().substr(0, 32);
  auto role = scratch().CreateString(endpoint_name(endpoint_));
  queue(seal(scratch(), CreateWelcome(scratch(), role, unix_ms())));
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
  queue(seal(scratch(), CreateRegions(scratch(), v)));
}

void Session::on_master(const Envelope& env) {
  const auto& cfg = server_.config();
  auto hold = std::chrono::milliseconds(static_cast<long>(cfg.ticket_lifetime * 1000));
  bool known_region = false;
  for (const auto& r : cfg.regions) known_region = known_region || r.code == region_;
  // The directory may answer from another thread: back to this connection's strand.
  auto answer = [self = shared_from_this()](bool create, std::string refused) {
    return [self, create, refused](std::optional<Assignment> a) {
      asio::dispatch(self->ws_.get_executor(), [self, create, refused, a = std::move(a)]() mutable {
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
          asio::dispatch(self->ws_.get_executor(), [self, create, go, used = std::move(used)] {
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
        asio::dispatch(self->ws_.get_executor(), [self, rooms, players] {
          self->queue(seal(scratch(), CreateLobbyJoined(scratch(), rooms, players)));
          self->write();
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
  if (finished_) {
    if (a) server_.directory().release(a->room.name, a->ticket_id);  // nobody left to use it
    return;
  }
  if (!a) {
    auto why = scratch().CreateString(!refused.empty() ? refused : create ? "GameIdAlreadyExists" : "NoRandomMatchFound");
    if (create) queue(seal(scratch(), CreateCreateRoomFailed(scratch(), why)));
    else queue(seal(scratch(), CreateJoinRandomFailed(scratch(), why)));
    write();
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
  queue(seal(scratch(), CreateRoomAssigned(scratch(), url, room, ticket, a->created, opts)));
  write();
}

void Session::on_game(const Envelope& env, std::span<const std::uint8_t> raw) {
  if (env.body_type() == Body::JoinRoom) {
    const auto* msg = env.body_as_JoinRoom();
    auto refuse = [&](const char* reason, const std::string& detail) {
      spdlog::warn("event=join_refused peer={} reason={} detail={}", address_, reason, quoted(detail));
      auto r = scratch().CreateString(reason);
      queue(seal(scratch(), CreateJoinFailed(scratch(), r)));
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
  queue(seal(scratch(), CreateError(scratch(), code, t)));
}

// ---- Peer, called from room strands ------------------------------------------------------

void Session::deliver(std::vector<Buffer> batch) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), batch = std::move(batch)]() mutable {
    for (auto& b : batch) self->queue(std::move(b));
    self->write();
  });
}

void Session::joined_room(std::shared_ptr<Room> room, int actor) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), room = std::move(room), actor] {
    self->joining_ = false;
    self->actor_ = actor;
    if (self->finished_) room->post_leave(self, true);  // the socket died while joining
  });
}

void Session::join_refused(const std::string& reason) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), reason] {
    self->joining_ = false;
    self->room_.reset();
    auto r = scratch().CreateString(reason);
    self->queue(seal(scratch(), CreateJoinFailed(scratch(), r)));
    self->write();
  });
}

void Session::left_room() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    self->room_.reset();
    self->actor_ = 0;
  });
}

void Session::kick(const std::string& reason) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), reason] {
    auto r = scratch().CreateString(reason);
    self->queue(seal(scratch(), CreateDisconnected(scratch(), r)));
    self->close(reason == "ServerShutdown" ? websocket::close_code::going_away : websocket::close_code::normal,
                reason);
  });
}

// ---- writing -------------------------------------------------------------------------------

void Session::queue(Buffer b) {
  if (finished_) return;
  pending_bytes_ += b->size();
  server_.metrics().send_queue_bytes += static_cast<std::int64_t>(b->size());
  pending_.push_back(std::move(b));
  if (pending_bytes_ > server_.config().max_send_queue) {
    server_.metrics().closed_slow++;
    spdlog::warn("event=slow_consumer peer={} queued_bytes={} action=close", address_, pending_bytes_);
    cut("slow consumer");
  }
}

// Everything queued goes out as one frame: one system call however many messages it holds.
void Session::write() {
  if (writing_ || pending_.empty() || finished_) return;
  writing_ = true;
  inflight_.swap(pending_);
  server_.metrics().send_queue_bytes -= static_cast<std::int64_t>(pending_bytes_);
  pending_bytes_ = 0;
  gather_.clear();
  for (const auto& b : inflight_) gather_.emplace_back(b->data(), b->size());
  server_.metrics().messages_out += inflight_.size();
  server_.metrics().writes++;
  ws_.async_write(gather_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    self->on_write(ec, n);
  });
}

void Session::on_write(beast::error_code ec, std::size_t bytes) {
  writing_ = false;
  inflight_.clear();
  if (ec) {
    finish(ec.message().c_str());
    return;
  }
  server_.metrics().bytes_out += bytes;
  if (!pending_.empty()) {
    write();
    return;
  }
  if (closing_) {
    ws_.async_close(websocket::close_reason(close_code_, close_reason_),
                    [self = shared_from_this()](beast::error_code) {});
  }
}

void Session::close(websocket::close_code code, const std::string& reason) {
  if (closing_ || finished_) return;
  closing_ = true;
  close_code_ = code;
  close_reason_ = reason.substr(0, 120);
  if (writing_ || !pending_.empty()) {
    write();  // the goodbye goes first; on_write closes
    return;
  }
  ws_.async_close(websocket::close_reason(code, close_reason_), [self = shared_from_this()](beast::error_code) {});
}

void Session::cut(const char* why) {
  pending_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
  finish(why);
}

}  // namespace ringbound::rooms
