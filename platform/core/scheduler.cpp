#include "platform/core/scheduler.h"

#include <algorithm>

#include "platform/core/component.h"
#include "platform/core/reflect.h"
#include "platform/core/world.h"

namespace rb {

void WaitSeconds::await_suspend(Co::Handle h) const noexcept {
  World* w = World::current();
  h.promise().wake_time = (w ? w->time() : 0.0) + double(seconds);
  h.promise().next_frame = false;
}

Scheduler::~Scheduler() {
  for (auto& r : coroutines_)
    if (r.h) r.h.destroy();
}

void Scheduler::invoke(Component& c, std::string_view method, double delay, double period) {
  if (!c.type().method(method)) {
    world_.log().error("invoke: " + c.type().name + " has no method '" + std::string(method) +
                       "' registered for calls by name");
    return;
  }
  if (period == 0) period = 1e-6;  // a zero period would spin inside one frame
  uint64_t id = next_id_++;
  live_.emplace(id, Invoke{id, Ref<Component>(&c), &c, std::string(method), period});
  ++c.invokes_;
  heap_.push(Entry{world_.time() + std::max(0.0, delay), seq_++, id});
}

bool Scheduler::is_invoking(const Component& c, std::string_view method) const {
  if (c.invokes_ == 0) return false;
  for (auto& [id, inv] : live_)
    if (inv.comp_addr == &c && inv.method == method && inv.comp.get() == &c) return true;
  return false;
}

bool Scheduler::is_invoking(const Component& c) const { return c.invokes_ > 0; }

void Scheduler::cancel(const Component& c, std::string_view method) {
  if (c.invokes_ == 0) return;
  int gone = int(std::erase_if(live_, [&](auto& kv) { return kv.second.comp_addr == &c && kv.second.method == method; }));
  auto& n = const_cast<Component&>(c).invokes_;
  n = std::max(0, n - gone);
}

void Scheduler::cancel_all(const Component& c) {
  if (c.invokes_ == 0) return;
  std::erase_if(live_, [&](auto& kv) { return kv.second.comp_addr == &c; });
  const_cast<Component&>(c).invokes_ = 0;
}

void Scheduler::start(Component& c, Co co) {
  Co::Handle h = co.release();
  if (!h) return;
  World::Scope scope(world_);
  // The first step runs now, inside the caller.
  if (!resume_guarded(h)) return;
  if (c.destroy_pending() || !c.game_object().active_in_hierarchy()) {
    h.destroy();  // its first step deactivated or destroyed its own object
    return;
  }
  coroutines_.push_back(Routine{Ref<Component>(&c), &c, &c.game_object(), h, world_.clock().frame});
}

// Resumes a sequence; if something asked to stop it while it ran (it deactivated its own object,
// say) its frame is destroyed only now, once it is suspended again. False when it is over.
bool Scheduler::resume_guarded(Co::Handle h) {
  Co::Handle prev = running_;
  bool prev_kill = kill_running_;
  running_ = h;
  kill_running_ = false;
  h.resume();
  bool over = kill_running_ || h.done();
  running_ = prev;
  kill_running_ = prev_kill;
  if (over) h.destroy();
  return !over;
}

void Scheduler::kill(Routine& r) {
  if (!r.h) return;
  if (r.h == running_) {
    kill_running_ = true;
  } else {
    r.h.destroy();
  }
  r.h = {};
}

void Scheduler::stop_coroutines(const Component& c) {
  for (auto& r : coroutines_)
    if (r.comp_addr == &c) kill(r);
}

void Scheduler::stop_coroutines_of_object(const GameObject& go) {
  for (auto& r : coroutines_)
    if (r.object == &go) kill(r);
}

void Scheduler::run_due(double now) {
  // Delayed calls first, in due order; a call may schedule more for this same moment.
  while (!heap_.empty() && heap_.top().due <= now) {
    Entry e = heap_.top();
    heap_.pop();
    auto it = live_.find(e.id);
    if (it == live_.end()) continue;
    Component* c = it->second.comp.get();
    if (!c || c->destroy_pending()) {
      live_.erase(it);
      continue;
    }
    std::string method = it->second.method;
    double period = it->second.period;
    if (period < 0) {
      live_.erase(it);
      --c->invokes_;
    } else {
      heap_.push(Entry{e.due + period, seq_++, e.id});
    }
    if (const MethodInfo* m = c->type().method(method)) m->call(c);
  }
  // Then the sequences that are due. Ones started during this loop already took their first step.
  size_t n = coroutines_.size();
  for (size_t i = 0; i < n; ++i) {
    Routine& r = coroutines_[i];
    if (!r.h) continue;
    Component* c = r.comp.get();
    if (!c || c->destroy_pending() || !c->game_object().active_in_hierarchy()) {
      kill(r);
      continue;
    }
    auto& p = r.h.promise();
    bool due = p.next_frame ? r.frame_started < world_.clock().frame : p.wake_time <= now;
    if (!due) continue;
    p.next_frame = false;
    uint64_t frame = world_.clock().frame;
    Co::Handle h = r.h;
    bool alive = resume_guarded(h);
    Routine& after = coroutines_[i];  // the vector may have grown
    if (!alive) {
      after.h = {};
    } else if (after.h) {
      after.frame_started = frame;
    }
  }
  std::erase_if(coroutines_, [](const Routine& r) { return !r.h; });
}

}  // namespace rb
