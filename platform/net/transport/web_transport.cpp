// The room transport in the browser: the page's own WebSocket through Emscripten. The browser
// delivers socket events on the main thread between frames; they wait in a queue for poll(), so
// the client above sees the same order and timing rules as on the native build. The browser
// answers pings by itself; a connect that does not open within the time-out is closed here.
#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "platform/net/transport/transport.h"

namespace ringbound::net {
namespace {

class WebTransport;
// The browser may still fire a socket's handlers after its transport is gone: they carry the
// transport's number, never its address, and find nothing once it is deleted.
std::unordered_map<std::intptr_t, WebTransport*>& live() {
  static std::unordered_map<std::intptr_t, WebTransport*> m;
  return m;
}
WebTransport* find(void* id) {
  auto it = live().find(reinterpret_cast<std::intptr_t>(id));
  return it == live().end() ? nullptr : it->second;
}

class WebTransport final : public Transport {
 public:
  explicit WebTransport(TransportOptions o) : opt_(o) {
    static std::intptr_t next = 0;
    id_ = ++next;
    live()[id_] = this;
  }
  ~WebTransport() override {
    release();
    live().erase(id_);
  }

  void connect(const std::string& url) override {
    if (state_ != TransportState::Idle) return;
    if (!emscripten_websocket_is_supported()) {
      fail("this browser has no WebSocket");
      return;
    }
    EmscriptenWebSocketCreateAttributes attr;
    emscripten_websocket_init_create_attributes(&attr);
    attr.url = url.c_str();
    attr.protocols = nullptr;
    attr.createOnMainThread = EM_TRUE;
    const EMSCRIPTEN_WEBSOCKET_T s = emscripten_websocket_new(&attr);
    if (s <= 0) {
      // A page on https may not open ws:// (and a malformed address is refused outright).
      fail("the browser refused to open " + url);
      return;
    }
    socket_ = s;
    state_ = TransportState::Connecting;
    started_ = emscripten_get_now();
    void* id = reinterpret_cast<void*>(id_);
    emscripten_websocket_set_onopen_callback(s, id, on_open);
    emscripten_websocket_set_onmessage_callback(s, id, on_message);
    emscripten_websocket_set_onerror_callback(s, id, on_error);
    emscripten_websocket_set_onclose_callback(s, id, on_close);
  }

  void send(std::vector<std::uint8_t> frame) override {
    if (state_ != TransportState::Open || frame.empty()) return;
    emscripten_websocket_send_binary(socket_, frame.data(), static_cast<uint32_t>(frame.size()));
  }

  void close(int code, const std::string& reason) override {
    if (state_ == TransportState::Connecting || state_ == TransportState::Open) {
      state_ = TransportState::Closing;
      const unsigned short c = (code == 1000 || (code >= 3000 && code <= 4999)) ? static_cast<unsigned short>(code) : 1000;
      emscripten_websocket_close(socket_, c, reason.substr(0, 120).c_str());
    }
  }

  std::size_t poll(const std::function<void(TransportEvent&)>& on_event, std::size_t max_bytes) override {
    if (state_ == TransportState::Connecting && emscripten_get_now() - started_ > opt_.connect_timeout * 1000.0) {
      release();
      closed(0, "connect timed out");
    }
    return take_within_budget(events_, max_bytes, [&](TransportEvent& e) {
      held_ -= e.data.size();
      on_event(e);
    });
  }

  TransportState state() const override { return state_; }

 private:
  static EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent*, void* self) {
    WebTransport* t = find(self);
    if (t && t->state_ == TransportState::Connecting) {
      t->state_ = TransportState::Open;
      t->events_.push_back(TransportEvent{TransportEvent::Kind::Opened, {}, 0, {}});
    }
    return EM_TRUE;
  }
  static EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* e, void* self) {
    WebTransport* t = find(self);
    if (!t || t->state_ != TransportState::Open || e->isText) return EM_TRUE;  // the wire is binary only
    if (e->numBytes > t->opt_.max_frame) {
      t->close(1009, "frame too large");
      return EM_TRUE;
    }
    if (t->held_ + e->numBytes > t->opt_.max_held_bytes) {
      // The game reads between frames; a server that sends faster than that is cut, not queued.
      t->release();
      TransportEvent ev{TransportEvent::Kind::Closed, {}, 0,
                        "the server sent more than " + std::to_string(t->opt_.max_held_bytes >> 10) +
                            " KiB the game has not read yet"};
      ev.overrun = true;
      t->state_ = TransportState::Closed;
      t->events_.push_back(std::move(ev));
      return EM_TRUE;
    }
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Message;
    ev.data.assign(e->data, e->data + e->numBytes);
    t->held_ += ev.data.size();
    t->events_.push_back(std::move(ev));
    return EM_TRUE;
  }
  static EM_BOOL on_error(int, const EmscriptenWebSocketErrorEvent*, void* self) {
    if (WebTransport* t = find(self)) t->error_ = true;  // the close event follows with the details
    return EM_TRUE;
  }
  static EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent* e, void* self) {
    WebTransport* t = find(self);
    if (!t || t->socket_ != e->socket) return EM_TRUE;
    const bool clean = e->wasClean && e->code != 1006;
    std::string reason = e->reason;
    if (!clean && reason.empty()) reason = t->error_ ? "connection failed" : "connection lost";
    t->release();
    t->closed(clean ? e->code : 0, reason);
    return EM_TRUE;
  }

  void fail(const std::string& why) { closed(0, why); }
  void closed(int code, const std::string& reason) {
    state_ = TransportState::Closed;
    events_.push_back(TransportEvent{TransportEvent::Kind::Closed, {}, code, reason});
  }
  void release() {
    if (socket_ > 0) {
      unsigned short ready = 0;
      emscripten_websocket_get_ready_state(socket_, &ready);
      if (ready == 0 || ready == 1) emscripten_websocket_close(socket_, 1000, "");
      emscripten_websocket_delete(socket_);
      socket_ = 0;
    }
  }

  TransportOptions opt_;
  std::intptr_t id_ = 0;
  EMSCRIPTEN_WEBSOCKET_T socket_ = 0;
  TransportState state_ = TransportState::Idle;
  std::deque<TransportEvent> events_;
  std::size_t held_ = 0;  // message bytes in events_
  double started_ = 0;
  bool error_ = false;
};

}  // namespace

std::unique_ptr<Transport> make_web_transport(TransportOptions options) {
  return std::make_unique<WebTransport>(options);
}

}  // namespace ringbound::net
