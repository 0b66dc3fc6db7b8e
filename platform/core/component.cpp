/*
 * Forwards a component's timing, coroutine and activation requests to its world and scheduler,
 * passing itself as the owner of each.
 */
#include "platform/core/component.h"

#include "platform/core/reflect.h"
#include "platform/core/world.h"

namespace rb {

void Component::set_enabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // The combined state is passed on, so enabling a component on an inactive object still reports
  // false.
  world().set_component_active(*this, is_active_and_enabled());
}

void Component::invoke(std::string_view method, float delay) {
  // The -1 fills the place where invoke_repeating passes its period.
  world().scheduler().invoke(*this, method, delay, -1);
}

void Component::invoke_repeating(std::string_view method, float first, float period) {
  world().scheduler().invoke(*this, method, first, period);
}

bool Component::is_invoking(std::string_view method) const { return world().scheduler().is_invoking(*this, method); }
bool Component::is_invoking() const { return world().scheduler().is_invoking(*this); }
void Component::cancel_invoke(std::string_view method) { world().scheduler().cancel(*this, method); }
void Component::cancel_invoke() { world().scheduler().cancel_all(*this); }

void Component::start_coroutine(Co co) {
  // Only the object's active state is checked; a disabled component on an active object can still
  // start a sequence.
  if (!owner_->active_in_hierarchy()) {
    world().log().error("start_coroutine: '" + owner_->name + "' is inactive; the sequence does not run");
    return;
  }
  world().scheduler().start(*this, std::move(co));
}

void Component::stop_all_coroutines() { world().scheduler().stop_coroutines(*this); }

bool Component::call(std::string_view method) {
  const MethodInfo* m = type_->method(method);
  if (!m) {
    world().log().error("call: " + type_->name + " has no method '" + std::string(method) + "'");
    return false;
  }
  // Runs at once, before call() returns, unlike invoke.
  m->call(this);
  return true;
}

}  // namespace rb
