// A test player: the native transport plus the wire codec, driven step by step. It walks the
// service the way the game does (name server, master, game server) and waits for answers by
// polling the transport, as the game's frame loop would.
#pragma once

#include "platform/net/transport/transport.h"
#include "protocol/codec.h"

#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ringbound::test {

struct Seat {
  std::string room;
  int actor = 0;
  int master = 0;
  bool created = false;
  std::string game_url;
  std::string ticket;
  wire::Buffer joined;  // the Joined message: players, live objects, scene
};

class RoomsClient {
 public:
  explicit RoomsClient(std::string version = "1.0", int region = 0, std::string nick = "gust100");

  // Connects and says Hello; true once the Welcome arrives.
  bool open(const std::string& url, double timeout = 3);
  // Connects and says Hello without waiting for the answer; false if the socket does not open.
  bool say_hello(const std::string& url, double timeout = 3);
  void close();

  template <class T>
  void send(flatbuffers::Offset<T> body) {
    send_frame({wire::seal(fbb, body)});
  }
  void send_frame(const std::vector<wire::Buffer>& messages);
  void send_bytes(std::vector<std::uint8_t> frame);

  // Waits for a message of one of `types`, keeping the others for later; nullptr on time-out.
  const wire::Envelope* wait(std::initializer_list<wire::Body> types, double timeout = 3);
  const wire::Envelope* wait(wire::Body type, double timeout = 3) { return wait({type}, timeout); }
  wire::Buffer last() const { return last_; }  // the buffer behind the last wait()
  // Receives for `seconds`, then counts what came of a type (to show something did not come).
  std::size_t count_after(wire::Body type, double seconds);
  void drain(double seconds);  // receive and forget
  bool wait_closed(double timeout = 3);

  // The game's path into a room: name server -> master (join random, else create) -> game server.
  std::optional<Seat> enter_room(const std::string& name_url, double timeout = 5);

  flatbuffers::FlatBufferBuilder fbb{512};
  bool closed = false;
  int close_code = -1;
  std::string close_reason;
  int frames_received = 0;
  std::string version;
  int region;
  std::string nick;

 private:
  void pump_once();
  std::unique_ptr<net::Transport> transport_;
  std::deque<wire::Buffer> inbox_;
  wire::Buffer last_;
};

}  // namespace ringbound::test
