/*
 * Answers JSON commands by looking up their name in a map of handlers and running the handler
 * against the world. The constructor registers the built-in commands, and other code can add more.
 * Handlers check their arguments through the small helpers below and report trouble by throwing
 * AutomationError, which handle() turns into an answer. Among the built-in commands, "step" and
 * "run" are the ones that advance frames, both at the fixed step dt_.
 */
#include "platform/app/runner/automation.h"

#include <cmath>
#include <optional>

namespace rb {

namespace {

// The contains() test is required: operator[] on a const Json is undefined for a missing key. The
// result refers into cmd and lives no longer than it.
const Json& need(const Json& cmd, const char* key) {
  if (!cmd.contains(key)) throw AutomationError(std::string("missing \"") + key + "\"");
  return cmd[key];
}

std::string need_string(const Json& cmd, const char* key) {
  const Json& v = need(cmd, key);
  if (!v.is_string()) throw AutomationError(std::string("\"") + key + "\" must be a string");
  return v.get<std::string>();
}

double need_number(const Json& cmd, const char* key) {
  const Json& v = need(cmd, key);
  if (!v.is_number()) throw AutomationError(std::string("\"") + key + "\" must be a number");
  double d = v.get<double>();
  // Range tests in the handlers rely on this: NaN would pass a check such as s < 0 || s > 86400
  // and then be cast to an integer.
  if (!std::isfinite(d)) throw AutomationError(std::string("\"") + key + "\" must be finite");
  return d;
}

Component& component_of(GameObject& go, const Json& cmd) {
  std::string type = need_string(cmd, "component");
  Component* c = go.get_component(type);
  if (!c) throw AutomationError("object '" + go.path() + "' has no component " + type);
  return *c;
}

Json vec(Vec3 v) { return Json::array({v.x, v.y, v.z}); }

}  // namespace

// "layer" is the project's name for the layer, or its number when that name is empty, so readers
// must accept both types. "id" can be sent back in later commands to reach the same object through
// target().
Json Automation::describe(GameObject& go) {
  Json comps = Json::array();
  for (auto& c : go.components()) comps.push_back(c->type().name);
  const auto& layers = go.world().project().layers;
  return Json{{"id", go.instance_id()},
              {"name", go.name},
              {"path", go.path()},
              {"tag", go.tag},
              {"layer", layers[size_t(go.layer())].empty() ? Json(go.layer()) : Json(layers[size_t(go.layer())])},
              {"active", go.active_in_hierarchy()},
              {"position", vec(go.transform().position())},
              {"rotation", vec(go.transform().euler_angles())},
              {"components", comps}};
}

// "id" wins when a command has both keys. Fractions and strings are refused as ids before
// conversion.
GameObject& Automation::target(const Json& cmd, World& w) {
  GameObject* go = nullptr;
  if (cmd.contains("id")) {
    if (!cmd["id"].is_number_unsigned() && !cmd["id"].is_number_integer())
      throw AutomationError("\"id\" must be an object id from find");
    go = w.find_by_instance_id(cmd["id"].get<uint64_t>());
    if (!go) throw AutomationError("no object with id " + cmd["id"].dump());
  } else if (cmd.contains("path")) {
    std::string p = need_string(cmd, "path");
    go = w.find(p);
    if (!go) throw AutomationError("no active object at path '" + p + "'");
  } else {
    throw AutomationError("missing \"id\" or \"path\"");
  }
  return *go;
}

// Some handlers capture this to reach dt_ and quit_, so the object must stay in place while they
// can run. Registering a name again replaces its handler.
Automation::Automation(World& w, float dt) : world_(w), dt_(dt) {
  add_command("scene", [](const Json&, World& w) { return Json{{"scene", w.scene_name()}}; });
  add_command("load", [](const Json& c, World& w) {
    std::string s = need_string(c, "scene");
    if (!w.load_scene(s)) {
      const auto& lines = w.log().lines();
      // load_scene reports only success or failure, so the newest log line serves as the reason.
      throw AutomationError(lines.empty() ? "load failed" : lines.back().text);
    }
    return Json{{"scene", w.scene_name()}};
  });
  add_command("step", [this](const Json& c, World& w) {
    double n = c.contains("frames") ? need_number(c, "frames") : 1;
    // Checked before the cast to long: 10.0 passes and 2.5 does not. Zero frames is valid and just
    // reports the current time.
    if (n < 0 || n > 1e7 || n != std::floor(n)) throw AutomationError("\"frames\" must be a whole number 0..10000000");
    for (long i = 0; i < long(n) && !quit_; ++i) w.step(dt_);
    return Json{{"time", w.time()}, {"frame", w.clock().frame}, {"scene", w.scene_name()}};
  });
  add_command("run", [this](const Json& c, World& w) {
    double s = need_number(c, "seconds");
    if (s < 0 || s > 86400) throw AutomationError("\"seconds\" must be 0..86400");
    // Rounds up to whole frames: at a step of 1/30, 1 s gives 30 frames and 0.05 s, or 1.5 steps,
    // gives 2. Subtracting a millionth keeps a tiny rounding excess in the division from adding a
    // frame.
    long frames = long(std::ceil(s / dt_ - 1e-6));
    for (long i = 0; i < frames && !quit_; ++i) w.step(dt_);
    return Json{{"time", w.time()}, {"frame", w.clock().frame}, {"scene", w.scene_name()}};
  });
  // The first key present decides, in the order tag, name, component. No match is an empty list,
  // not an error, and a component search gives one entry per component found, so an object can
  // repeat.
  add_command("find", [](const Json& c, World& w) {
    Json out = Json::array();
    if (c.contains("tag")) {
      for (GameObject* o : w.find_all_with_tag(need_string(c, "tag"))) out.push_back(describe(*o));
    } else if (c.contains("name")) {
      std::string n = need_string(c, "name");
      for (GameObject* o : w.objects())
        if (o && o->name == n && o->active_in_hierarchy()) out.push_back(describe(*o));
    } else if (c.contains("component")) {
      for (Component* comp : w.find_components(need_string(c, "component")))
        if (comp->game_object().active_in_hierarchy()) out.push_back(describe(comp->game_object()));
    } else {
      throw AutomationError("find needs \"tag\", \"name\" or \"component\"");
    }
    return Json{{"objects", out}};
  });
  add_command("get", [](const Json& c, World& w) {
    Component& comp = component_of(target(c, w), c);
    std::string f = need_string(c, "field");
    const FieldInfo* fi = comp.type().field(f);
    if (!fi) throw AutomationError(comp.type().name + " has no field '" + f + "'");
    // FieldInfo is named from the JSON side: write produces JSON from the component, read stores
    // JSON into it.
    return Json{{"value", fi->write(&comp)}};
  });
  add_command("set", [](const Json& c, World& w) {
    Component& comp = component_of(target(c, w), c);
    std::string f = need_string(c, "field");
    const FieldInfo* fi = comp.type().field(f);
    if (!fi) throw AutomationError(comp.type().name + " has no field '" + f + "'");
    LoadContext ctx;
    ctx.world = &w;
    std::string err;
    if (!fi->read(&comp, need(c, "value"), ctx, err)) throw AutomationError(comp.type().name + "." + f + ": " + err);
    // Fixups are work that read queued; they run only after it succeeded, and before the value is
    // read back for the answer.
    for (auto& fx : ctx.fixups) fx();
    return Json{{"value", fi->write(&comp)}};
  });
  add_command("call", [](const Json& c, World& w) {
    Component& comp = component_of(target(c, w), c);
    std::string m = need_string(c, "method");
    const MethodInfo* mi = comp.type().method(m);
    if (!mi) throw AutomationError(comp.type().name + " has no method '" + m + "'");
    World::Scope scope(w);
    // The method gets no arguments and its result is not reported, so success is a bare ok.
    mi->call(&comp);
    return Json::object();
  });
  add_command("key", [](const Json& c, World& w) {
    std::string k = need_string(c, "key"), s = need_string(c, "state");
    if (!Input::is_known_key(k)) throw AutomationError("unknown key '" + k + "'");
    if (s != "down" && s != "up") throw AutomationError("\"state\" must be \"down\" or \"up\"");
    w.input().set_key(k, s == "down");
    return Json::object();
  });
  add_command("button", [](const Json& c, World& w) {
    std::string b = need_string(c, "button"), s = need_string(c, "state");
    if (s != "down" && s != "up") throw AutomationError("\"state\" must be \"down\" or \"up\"");
    for (auto& def : w.project().buttons)
      if (def.name == b) {
        // Presses only the first key bound to the button; a button without keys is accepted and
        // does nothing.
        if (!def.keys.empty()) w.input().set_key(def.keys.front(), s == "down");
        return Json::object();
      }
    throw AutomationError("unknown button '" + b + "'");
  });
  add_command("axis", [](const Json& c, World& w) {
    std::string a = need_string(c, "axis");
    bool known = false;
    for (auto& def : w.project().axes) known |= def.name == a;
    if (!known) throw AutomationError("unknown axis '" + a + "'");
    if (c.contains("value") && c["value"].is_null()) {
      // An explicit null passes NAN, which need_number never returns, so it cannot be confused
      // with a real axis value.
      w.input().set_axis_override(a, NAN);
    } else {
      w.input().set_axis_override(a, float(need_number(c, "value")));
    }
    return Json::object();
  });
  add_command("joystick", [](const Json& c, World& w) {
    std::string n = need_string(c, "name");
    // Omitted parts have defaults: a command with only a name and x 1 means (1, 0), touched.
    bool touched = c.value("touched", true);
    w.input().set_joystick(n, c.contains("x") ? float(need_number(c, "x")) : 0.f,
                           c.contains("y") ? float(need_number(c, "y")) : 0.f, touched);
    return Json::object();
  });
  add_command("prefs.get", [](const Json& c, World& w) {
    std::string k = need_string(c, "key");
    // Tested first so that a missing key answers null, distinct from a stored 0 or empty string.
    if (!w.store().has_key(k)) return Json{{"value", nullptr}};
    if (w.store().is_string(k)) return Json{{"value", w.store().get_string(k)}};
    return Json{{"value", w.store().get_int(k)}};
  });
  add_command("prefs.set", [](const Json& c, World& w) {
    std::string k = need_string(c, "key");
    const Json& v = need(c, "value");
    if (v.is_number_integer()) {
      // Read as 64 bits so the range can be tested before narrowing: 2147483648 is refused rather
      // than wrapped.
      auto x = v.get<int64_t>();
      if (x < INT32_MIN || x > INT32_MAX) throw AutomationError("\"value\" out of 32-bit range");
      w.store().set_int(k, int(x));
    } else if (v.is_string()) {
      w.store().set_string(k, v.get<std::string>());
    } else if (v.is_null()) {
      w.store().delete_key(k);
    } else {
      throw AutomationError("\"value\" must be an integer, a string or null");
    }
    return Json::object();
  });
  add_command("log", [](const Json& c, World& w) {
    double since = c.contains("since") ? need_number(c, "since") : 0;
    if (since < 0) throw AutomationError("\"since\" must be >= 0");
    Json lines = Json::array();
    const auto& all = w.log().lines();
    // Passing the last "next" as "since" yields only newer lines: after 3 lines next is 3, and
    // asking again from 3 gives an empty list until a line is added.
    for (size_t i = size_t(since); i < all.size(); ++i)
      lines.push_back(Json{{"level", log_level_name(all[i].level)}, {"text", all[i].text}});
    return Json{{"lines", lines}, {"next", all.size()}};
  });
  add_command("pause", [](const Json& c, World& w) {
    const Json& v = need(c, "paused");
    if (!v.is_boolean()) throw AutomationError("\"paused\" must be true or false");
    w.send_application_pause(v.get<bool>());
    return Json::object();
  });
  add_command("quit", [this](const Json&, World&) {
    // Only sets the flag, so this command still gets its answer; the caller's loop checks
    // quit_requested() afterwards.
    quit_ = true;
    return Json::object();
  });
}

Json Automation::handle(const Json& cmd) {
  try {
    if (!cmd.is_object()) throw AutomationError("a command is a JSON object");
    std::string name = need_string(cmd, "cmd");
    auto it = commands_.find(name);
    if (it == commands_.end()) throw AutomationError("unknown command '" + name + "'");
    // A command that runs game code (a click, a call) may ask for a scene load; it happens once
    // the command is done, not under the component that asked. "load" itself loads at once.
    std::optional<World::DeferLoads> defer;
    if (name != "load") defer.emplace(world_);
    Json r = it->second(cmd, world_);
    defer.reset();
    // Handlers must return an object (or null); on an array or string this access throws and the
    // answer becomes a failure.
    r["ok"] = true;
    // AutomationError must be caught first, since it is also a std::exception: its text goes out
    // as it is, anything else gets the "bad command" prefix.
    return r;
  } catch (const AutomationError& e) {
    return Json{{"ok", false}, {"error", e.what()}};
  } catch (const std::exception& e) {
    return Json{{"ok", false}, {"error", std::string("bad command: ") + e.what()}};
  }
}

std::string Automation::handle(const std::string& line) {
  Json cmd = Json::parse(line, nullptr, false);
  if (cmd.is_discarded()) return Json{{"ok", false}, {"error", "not valid JSON"}}.dump();
  // Indent -1 keeps the answer on one line, as the protocol needs. Invalid UTF-8 in names or log
  // text is replaced, because dump() would otherwise throw here, outside the try block.
  return handle(cmd).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace rb
