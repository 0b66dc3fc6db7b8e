// One client connection, from the TCP accept to the close: it owns the socket (optionally under
// TLS, tls.h) and moves through its phases: the HTTP request (front_door.h decides the answer,
// the connection keeps its admission), then the WebSocket (websocket.h parses the frames), its
// limits (token bucket, send queue, time-outs) and the role it speaks to: the name server here,
// the master through its desk (matchmaking.h), the game server through its room (room.h).
//
// The connection does its own I/O on its loop's thread: it waits for the socket to be readable
// and reads what is there in one call into the loop's buffer, and it writes a frame at once,
// keeping only what the socket did not take. The framing is done here and not by a library
// stream because a connection moves to its room's loop when it joins, and its stream state has
// to move with it (a Beast stream is bound to its executor for life).
#pragma once

#include "directory.h"
#include "front_door.h"
#include "matchmaking.h"
#include "room.h"
#include "websocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace ringbound::rooms {

class Server;
class Loop;
class TlsSession;

// WebSocket close codes this server sends.
enum class CloseCode : std::uint16_t {
  normal = 1000,
  going_away = 1001,
  protocol_error = 1002,
  bad_payload = 1007,
  policy_error = 1008,
  too_big = 1009,
  try_again_later = 1013,
};

class Session final : public Peer, private ws::FrameHandler, public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, Loop& loop, boost::asio::ip::tcp::socket socket, SSL_CTX* tls);
  ~Session() override;

  void start();  // on its loop

  // Peer
  void write_frame(std::span<const std::vector<std::uint8_t>* const> messages) override;
  void joined_room(std::shared_ptr<Room> room, int actor) override;
  void join_refused(const std::string& reason) override;
  void left_room() override;
  void kick(const std::string& reason) override;
  std::string describe() const override { return address_; }

  // From any thread: a probe-only socket past the descriptor budget makes way for a newer one.
  void shed();

  // Called by the loop's sweep: time-outs and keep-alive pings.
  void sweep(std::chrono::steady_clock::time_point now);
  std::size_t loop_slot = 0;  // the loop's index of this connection

 private:
  enum class Phase : std::uint8_t { Http, Open, Closing, Done };

  // reading
  void arm_read();
  void on_readable();
  void ingest(std::uint8_t* data, std::size_t n);
  bool account_unfinished();  // false: the server's bound was reached and the connection ends
  std::size_t parse_http(const std::uint8_t* data, std::size_t n);
  void on_ws_message(std::span<const std::uint8_t> payload, bool binary);
  ws::Limits limits() const;

  // ws::FrameHandler: what the frame parser finds in the bytes read
  void on_message(std::span<const std::uint8_t> payload, bool binary) override;
  void on_control(ws::Opcode opcode, std::span<const std::uint8_t> payload) override;
  void on_fault(ws::Fault fault, const char* what, std::size_t limit) override;
  bool stop_parsing() const override;
  bool closing() const override;

  // the HTTP request
  void on_request(const HttpRequest& req);
  void respond(const HttpAnswer& answer);
  void respond(boost::beast::http::status status, std::string body, const char* type = "text/plain") {
    respond(HttpAnswer{status, std::move(body), type});
  }
  void admin_request(const HttpRequest& req, const std::string& path);  // admin.cpp
  void refuse_address();

  // messages
  void on_message(const wire::Envelope& env, std::span<const std::uint8_t> raw);
  void on_hello(const wire::Hello& hello);
  void on_name(const wire::Envelope& env);
  void on_master(const wire::Envelope& env);
  void on_game(const wire::Envelope& env, std::span<const std::uint8_t> raw);
  void send_error(wire::ErrorCode code, const std::string& text);
  bool take_token();
  void send(const wire::Buffer& b);  // one message, one frame, now

  // moving to the room's loop
  void move_to(Loop& target);
  void arrive(Loop& target, int fd, bool v6);

  // writing
  void write_ws(std::uint8_t opcode, std::span<const std::span<const std::uint8_t>> parts);
  void write_bytes(const std::uint8_t* data, std::size_t n);
  void write_plain(const std::uint8_t* data, std::size_t n);
  void arm_write();
  void on_writable();
  void close(CloseCode code, const std::string& reason);
  void cut(const char* why);     // no goodbye: the peer is not reading or not worth one
  void finish(const char* why);  // the connection is over: leave the room, stop the sweep

  Server& server_;
  Loop* loop_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  std::unique_ptr<TlsSession> tls_;
  RequestReader http_;
  std::vector<std::uint8_t> in_;       // bytes of an unfinished frame (or request)
  ws::FrameParser parser_;             // the WebSocket framing, a fragmented message it holds
  std::vector<std::uint8_t> out_;      // bytes the socket has not taken yet
  std::vector<std::uint8_t> after_move_;  // what followed the JoinRoom in its frame
  Endpoint endpoint_ = Endpoint::Name;
  Phase phase_ = Phase::Http;
  bool holds_slot_ = false;
  ProbeSlot probe_slot_;     // held: past its address's limit, only a health or metrics probe is answered
  bool fd_probe_ = false;    // past the server's descriptor budget: likewise, in the probes' reserve
  bool via_proxy_ = false;   // from a trusted proxy: the address is the one it forwards
  bool counted_ = false;   // a WebSocket (past the upgrade), counted in the connections gauge
  bool attached_ = false;  // in its loop's list
  bool greeted_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool moving_ = false;
  bool pinged_ = false;
  bool close_after_write_ = false;
  bool joining_ = false;
  std::string address_;
  std::string version_;
  int region_ = 0;
  std::string nick_;
  std::shared_ptr<Room> room_;
  std::string join_ticket_;  // the ticket id a moving connection joins with on arrival
  std::shared_ptr<MasterDesk> desk_;  // a master connection's matchmaking, from its Hello
  int actor_ = 0;
  float idle_seconds_;
  float tokens_;
  int rate_drops_ = 0;
  std::size_t unfinished_ = 0;  // bytes of in_ and the parser's message counted in the server's total
  std::chrono::steady_clock::time_point refill_at_;
  std::chrono::steady_clock::time_point since_;    // accept, upgrade or close: the time-outs' start
  std::chrono::steady_clock::time_point last_in_;  // last bytes from the peer
};

}  // namespace ringbound::rooms
