// A device's network that a test (or a bench) can cut, over the native transport.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/transport/transport.h"

namespace rb::online_test {

// A device's network, which a test can cut: the socket goes without a goodbye (as in a tunnel or
// a network switch) and, until the cut ends, every new connection fails.
struct Cable {
  std::chrono::steady_clock::time_point down_until{};
  int generation = 0;  // bumped by each cut: the sockets open before it are gone
  bool down() const { return std::chrono::steady_clock::now() < down_until; }
  void cut(double seconds) {
    ++generation;
    down_until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        std::chrono::duration<double>(seconds));
  }
};

class CutTransport final : public ringbound::net::Transport {
 public:
  explicit CutTransport(std::shared_ptr<Cable> cable) : cable_(std::move(cable)), born_(cable_->generation) {}
  void connect(const std::string& url) override {
    if (cable_->down()) return fail("network unreachable");
    inner_ = ringbound::net::make_native_transport();
    inner_->connect(url);
  }
  void send(std::vector<std::uint8_t> frame) override {
    if (inner_ && !gone()) inner_->send(std::move(frame));
  }
  void close(int code, const std::string& reason) override {
    if (inner_ && !gone()) inner_->close(code, reason);
    else if (!failed_) fail("closed");
  }
  std::size_t poll(const std::function<void(ringbound::net::TransportEvent&)>& on_event,
                   std::size_t max_bytes = static_cast<std::size_t>(-1)) override {
    if (inner_ && gone()) {
      inner_.reset();  // the socket dies with no close frame
      fail("connection reset");
    }
    if (!inner_) {
      if (!pending_) return 0;
      ringbound::net::TransportEvent e;
      e.kind = ringbound::net::TransportEvent::Kind::Closed;
      e.reason = reason_;
      pending_ = false;
      on_event(e);
      return 1;
    }
    return inner_->poll(on_event, max_bytes);
  }
  ringbound::net::TransportState state() const override {
    if (!inner_) return ringbound::net::TransportState::Closed;
    return inner_->state();
  }

 private:
  bool gone() const { return cable_->generation != born_; }
  void fail(const std::string& why) {
    failed_ = pending_ = true;
    reason_ = why;
  }
  std::shared_ptr<Cable> cable_;
  int born_;
  std::unique_ptr<ringbound::net::Transport> inner_;
  bool failed_ = false, pending_ = false;
  std::string reason_;
};

}  // namespace rb::online_test
