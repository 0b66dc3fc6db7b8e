// Declarations of serialised fields and of methods callable by name.
//
// Each component class (and each plain record stored inside one, such as a catalogue entry) states
// its fields and its named methods once, in a static `declare` function:
//
//   static void declare(Declare<Player_Control>& d) {
//     d.field("player_hp", &Player_Control::player_hp).method("ShowHero", &Player_Control::ShowHero);
//   }
//   RB_COMPONENT(Player_Control)      // in the .cpp
//
// The content loader fills fields from templates and scenes, the delayed calls and remote calls find
// methods here, and the automation get / set / call go through the same tables.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace rb {

using Json = nlohmann::json;
class World;
struct Template;

// Context of one load: resolves object paths inside the template or scene being built, and
// collects the first error with where it happened.
class LoadContext {
 public:
  World* world = nullptr;
  GameObject* root = nullptr;                 // template root, or nullptr for a scene
  std::vector<GameObject*>* scene_roots = nullptr;
  std::string file;                           // for error text
  std::string object_path;                    // of the object being filled
  std::vector<std::function<void()>> fixups;  // object references, run once everything exists

  GameObject* resolve(std::string_view path) const;
};

using FieldReader = std::function<bool(void* self, const Json& v, LoadContext& ctx, std::string& err)>;
using FieldWriter = std::function<Json(const void* self)>;

struct FieldInfo {
  std::string name;
  std::string type_name;  // "int", "float", "string", ... for error text
  FieldReader read;
  FieldWriter write;
};

struct MethodInfo {
  std::string name;
  std::function<void(void* self)> call;
};

// A method that can be called from another device, with its arguments as a JSON array.
struct RpcInfo {
  std::string name;
  std::function<void(void* self, const Json& args)> call;
};

struct TypeInfo {
  std::string name;
  std::type_index type = typeid(void);
  std::function<Component*()> create;  // empty for plain records
  std::vector<FieldInfo> fields;
  std::vector<MethodInfo> methods;
  std::vector<RpcInfo> rpcs;
  mutable std::vector<std::pair<const void*, bool>> is_a_cache;  // see GameObject::is_a

  const FieldInfo* field(std::string_view n) const;
  const MethodInfo* method(std::string_view n) const;
  const RpcInfo* rpc(std::string_view n) const;
};

class TypeRegistry {
 public:
  static TypeRegistry& get();
  TypeInfo& add(std::string name, std::type_index t);
  const TypeInfo* find(std::string_view name) const;
  const TypeInfo* find(std::type_index t) const;
  const std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>>& all() const { return by_name_; }

 private:
  std::map<std::string, std::unique_ptr<TypeInfo>, std::less<>> by_name_;
  std::map<std::type_index, TypeInfo*> by_type_;
};

// ---- value codecs -----------------------------------------------------------------------------

template <class V, class = void>
struct Codec;  // read(V&, json, ctx, err) / write(V) / name()

template <>
struct Codec<int> {
  static const char* name() { return "integer"; }
  static bool read(int& v, const Json& j, LoadContext&, std::string& err) {
    if (j.is_number_integer() || j.is_number_unsigned()) {
      auto x = j.get<int64_t>();
      if (x < INT32_MIN || x > INT32_MAX) return err = "integer out of 32-bit range", false;
      v = int(x);
      return true;
    }
    if (j.is_number_float()) {
      // 3.0 is a fine integer; 3.5, 1e40 and NaN are not (range first: the cast of an
      // out-of-range double is undefined).
      double d = j.get<double>();
      if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::floor(d)) {
        v = int(d);
        return true;
      }
    }
    return err = "expected integer", false;
  }
  static Json write(const int& v) { return v; }
};
template <>
struct Codec<float> {
  static const char* name() { return "number"; }
  static bool read(float& v, const Json& j, LoadContext&, std::string& err) {
    if (!j.is_number()) return err = "expected number", false;
    v = j.get<float>();
    return true;
  }
  static Json write(const float& v) { return v; }
};
template <>
struct Codec<double> {
  static const char* name() { return "number"; }
  static bool read(double& v, const Json& j, LoadContext&, std::string& err) {
    if (!j.is_number()) return err = "expected number", false;
    v = j.get<double>();
    return true;
  }
  static Json write(const double& v) { return v; }
};
template <>
struct Codec<bool> {
  static const char* name() { return "boolean"; }
  static bool read(bool& v, const Json& j, LoadContext&, std::string& err) {
    if (!j.is_boolean()) return err = "expected true or false", false;
    v = j.get<bool>();
    return true;
  }
  static Json write(const bool& v) { return v; }
};
template <>
struct Codec<std::string> {
  static const char* name() { return "string"; }
  static bool read(std::string& v, const Json& j, LoadContext&, std::string& err) {
    if (!j.is_string()) return err = "expected string", false;
    v = j.get<std::string>();
    return true;
  }
  static Json write(const std::string& v) { return v; }
};

