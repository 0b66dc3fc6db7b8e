/*
 * Resolves one content-written call at the moment it runs: target first, then the component by
 * name, then the method, with each failure returning false and logged only when a world is
 * current.
 */
#include "platform/ui/ui_event.h"

#include "platform/core/world.h"

namespace rb {

bool UICall::run() const {
  GameObject* go = target.get();
  World* w = World::current();
  auto warn = [&](const std::string& why) {
    if (w) w->log().warning("UI call " + component + "." + method + ": " + why);
    return false;
  };
  if (!go) return warn("its target object is gone");
  if (component == "GameObject") {
    if (method == "SetActive(true)") go->set_active(true);
    else if (method == "SetActive(false)") go->set_active(false);
    else if (method == "ToggleActive") go->set_active(!go->active_self());
    else return warn("GameObject has SetActive(true), SetActive(false) and ToggleActive");
    return true;
  }
  Component* c = go->get_component(component);
  if (!c) return warn("object '" + go->path() + "' has no " + component);
  // The right side runs only when call() returns false, so warn()'s own false becomes the result.
  return c->call(method) || warn("no such method on '" + go->path() + "'");
}

}  // namespace rb
