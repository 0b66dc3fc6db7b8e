#include "loop.h"

#include "room.h"
#include "session.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

namespace ringbound::rooms {

namespace asio = boost::asio;
using clock = std::chrono::steady_clock;

thread_local Loop* Loop::current_ = nullptr;

namespace {
clock::duration seconds(double s) {
  return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
}
}  // namespace

Loop::Loop(int index, double tick_ms, double sweep_seconds)
    : index_(index), period_(seconds(tick_ms / 1000)), sweep_period_(seconds(sweep_seconds)), epoch_(clock::now()) {}

void Loop::run() {
  current_ = this;
  auto work = asio::make_work_guard(io_);
  arm_sweep();
  io_.run();
  current_ = nullptr;
}

void Loop::mark_dirty(std::shared_ptr<Room> room) {
  dirty_.push_back(std::move(room));
  if (tick_armed_) return;
  tick_armed_ = true;
  if (period_ == clock::duration::zero()) {
    // Immediate: behind whatever is ready now, so one batch of reads still makes one frame.
    asio::post(io_, [this] { on_tick(); });
    return;
  }
  // The tick keeps one phase for every room of the loop: the next multiple of the period.
  auto now = clock::now();
  auto next = epoch_ + ((now - epoch_) / period_ + 1) * period_;
  tick_.expires_at(next);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) on_tick();
  });
}

void Loop::on_tick() {
  tick_armed_ = false;
  flushing_.swap(dirty_);
  auto start = clock::now();
  for (auto& room : flushing_) room->flush_tick();
  flushing_.clear();
  if (tick_seconds) tick_seconds->observe(clock::now() - start);
}

void Loop::attach(Session* s) {
  s->loop_slot = sessions_.size();
  sessions_.push_back(s);
}

void Loop::detach(Session* s) {
  std::size_t i = s->loop_slot;
  if (i >= sessions_.size() || sessions_[i] != s) return;
  sessions_[i] = sessions_.back();
  sessions_[i]->loop_slot = i;
  sessions_.pop_back();
}

void Loop::arm_sweep() {
  sweep_.expires_after(sweep_period_);
  sweep_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    auto now = clock::now();
    std::vector<std::shared_ptr<Session>> live;
    live.reserve(sessions_.size());
    for (Session* s : sessions_)
      if (auto p = s->weak_from_this().lock()) live.push_back(std::move(p));
    for (auto& s : live) s->sweep(now);
    arm_sweep();
  });
}

}  // namespace ringbound::rooms
