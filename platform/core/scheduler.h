// Delayed calls by method name and the steps of timed sequences, due by engine time.
//
// Entries live in a min-heap keyed by (due time, order of scheduling). Cancelling marks an entry
// dead instead of digging it out of the heap; the heap skips dead entries when they surface.
#pragma once

#include <coroutine>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/coroutine.h"
#include "platform/core/object.h"

namespace rb {

class Component;
class GameObject;

class Scheduler {
 public:
  explicit Scheduler(World& w) : world_(w) {}
  ~Scheduler();

  void invoke(Component& c, std::string_view method, double delay, double period);  // period<0: once
  bool is_invoking(const Component& c, std::string_view method) const;
  bool is_invoking(const Component& c) const;
  void cancel(const Component& c, std::string_view method);
  void cancel_all(const Component& c);

  void start(Component& c, Co co);
  void stop_coroutines(const Component& c);
  void stop_coroutines_of_object(const GameObject& go);

  // Runs what is due at `now`, in due order. Work scheduled while running for the same moment runs
  // too, except coroutine steps that asked for the next frame.
  void run_due(double now);

  size_t pending_invokes() const { return live_.size(); }
  size_t running_coroutines() const { return coroutines_.size(); }

 private:
  struct Entry {
    double due;
    uint64_t seq;
    uint64_t id;
    bool operator>(const Entry& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };
  struct Invoke {
    uint64_t id;
    Ref<Component> comp;
    const void* comp_addr;
    std::string method;
    double period;
  };
  struct Routine {
    Ref<Component> comp;
    const void* comp_addr;
    const GameObject* object;
    Co::Handle h;
    uint64_t frame_started;
  };
  bool resume_guarded(Co::Handle h);
  void kill(Routine& r);

  World& world_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap_;
  std::unordered_map<uint64_t, Invoke> live_;
  std::vector<Routine> coroutines_;
  uint64_t next_id_ = 1;
  uint64_t seq_ = 0;
  Co::Handle running_;
  bool kill_running_ = false;
};

}  // namespace rb