bool read_floats(const Json& j, float* out, int n, std::string& err);

template <>
struct Codec<Vec2> {
  static const char* name() { return "[x, y]"; }
  static bool read(Vec2& v, const Json& j, LoadContext&, std::string& err) { return read_floats(j, &v.x, 2, err); }
  static Json write(const Vec2& v) { return Json::array({v.x, v.y}); }
};
template <>
struct Codec<Vec3> {
  static const char* name() { return "[x, y, z]"; }
  static bool read(Vec3& v, const Json& j, LoadContext&, std::string& err) {
    if (j.is_array() && j.size() == 2) {
      v.z = 0;
      return read_floats(j, &v.x, 2, err);
    }
    return read_floats(j, &v.x, 3, err);
  }
  static Json write(const Vec3& v) { return Json::array({v.x, v.y, v.z}); }
};
// Colours read as [r, g, b(, a)] in 0..1 or as "#rrggbb" / "#rrggbbaa".
template <>
struct Codec<Color> {
  static const char* name() { return "colour"; }
  static bool read(Color& v, const Json& j, LoadContext&, std::string& err);
  static Json write(const Color& v) { return Json::array({v.r, v.g, v.b, v.a}); }
};

template <class E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static const char* name() { return "integer"; }
  static bool read(E& v, const Json& j, LoadContext& c, std::string& err) {
    int x = 0;
    if (!Codec<int>::read(x, j, c, err)) return false;
    v = E(x);
    return true;
  }
  static Json write(const E& v) { return int(v); }
};

template <class V>
struct Codec<std::vector<V>> {
  static const char* name() { return "list"; }
  static bool read(std::vector<V>& v, const Json& j, LoadContext& c, std::string& err) {
    if (!j.is_array()) return err = std::string("expected a list of ") + Codec<V>::name(), false;
    std::vector<V> out(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      if (!Codec<V>::read(out[i], j[i], c, err)) {
        err = "item " + std::to_string(i) + ": " + err;
        return false;
      }
    }
    v = std::move(out);
    return true;
  }
  static Json write(const std::vector<V>& v) {
    Json a = Json::array();
    for (auto& x : v) a.push_back(Codec<V>::write(x));
    return a;
  }
};

// A reference to another object of the same template or scene, written as its path
// ("." for the root of a template, "hero" or "Canvas/Panel" otherwise; "" or null for none).
template <>
struct Codec<Ref<GameObject>> {
  static const char* name() { return "object path"; }
  static bool read(Ref<GameObject>& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const Ref<GameObject>& v);
};

template <class T>
struct Codec<Ref<T>, std::enable_if_t<std::is_base_of_v<Component, T>>> {
  static const char* name() { return "object path"; }
  static bool read(Ref<T>& v, const Json& j, LoadContext& c, std::string& err) {
    if (j.is_null() || (j.is_string() && j.get<std::string>().empty())) {
      v.reset();
      return true;
    }
    if (!j.is_string()) return err = "expected an object path", false;
    // The object exists only after the whole load; resolve the component then.
    std::string path = j.get<std::string>();
    Ref<T>* target = &v;
    LoadContext* ctx = &c;
    c.fixups.push_back([target, path, ctx] {
      if (GameObject* o = ctx->resolve(path)) *target = o->get_component<T>();
    });
    return true;
  }
  static Json write(const Ref<T>& v) {
    return v ? Json(v->game_object().path()) : Json(nullptr);
  }
};

// A reference to an object template, written as its resource path ("Hero/h00"). Loading checks
// the template exists; instantiating it is the caller's business.
struct Prefab {
  std::string path;
  std::shared_ptr<const Template> tpl;
  explicit operator bool() const { return tpl != nullptr; }
  const Template* get() const { return tpl.get(); }
  std::string name() const;  // the template's name: the last segment of its path
};
template <>
struct Codec<Prefab> {
  static const char* name() { return "resource path"; }
  static bool read(Prefab& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const Prefab& v) { return v.path.empty() ? Json(nullptr) : Json(v.path); }
};

// A keyboard key by its symbolic name ("Alpha1", "Q", "Space").
struct KeyCode {
  std::string name;
  bool operator==(const KeyCode&) const = default;
};
template <>
struct Codec<KeyCode> {
  static const char* name() { return "key name"; }
  static bool read(KeyCode& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const KeyCode& v) { return v.name; }
};

