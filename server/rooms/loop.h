// One event loop: an io_context run by exactly one thread.
//
// A room is pinned to a loop for its whole life, and a connection moves to its room's loop
// once, when it joins; from then on a relayed message is read, handled by the room and written
// to every recipient inline on that one thread, with no lock, strand or posted closure on the
// way. The loop also owns the tick its rooms share: what a room owes its members waits for the
// tick and goes out as one frame per member (immediate mode: at the end of the current batch of
// ready events instead), and the sweep that times out its connections.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/common/prometheus.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace ringbound::rooms {

class Room;
class Session;

class Loop {
 public:
  Loop(int index, double tick_ms, double sweep_seconds);
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  int index() const { return index_; }
  boost::asio::io_context& io() { return io_; }
  // True on this loop's own thread.
  bool here() const { return current_ == this; }
  static Loop* current() { return current_; }

  void run();  // on the thread that is to be this loop's
  void stop() { io_.stop(); }

  // A room has output for its members: it is flushed on the next tick.
  void mark_dirty(std::shared_ptr<Room> room);

  // Connections homed on this loop (loop thread only).
  void attach(Session* s);
  void detach(Session* s);
  template <class F>
  void each_session(F&& f) {
    for (Session* s : sessions_) f(s);
  }
  std::size_t sessions() const { return sessions_.size(); }

  std::atomic<int> rooms{0};  // rooms pinned here; a new room goes to the loop with the fewest
  metrics::Histogram* tick_seconds = nullptr;  // each tick's flush time, when set

 private:
  void arm_tick();
  void on_tick();
  void arm_sweep();

  int index_;
  boost::asio::io_context io_{1};
  std::chrono::steady_clock::duration period_;
  std::chrono::steady_clock::duration sweep_period_;
  std::chrono::steady_clock::time_point epoch_;
  boost::asio::steady_timer tick_{io_};
  boost::asio::steady_timer sweep_{io_};
  bool tick_armed_ = false;
  std::vector<std::shared_ptr<Room>> dirty_, flushing_;
  std::vector<Session*> sessions_;  // unordered; a session keeps its own index
  static thread_local Loop* current_;
};

}  // namespace ringbound::rooms
