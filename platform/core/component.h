// The base of every behaviour attached to a game object.
//
// The engine calls, on the main thread and in this order within a frame: start (once, before the
// first update), update, late_update, on_gui; awake when created, on_enable / on_disable when the
// component or its object changes active state, on_trigger_enter_2d on contacts and on_destroy when
// it goes. See World::step for the whole frame.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/coroutine.h"
#include "platform/core/game_object.h"
#include "platform/core/object.h"

namespace rb {

class Collider2D;
struct TypeInfo;

class Component : public Object {
 public:
  GameObject& game_object() const { return *owner_; }
  Transform& transform() const { return owner_->transform(); }
  const TypeInfo& type() const { return *type_; }

  bool enabled() const { return enabled_; }
  void set_enabled(bool on);
  bool is_active_and_enabled() const { return enabled_ && owner_->active_in_hierarchy(); }
  bool started() const { return started_; }

  // Lifecycle, overridden by behaviours.
  virtual void awake() {}
  virtual void on_enable() {}
  virtual void on_disable() {}
  virtual void start() {}
  // The defaults tell the frame this class has no such callback, so later frames skip it.
  virtual void update() { skip_update_ = true; }
  virtual void late_update() { skip_late_ = true; }
  virtual void on_gui() { skip_gui_ = true; }
  virtual void on_trigger_enter_2d(Collider2D& /*other*/) {}
  // The app went to the background (true) or came back (false): minimised window, phone lifecycle.
  virtual void on_application_pause(bool /*paused*/) {}
  virtual void on_destroy() {}

  // Delayed calls by registered method name. They die with the component.
  void invoke(std::string_view method, float delay);
  void invoke_repeating(std::string_view method, float first, float period);
  bool is_invoking(std::string_view method) const;
  bool is_invoking() const;
  void cancel_invoke(std::string_view method);
  void cancel_invoke();

  // Runs the sequence's first step now; see coroutine.h.
  void start_coroutine(Co co);
  void stop_all_coroutines();

  // Calls a method registered by name; false (and one log line) when there is none.
  bool call(std::string_view method);

 private:
  friend class World;
  friend class GameObject;
  friend class Scheduler;
  GameObject* owner_ = nullptr;
  const TypeInfo* type_ = nullptr;
  bool enabled_ = true;
  bool started_ = false;
  bool awakened_ = false;
  bool enabled_called_ = false;  // on_enable has run and on_disable has not
  bool start_queued_ = false;
  bool skip_update_ = false, skip_late_ = false, skip_gui_ = false;
  uint64_t creation_seq_ = 0;
  size_t list_index_ = 0;  // place in the world's component list
  int invokes_ = 0;        // live delayed calls, so most components skip the scheduler's search
};

// The per-class cache behind GameObject::is_a (kept in the class's TypeInfo).
std::vector<std::pair<const void*, bool>>& is_a_cache(const Component& c);

template <class T>
bool GameObject::is_a(const Component& c) {
  if constexpr (std::is_same_v<T, Component>) {
    return true;
  } else {
    auto& cache = is_a_cache(c);
    const void* key = type_key<T>();
    for (auto& [k, yes] : cache)
      if (k == key) return yes;
    bool yes = dynamic_cast<const T*>(&c) != nullptr;
    cache.emplace_back(key, yes);
    return yes;
  }
}

template <class T>
T* GameObject::get_component_in_children(bool include_inactive) const {
  if (!include_inactive && !active_in_hierarchy()) return nullptr;
  if (auto* c = get_component<T>()) return c;
  for (Transform* ch : transform_.children())
    if (auto* c = ch->game_object().get_component_in_children<T>(include_inactive)) return c;
  return nullptr;
}

template <class T>
void GameObject::get_components_in_children(std::vector<T*>& out, bool include_inactive) const {
  if (!include_inactive && !active_in_hierarchy()) return;
  for (auto& c : components_)
    if (is_a<T>(*c)) out.push_back(static_cast<T*>(c.get()));
  for (Transform* ch : transform_.children())
    ch->game_object().get_components_in_children<T>(out, include_inactive);
}

}  // namespace rb
