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
};

enum class TransportState { Idle, Connecting, Open, Closing, Closed };

class Transport {
 public:
  virtual ~Transport() = default;
  // Opens ws://host:port/path. A transport connects once; make a new one for the next server.
  virtual void connect(const std::string& url) = 0;
  virtual void send(std::vector<std::uint8_t> frame) = 0;  // dropped unless open
  virtual void close(int code = 1000, const std::string& reason = {}) = 0;
  // Hands out every event that arrived since the last call. Returns how many.
  virtual std::size_t poll(const std::function<void(TransportEvent&)>& on_event) = 0;
  virtual TransportState state() const = 0;
};

struct TransportOptions {
  double connect_timeout = 5;       // seconds for resolve + TCP + WebSocket handshake
  double idle_timeout = 20;         // seconds without traffic; a ping goes out at half
  std::size_t max_frame = 1 << 20;  // bytes of one received frame
};

// Beast over Asio on a thread of its own; the socket work never touches the caller's thread.
std::unique_ptr<Transport> make_native_transport(TransportOptions options = {});
// The browser's WebSocket (web build only); the page's event loop delivers, poll() hands out.
std::unique_ptr<Transport> make_web_transport(TransportOptions options = {});

}  // namespace ringbound::net