// Plain records (a struct with its own declare) read as objects of their fields.
template <class T>
struct Declare;

template <class T>
const TypeInfo& record_type();

template <class T>
struct Codec<T, std::enable_if_t<std::is_class_v<T> && !std::is_base_of_v<Component, T> &&
                                 requires(Declare<T>& d) { T::declare(d); }>> {
  static const char* name() { return "object"; }
  static bool read(T& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const T& v);
};

bool read_record(const TypeInfo& t, void* self, const Json& j, LoadContext& c, std::string& err);
Json write_record(const TypeInfo& t, const void* self);

template <class T>
bool Codec<T, std::enable_if_t<std::is_class_v<T> && !std::is_base_of_v<Component, T> &&
                               requires(Declare<T>& d) { T::declare(d); }>>::read(T& v, const Json& j,
                                                                               LoadContext& c,
                                                                               std::string& err) {
  return read_record(record_type<T>(), &v, j, c, err);
}
template <class T>
Json Codec<T, std::enable_if_t<std::is_class_v<T> && !std::is_base_of_v<Component, T> &&
                               requires(Declare<T>& d) { T::declare(d); }>>::write(const T& v) {
  return write_record(record_type<T>(), &v);
}

// ---- declarations -----------------------------------------------------------------------------

template <class T>
struct Declare {
  TypeInfo& info;

  template <class V, class C>
  Declare& field(const char* name, V C::*member) {
    static_assert(std::is_base_of_v<C, T>);
    FieldInfo f;
    f.name = name;
    f.type_name = Codec<V>::name();
    f.read = [member](void* self, const Json& j, LoadContext& ctx, std::string& err) {
      return Codec<V>::read(static_cast<T*>(self)->*member, j, ctx, err);
    };
    f.write = [member](const void* self) { return Codec<V>::write(static_cast<const T*>(self)->*member); };
    info.fields.push_back(std::move(f));
    return *this;
  }
  template <class C>
  Declare& method(const char* name, void (C::*fn)()) {
    static_assert(std::is_base_of_v<C, T>);
    info.methods.push_back({name, [fn](void* self) { (static_cast<T*>(self)->*fn)(); }});
    return *this;
  }
  // A remote call: only methods declared with rpc() run when another device calls them.
  template <class C>
  Declare& rpc(const char* name, void (C::*fn)(const Json& args)) {
    static_assert(std::is_base_of_v<C, T>);
    info.rpcs.push_back({name, [fn](void* self, const Json& args) { (static_cast<T*>(self)->*fn)(args); }});
    return *this;
  }
  template <class C>
  Declare& rpc(const char* name, void (C::*fn)()) {
    static_assert(std::is_base_of_v<C, T>);
    info.rpcs.push_back({name, [fn](void* self, const Json&) { (static_cast<T*>(self)->*fn)(); }});
    return *this;
  }
  // Takes the base class's fields and methods (declared before the derived ones).
  template <class B>
  Declare& base() {
    Declare<B> d{info};
    B::declare(d);
    return *this;
  }
};

template <class T>
const TypeInfo& record_type() {
  static const TypeInfo* info = [] {
    auto& reg = TypeRegistry::get();
    if (auto* t = reg.find(std::type_index(typeid(T)))) return t;
    TypeInfo& t = reg.add(typeid(T).name(), typeid(T));
    Declare<T> d{t};
    T::declare(d);
    return static_cast<const TypeInfo*>(&t);
  }();
  return *info;
}

template <class T>
const TypeInfo& register_component(const char* name) {
  auto& reg = TypeRegistry::get();
  if (auto* t = reg.find(std::string_view(name))) return *t;
  TypeInfo& t = reg.add(name, typeid(T));
  t.create = [] { return static_cast<Component*>(new T()); };
  Declare<T> d{t};
  T::declare(d);
  return t;
}

[[noreturn]] void fatal_unregistered(const char* cpp_name);

template <class T>
const TypeInfo& GameObject::type_of() {
  static const TypeInfo* info = nullptr;
  if (!info) info = TypeRegistry::get().find(std::type_index(typeid(T)));
  if (!info) fatal_unregistered(typeid(T).name());  // a class without RB_COMPONENT: a build fault
  return *info;
}

#define RB_COMPONENT(T)                                                                  \
  namespace {                                                                            \
  [[maybe_unused]] const ::rb::TypeInfo& rb_registered_##T = ::rb::register_component<T>(#T); \
  }

// Components with no fields or methods of their own can use this.
#define RB_NO_DECLARATIONS(T) \
  static void declare(::rb::Declare<T>&) {}

}  // namespace rb
