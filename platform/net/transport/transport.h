// The room client's transport: one WebSocket, binary frames, behind a small interface so the
// native build (Beast, its own thread) and the browser build (the page's WebSocket) look the
// same to the client above.
//
// Nothing here blocks the caller. connect(), send() and close() only queue work; what happens
// on the wire comes back as events, which poll() hands out on the caller's thread (the
// engine's main thread, during the frame's network dispatch), in the order they happened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ringbound::net {

struct TransportEvent {
  enum class Kind { Opened, Message, Closed };
  Kind kind = Kind::Message;
  std::vector<std::uint8_t> data;  // Message: one binary frame
  int close_code = 0;              // Closed: the WebSocket close code, 0 when the socket failed
  std::string reason;              // Closed: close reason or the socket error, for "Cause: " lines
  bool overrun = false;            // Closed: the peer sent more than max_held_bytes ahead of poll()
};

enum class TransportState { Idle, Connecting, Open, Closing, Closed };

class Transport {
 public:
  virtual ~Transport() = default;
  // Opens ws://host:port/path, or wss:// (TLS). A transport connects once; make a new one for the next server.
  virtual void connect(const std::string& url) = 0;
  virtual void send(std::vector<std::uint8_t> frame) = 0;  // dropped unless open
  virtual void close(int code = 1000, const std::string& reason = {}) = 0;
  // Hands out the events that arrived since the last call, in order, until the messages handed
  // out reach `max_bytes` (one message at least; the rest wait for the next call). Returns how many.
  virtual std::size_t poll(const std::function<void(TransportEvent&)>& on_event,
                           std::size_t max_bytes = static_cast<std::size_t>(-1)) = 0;
  virtual TransportState state() const = 0;
};

struct TransportOptions {
  double connect_timeout = 5;       // seconds for resolve + TCP + WebSocket handshake
  double idle_timeout = 20;         // seconds without traffic; a ping goes out at half
  std::size_t max_frame = 1 << 20;  // bytes of one received frame
  // Bytes received and not yet handed out by poll(). A peer that sends faster than the game reads
  // (a flood, or a game that stopped polling) is cut at this bound instead of growing the queue
  // without end: the connection closes with `overrun` set.
  std::size_t max_held_bytes = 8 << 20;
  // wss:// (native): a PEM file of certificates trusted beside the system's (a private CA, or a
  // test's self-signed certificate). The host name is checked either way.
  std::string ca_file;
};

// How poll() keeps to its budget: takes events off the front of `queue` in order, passing each
// to `take`, while the messages taken stay within `max_bytes` (one message at least; events
// without data always pass). Returns how many were taken. Transports of tests use it too.
template <class Queue, class Take>
std::size_t take_within_budget(Queue& queue, std::size_t max_bytes, Take&& take) {
  std::size_t n = 0, bytes = 0;
  while (!queue.empty()) {
    const std::size_t size = queue.front().data.size();
    if (n > 0 && size > 0 && bytes + size > max_bytes) break;
    TransportEvent e = std::move(queue.front());
    queue.pop_front();
    bytes += size;
    ++n;
    take(e);
  }
  return n;
}

// Beast over Asio on a thread of its own; the socket work never touches the caller's thread.
std::unique_ptr<Transport> make_native_transport(TransportOptions options = {});
// The browser's WebSocket (web build only); the page's event loop delivers, poll() hands out.
std::unique_ptr<Transport> make_web_transport(TransportOptions options = {});

}  // namespace ringbound::net
