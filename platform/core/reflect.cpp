/*
 * Keeps the registry of declared types and turns JSON into their fields and back. read_record
 * looks up each key in the TypeInfo and calls that field's reader, which leads to a Codec and, for
 * nested records, to read_record again. A failure returns false, and the levels above put their
 * own context before the error text. References to objects cannot be resolved while objects are
 * still being built, so they are queued as fixups in the LoadContext.
 */
#include "platform/core/reflect.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/world.h"

namespace rb {

TypeRegistry& TypeRegistry::get() {
  // Built on first use, so RB_COMPONENT registrations run by static initialisers work whatever
  // order the source files are initialised in.
  static TypeRegistry r;
  return r;
}

// Each TypeInfo has its own heap allocation, so the returned reference holds while the maps grow.
// Adding a name twice would destroy the first TypeInfo, which is why register_component looks the
// name up beforehand.
TypeInfo& TypeRegistry::add(std::string name, std::type_index t) {
  auto info = std::make_unique<TypeInfo>();
  info->name = name;
  info->type = t;
  TypeInfo& ref = *info;
  by_type_[t] = &ref;
  by_name_[std::move(name)] = std::move(info);
  return ref;
}

const TypeInfo* TypeRegistry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second.get();
}

const TypeInfo* TypeRegistry::find(std::type_index t) const {
  auto it = by_type_.find(t);
  return it == by_type_.end() ? nullptr : it->second;
}

const FieldInfo* TypeInfo::field(std::string_view n) const {
  // The first match wins, so a base class field declared first hides a derived one of the same
  // name.
  for (auto& f : fields)
    if (f.name == n) return &f;
  return nullptr;
}

const MethodInfo* TypeInfo::method(std::string_view n) const {
  for (auto& m : methods)
    if (m.name == n) return &m;
  return nullptr;
}

const RpcInfo* TypeInfo::rpc(std::string_view n) const {
  for (auto& m : rpcs)
    if (m.name == n) return &m;
  return nullptr;
}

std::vector<std::pair<const void*, bool>>& is_a_cache(const Component& c) { return c.type().is_a_cache; }

void fatal_unregistered(const char* cpp_name) {
  std::fprintf(stderr, "fatal: component class %s is used but was never registered with RB_COMPONENT\n", cpp_name);
  std::abort();
}

bool read_floats(const Json& j, float* out, int n, std::string& err) {
  // The count must match exactly. A bad item further on leaves the earlier ones already written to
  // out.
  if (!j.is_array() || int(j.size()) != n) {
    err = "expected a list of " + std::to_string(n) + " numbers";
    return false;
  }
  for (int i = 0; i < n; ++i) {
    if (!j[size_t(i)].is_number()) {
      err = "expected a list of " + std::to_string(n) + " numbers";
      return false;
    }
    out[i] = j[size_t(i)].get<float>();
  }
  return true;
}

bool Codec<Color>::read(Color& v, const Json& j, LoadContext&, std::string& err) {
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if ((s.size() == 7 || s.size() == 9) && s[0] == '#') {
      unsigned x = 0;
      for (size_t i = 1; i < s.size(); ++i) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) return err = "bad colour '" + s + "'", false;
        x = x * 16 + unsigned(d);
      }
      // Six digits get an opaque alpha: "#ff8000" becomes 0xff8000ff, read below as red 1, green
      // 128/255, blue 0, alpha 1.
      if (s.size() == 7) x = (x << 8) | 0xff;
      v = Color{float((x >> 24) & 255) / 255.f, float((x >> 16) & 255) / 255.f, float((x >> 8) & 255) / 255.f,
                float(x & 255) / 255.f};
      return true;
    }
    return err = "expected \"#rrggbb\", \"#rrggbbaa\" or [r, g, b, a]", false;
  }
  if (j.is_array() && (j.size() == 3 || j.size() == 4)) {
    float f[4] = {1, 1, 1, 1};
    if (!read_floats(j, f, int(j.size()), err)) return false;
    v = Color{f[0], f[1], f[2], f[3]};
    return true;
  }
  return err = "expected \"#rrggbb\", \"#rrggbbaa\" or [r, g, b, a]", false;
}

