// One client connection: the WebSocket, its limits (frame size, token bucket, send queue),
// and the role it speaks to (name server, master, game server).
#pragma once

#include "directory.h"
#include "room.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ringbound::rooms {

class Server;

enum class Endpoint { Name, Master, Game };

// Every connection runs on its own strand; naming the strand type (rather than a type-erased
// executor) keeps each socket, stream and timer from carrying a heap copy of it.
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using StrandSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Strand>;
using Stream = boost::beast::basic_stream<boost::asio::ip::tcp, Strand>;
using StrandTimer =
    boost::asio::basic_waitable_timer<std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, Strand>;

class Session final : public Peer, public std::enable_shared_from_this<Session> {
 public:
  Session(Server& server, Stream&& stream, Endpoint endpoint, std::string address);
  ~Session() override;

  void run(boost::beast::http::request<boost::beast::http::string_body> req);

  // Peer
  void deliver(std::vector<wire::Buffer> batch) override;
  void joined_room(std::shared_ptr<Room> room, int actor) override;
  void join_refused(const std::string& reason) override;
  void left_room() override;
  void kick(const std::string& reason) override;
  std::string describe() const override { return address_; }

 private:
  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void finish(const char* why);
  void on_message(const wire::Envelope& env, std::span<const std::uint8_t> raw);
  void on_hello(const wire::Hello& hello);
  void on_name(const wire::Envelope& env);
  void on_master(const wire::Envelope& env);
  void on_assigned(std::optional<Assignment> a, bool create, const std::string& refused);
  void on_game(const wire::Envelope& env, std::span<const std::uint8_t> raw);
  void send_error(wire::ErrorCode code, const std::string& text);
  bool take_token();

  void queue(wire::Buffer b);
  void write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void close(boost::beast::websocket::close_code code, const std::string& reason);
  void cut(const char* why);  // no goodbye: the peer is not reading or not worth one

  Server& server_;
  boost::beast::websocket::stream<Stream, false> ws_;  // no permessage-deflate: small binary messages gain nothing
  boost::beast::flat_buffer buffer_;
  StrandTimer hello_timer_;
  Endpoint endpoint_;
  std::string address_;

  // Strand-only state.
  bool greeted_ = false;
  bool finished_ = false;
  bool closing_ = false;
  bool writing_ = false;
  boost::beast::websocket::close_code close_code_ = boost::beast::websocket::close_code::normal;
  std::string close_reason_;
  std::string version_;
  int region_ = 0;
  std::string nick_;
  std::shared_ptr<Room> room_;
  std::string promised_room_, promised_ticket_;  // this connection's one outstanding seat
  int actor_ = 0;
  bool joining_ = false;
  double tokens_;
  int rate_drops_ = 0;
  std::chrono::steady_clock::time_point refill_at_;
  std::vector<wire::Buffer> pending_;
  std::size_t pending_bytes_ = 0;
  std::vector<wire::Buffer> inflight_;
  std::vector<boost::asio::const_buffer> gather_;
};

}  // namespace ringbound::rooms
