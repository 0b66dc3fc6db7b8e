// Events of the widgets: listeners added from code, and calls written in content.
//
// A button's click (or a dropdown's value change) runs, in order, the calls its template or scene
// names ({"target": object path, "component": type, "method": name}: a method registered by name
// on that component) and then the listeners code added with add(). Listeners may add or remove
// listeners while the event runs; those changes take effect from the next invocation.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/reflect.h"

namespace rb {

// One call written in content. `component` may be "GameObject" with the methods "SetActive(true)",
// "SetActive(false)" and "ToggleActive", the one thing scenes need that is not a component method.
struct UICall {
  Ref<GameObject> target;
  std::string component;
  std::string method;

  static void declare(Declare<UICall>& d) {
    d.field("target", &UICall::target).field("component", &UICall::component).field("method", &UICall::method);
  }
  // Runs the call; false and one warning line when the target, component or method is missing.
  bool run() const;
};

template <class... A>
class UIEvent {
 public:
  using Listener = std::function<void(A...)>;

  // Returns an id for remove().
  int add(Listener f) {
    listeners_.push_back({++next_id_, std::move(f)});
    return next_id_;
  }
  void remove(int id) { std::erase_if(listeners_, [id](const auto& l) { return l.first == id; }); }
  void remove_all_listeners() { listeners_.clear(); }
  size_t listener_count() const { return listeners_.size(); }

  void invoke(A... args) {
    for (const UICall& c : calls) c.run();
    auto copy = listeners_;
    for (auto& l : copy) l.second(args...);
  }

  std::vector<UICall> calls;  // from content

 private:
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 0;
};

// Content writes an event as its list of calls.
template <class... A>
struct Codec<UIEvent<A...>, void> {
  static const char* name() { return "list of calls"; }
  static bool read(UIEvent<A...>& v, const Json& j, LoadContext& c, std::string& err) {
    return Codec<std::vector<UICall>>::read(v.calls, j, c, err);
  }
  static Json write(const UIEvent<A...>& v) { return Codec<std::vector<UICall>>::write(v.calls); }
};

}  // namespace rb