bool Codec<Ref<GameObject>>::read(Ref<GameObject>& v, const Json& j, LoadContext& c, std::string& err) {
  if (j.is_null() || (j.is_string() && j.get<std::string>().empty())) {
    v.reset();
    return true;
  }
  if (!j.is_string()) return err = "expected an object path", false;
  std::string path = j.get<std::string>();
  // The fixup writes through this pointer later, so the field must not move and the context must
  // outlive the load. Fields in a list keep their address, as the vector codec moves its finished
  // buffer into place. The text in where is built now because object_path changes from object to
  // object.
  Ref<GameObject>* target = &v;
  LoadContext* ctx = &c;
  std::string where = c.file + ": object '" + c.object_path + "'";
  c.fixups.push_back([target, path, ctx, where] {
    GameObject* o = ctx->resolve(path);
    if (!o && ctx->world) ctx->world->log().warning(where + ": no object at path '" + path + "'");
    *target = o;
  });
  return true;
}

Json Codec<Ref<GameObject>>::write(const Ref<GameObject>& v) { return v ? Json(v->path()) : Json(nullptr); }

GameObject* LoadContext::resolve(std::string_view path) const {
  if (root) {
    // Inside a template the root's own name means the root, even if a child shares it.
    if (path == "." || path == root->name) return root;
    if (Transform* t = root->transform().find(path)) return &t->game_object();
    return nullptr;
  }
  // Scene paths start at a root object's name; fall back to live objects of the scene.
  size_t slash = path.find('/');
  std::string_view head = path.substr(0, slash);
  if (scene_roots) {
    // Roots may share a name, so a failed path below one goes on to the next.
    for (GameObject* r : *scene_roots) {
      if (r->name != head) continue;
      if (slash == std::string_view::npos) return r;
      if (Transform* t = r->transform().find(path.substr(slash + 1))) return &t->game_object();
    }
  }
  return world ? world->find(path) : nullptr;
}

std::string Prefab::name() const {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Codec<Prefab>::read(Prefab& v, const Json& j, LoadContext& c, std::string& err) {
  if (j.is_null() || (j.is_string() && j.get<std::string>().empty())) {
    v = Prefab{};
    return true;
  }
  if (!j.is_string()) return err = "expected a resource path", false;
  std::string path = j.get<std::string>();
  Content& content = c.world ? c.world->content() : *Content::default_content();
  // Loaded right away, so a missing template fails the field that names it; the shared pointer
  // then keeps the template alive.
  auto t = content.load_template(path);
  if (!t) return err = t.error, false;
  v = Prefab{path, t.value};
  return true;
}

bool Codec<KeyCode>::read(KeyCode& v, const Json& j, LoadContext&, std::string& err) {
  if (!j.is_string()) return err = "expected a key name", false;
  std::string k = j.get<std::string>();
  if (!Input::is_known_key(k)) return err = "unknown key '" + k + "'", false;
  v.name = k;
  return true;
}

bool read_record(const TypeInfo& t, void* self, const Json& j, LoadContext& c, std::string& err) {
  if (!j.is_object()) return err = "expected an object with fields of " + t.name, false;
  // Fields absent from the JSON keep their present values, and those read before a failure stay
  // changed.
  for (auto& [key, value] : j.items()) {
    const FieldInfo* f = t.field(key);
    if (!f) return err = "unknown field '" + key + "'", false;
    std::string why;
    // Context builds up from the inside out, as in "field 'keys': item 2: expected string".
    if (!f->read(self, value, c, why)) return err = "field '" + key + "': " + why, false;
  }
  return true;
}

Json write_record(const TypeInfo& t, const void* self) {
  Json o = Json::object();
  for (auto& f : t.fields) o[f.name] = f.write(self);
  return o;
}

}  // namespace rb
