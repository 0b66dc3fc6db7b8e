// The scene builder: objects from JSON templates ("resources") and scenes, each component's
// declared fields filled from the file with errors that name the file, the object path and the
// field; instantiation of a template into the scene; and scene loads, which replace every object
// of the current scene but the ones kept across loads. Members of World; the lifecycle they hand
// the built objects to is in world.cpp.
//
// Index of this file
//   [content]   building objects from templates and scenes
//   [scenes]    scene loads
#include <algorithm>
#include <cassert>
#include <cstdio>

#include "platform/core/world.h"

namespace rb {

// ---- [content] ----------------------------------------------------------------------------------

std::shared_ptr<const Template> World::load(std::string_view resource_path) {
  auto r = content_->load_template(resource_path);
  if (!r) log_.error(r.error);
  return r.value;
}

bool World::fill_fields(const TypeInfo& t, void* self, const Json& fields, LoadContext& ctx, std::string& err) {
  if (!fields.is_object()) {
    err = "expected an object of fields for " + t.name;
    return false;
  }
  for (auto& [key, value] : fields.items()) {
    if (key == "type" || key == "enabled") continue;
    const FieldInfo* f = t.field(key);
    if (!f) {
      std::string known;
      for (auto& x : t.fields) known += (known.empty() ? "" : ", ") + x.name;
      err = t.name + " has no field '" + key + "'" + (known.empty() ? "" : " (its fields: " + known + ")");
      return false;
    }
    std::string why;
    if (!f->read(self, value, ctx, why)) {
      err = t.name + " field '" + key + "': " + why;
      return false;
    }
  }
  return true;
}

namespace {
bool read_rotation(const Json& j, Quat& q, std::string& err) {
  if (j.is_number()) {
    q = quat_z_deg(j.get<float>());
    return true;
  }
  Vec3 e;
  if (!read_floats(j, &e.x, 3, err)) return false;
  q = quat_from_euler_deg(e);
  return true;
}
}  // namespace

GameObject* World::build_object(const Json& j, Transform* parent, LoadContext& ctx, std::vector<GameObject*>& made,
                                std::string& err, const std::string& parent_path) {
  auto fail = [&](const std::string& path, const std::string& what) -> GameObject* {
    err = ctx.file + ": object '" + path + "': " + what;
    return nullptr;
  };
  if (!j.is_object()) return fail(parent_path + "/?", "expected an object description");
  // Children and placed templates nest; a template that places itself would never end.
  struct Depth {
    int& d;
    explicit Depth(int& d) : d(++d) {}
    ~Depth() { --d; }
  } depth(build_depth_);
  if (build_depth_ > kMaxBuildDepth)
    return fail(parent_path, "objects nest deeper than " + std::to_string(kMaxBuildDepth) +
                                 " levels (a template that places itself?)");

  // Until the object exists, errors name it by what its description says.
  const auto name_it = j.find("name");
  const bool name_ok = name_it == j.end() || name_it->is_string();
  std::string name = name_it != j.end() && name_it->is_string() ? name_it->get<std::string>() : "";
  const std::string early_path = (parent_path.empty() ? "" : parent_path + "/") + (name.empty() ? "?" : name);
  if (!name_ok) return fail(early_path, "'name' must be a string");

  static const char* kKeys[] = {"name", "tag",   "layer",      "active",   "position", "rotation",
                                "scale", "components", "children", "template"};
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    bool known = std::any_of(std::begin(kKeys), std::end(kKeys), [&key](const char* k) { return key == k; });
    if (!known) return fail(early_path, "unknown key '" + key + "'");
  }

  GameObject* go = nullptr;
  if (j.contains("template")) {
    // A template placed in a scene or template, with its own references resolved inside it.
    if (!j["template"].is_string()) return fail(early_path, "'template' must be a resource path");
    auto t = content_->load_template(j["template"].get<std::string>());
    if (!t) return fail(name.empty() ? j["template"].get<std::string>() : early_path, t.error);
    LoadContext sub;
    sub.world = this;
    sub.file = t.value->file;
    go = build_object(t.value->root, parent, sub, made, err, parent_path);
    if (!go) return nullptr;
    sub.root = go;
    for (auto& f : sub.fixups) f();
    if (!name.empty()) go->name = name;
  } else {
    go = create_object(name.empty() ? "GameObject" : name);
    made.push_back(go);
    go->awakened_ = false;
    if (parent) {
      go->transform_.parent_ = parent;
      parent->children_.push_back(&go->transform_);
    }
  }
  std::string path = parent_path.empty() ? go->name : parent_path + "/" + go->name;
  if (!ctx.root && !parent && ctx.scene_roots) ctx.scene_roots->push_back(go);
  if (!ctx.root && ctx.scene_roots == nullptr && !parent) ctx.root = go;
  ctx.object_path = path;

  if (j.contains("tag")) {
    if (!j["tag"].is_string()) return fail(path, "'tag' must be a string");
    std::string tag = j["tag"];
    if (tag != "Untagged" && !project().has_tag(tag)) return fail(path, "unknown tag '" + tag + "' (see project.json)");
    go->tag = tag;
  }
  if (j.contains("layer")) {
    if (!j["layer"].is_string()) return fail(path, "'layer' must be a layer name");
    int l = project().layer(j["layer"].get<std::string>());
    if (l < 0) return fail(path, "unknown layer '" + j["layer"].get<std::string>() + "' (see project.json)");
    go->layer_ = l;
  }
  std::string why;
  if (j.contains("position") && !Codec<Vec3>::read(go->transform_.local_position, j["position"], ctx, why))
    return fail(path, "position: " + why);
  if (j.contains("rotation") && !read_rotation(j["rotation"], go->transform_.local_rotation, why))
    return fail(path, "rotation: " + why);
  if (j.contains("scale") && !Codec<Vec3>::read(go->transform_.local_scale, j["scale"], ctx, why))
    return fail(path, "scale: " + why);
  if (j.contains("active")) {
    if (!j["active"].is_boolean()) return fail(path, "'active' must be true or false");
    go->active_self_ = j["active"].get<bool>();
  }
  go->active_in_hierarchy_ = go->active_self_ && (!parent || parent->game_object().active_in_hierarchy_);

  if (j.contains("components")) {
    const Json& cs = j["components"];
    if (!cs.is_array()) return fail(path, "'components' must be a list");
    for (const Json& cj : cs) {
      if (!cj.is_object() || !cj.contains("type") || !cj["type"].is_string())
        return fail(path, "each component needs a \"type\"");
      std::string type = cj["type"];
      Component* c = go->get_component(type);
      if (!c) {  // an override of a template's component fills the existing one
        const TypeInfo* t = TypeRegistry::get().find(type);
        if (!t || !t->create) return fail(path, "unknown component '" + type + "'");
        std::unique_ptr<Component> nc(t->create());
        nc->type_ = t;
        c = nc.get();
        adopt_component(*go, std::move(nc), false);
      }
      if (cj.contains("enabled")) {
        if (!cj["enabled"].is_boolean()) return fail(path, "component " + type + ": 'enabled' must be true or false");
        c->enabled_ = cj["enabled"].get<bool>();
      }
      ctx.object_path = path;
      if (!fill_fields(c->type(), c, cj, ctx, why)) return fail(path, "component " + why);
    }
  }
  if (j.contains("children")) {
    const Json& ch = j["children"];
    if (!ch.is_array()) return fail(path, "'children' must be a list");
    for (const Json& c : ch)
      if (!build_object(c, &go->transform_, ctx, made, err, path)) return nullptr;
  }
  return go;
}

void World::activate_built(const std::vector<GameObject*>& made) {
  Scope scope(*this);
  for (GameObject* go : made) go->awakened_ = true;
  // Awake and enable in creation order; each component sees its whole template filled in.
  for (GameObject* go : made) {
    Ref<GameObject> alive(go);
    if (!alive || !go->active_in_hierarchy_) continue;
    for (size_t i = 0; i < go->components_.size(); ++i) {
      Component& c = *go->components_[i];
      if (!c.awakened_) awake_component(c);
      if (!alive) break;
      if (c.is_active_and_enabled()) set_component_active(c, true);
    }
  }
}

// Removes objects that were built but never woke: no callbacks run for them.
void World::discard_built(const std::vector<GameObject*>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) release(*it);
  if (!in_frame_) compact_lists();
}

GameObject* World::instantiate(const Template& t, Vec3 position, Quat rotation, Transform* parent) {
  return instantiate(t, position, rotation, parent, {});
}

GameObject* World::instantiate(const Template& t, Vec3 position, Quat rotation, Transform* parent,
                               const std::function<void(GameObject&)>& configure) {
  Scope scope(*this);
  LoadContext ctx;
  ctx.world = this;
  ctx.file = t.file;
  std::vector<GameObject*> made;
  std::string err;
  GameObject* root = build_object(t.root, nullptr, ctx, made, err, "");
  if (root) {
    ctx.root = root;
    for (auto& f : ctx.fixups) f();
  }
  if (!root) {
    log_.error("instantiate '" + t.path + "' failed: " + err);
    discard_built(made);
    return nullptr;
  }
  root->transform_.local_position = position;
  root->transform_.local_rotation = rotation;
  if (parent) {
    root->transform_.parent_ = parent;
    parent->children_.push_back(&root->transform_);
    root->transform_.set_position(position);
    root->transform_.set_rotation(rotation);
    // Recompute activity below the new parent before anything wakes.
    std::vector<GameObject*> stack{root};
    while (!stack.empty()) {
      GameObject* g = stack.back();
      stack.pop_back();
      Transform* p = g->transform_.parent_;
      g->active_in_hierarchy_ = g->active_self_ && (!p || p->game_object().active_in_hierarchy_);
      for (Transform* c : g->transform_.children_) stack.push_back(&c->game_object());
    }
  }
  if (configure) configure(*root);
  activate_built(made);
  return root;
}

GameObject* World::instantiate(const Template& t, Transform* parent) {
  Vec3 p;
  Quat q{1, 0, 0, 0};
  if (t.root.is_object()) {
    std::string err;
    LoadContext ctx;
    if (t.root.contains("position")) Codec<Vec3>::read(p, t.root["position"], ctx, err);
    if (t.root.contains("rotation")) read_rotation(t.root["rotation"], q, err);
  }
  if (parent) {
    GameObject* go = instantiate(t, Vec3(0), Quat(1, 0, 0, 0), parent);
    if (go) {
      go->transform_.local_position = p;
      go->transform_.local_rotation = q;
    }
    return go;
  }
  return instantiate(t, p, q, nullptr);
}

GameObject* World::instantiate(std::string_view resource_path, Vec3 position, Quat rotation, Transform* parent) {
  auto t = load(resource_path);
  return t ? instantiate(*t, position, rotation, parent) : nullptr;
}

// ---- [scenes] -----------------------------------------------------------------------------------

bool World::load_scene(std::string_view name) {
  if (!content_->scene_exists(name)) {
    log_.error("load_scene: no scene named '" + std::string(name) + "' in " + (content_->root() / "scenes").string());
    return false;
  }
  if (in_frame_ || defer_loads_ > 0) {
    pending_scene_ = std::string(name);
    return true;
  }
  return perform_scene_load(std::string(name));
}

World::DeferLoads::~DeferLoads() {
  if (--w.defer_loads_ > 0 || w.in_frame_ || w.pending_scene_.empty()) return;
  std::string name;
  name.swap(w.pending_scene_);
  w.perform_scene_load(name);
}

bool World::perform_scene_load(const std::string& name) {
  Scope scope(*this);
  auto scene = content_->load_scene(name);
  if (!scene) {
    log_.error("load_scene '" + name + "' failed: " + scene.error);
    return false;
  }
  std::string file = (content_->root() / "scenes" / (name + ".json")).string();
  LoadContext ctx;
  ctx.world = this;
  ctx.file = file;
  std::vector<GameObject*> roots;
  ctx.scene_roots = &roots;
  std::vector<GameObject*> made;
  std::string err;
  // A scene may include others' objects ("include": ["room_game_ui"]), so parts of a big scene
  // live in files of their own; paths resolve across all of them.
  std::vector<std::pair<std::string, std::shared_ptr<const Json>>> parts{{file, scene.value}};
  bool ok = true;
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    const Json& pj = *parts[i].second;
    if (!pj.is_object() || !pj.contains("objects") || !pj["objects"].is_array()) {
      err = parts[i].first + ": expected {\"objects\": [...]}";
      ok = false;
      break;
    }
    if (pj.contains("include")) {
      if (!pj["include"].is_array()) {
        err = parts[i].first + ": \"include\" must be a list of scene names";
        ok = false;
        break;
      }
      for (const Json& inc : pj["include"]) {
        auto sub = inc.is_string() ? content_->load_scene(inc.get<std::string>()) : Result<Json>{nullptr, "not a name"};
        if (!sub || parts.size() > 32) {
          err = parts[i].first + ": cannot include " + inc.dump() + ": " + sub.error;
          ok = false;
          break;
        }
        parts.push_back({(content_->root() / "scenes" / (inc.get<std::string>() + ".json")).string(), sub.value});
      }
    }
  }
  for (size_t i = 0; ok && i < parts.size(); ++i) {
    ctx.file = parts[i].first;
    for (const Json& oj : (*parts[i].second)["objects"]) {
      if (!build_object(oj, nullptr, ctx, made, err, "")) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) {
    log_.error("load_scene '" + name + "' failed: " + err);
    discard_built(made);
    return false;
  }
  for (auto& f : ctx.fixups) f();

  each_service([](Service& s) { s.scene_unloading(); });
  // The old scene goes: every root object not kept across loads and not just built.
  std::vector<GameObject*> old;
  for (GameObject* o : root_objects()) {
    if (std::find(made.begin(), made.end(), o) != made.end()) continue;
    bool keep = std::any_of(keep_on_load_.begin(), keep_on_load_.end(), [o](auto& r) { return r.get() == o; });
    if (!keep) old.push_back(o);
  }
  for (GameObject* o : old) destroy_now(o);
  std::erase_if(keep_on_load_, [](auto& r) { return !r; });
  while (!destroy_queue_.empty()) {  // what the old scene's on_destroy asked for
    std::vector<Ref<Object>> batch;
    batch.swap(destroy_queue_);
    for (auto& r : batch) {
      if (auto* go = dynamic_cast<GameObject*>(r.get())) destroy_now(go);
      else if (auto* c = dynamic_cast<Component*>(r.get())) destroy_component_now(c);
    }
  }
  compact_lists();
  scene_name_ = name;
  log_.info("Scene: " + name);
  activate_built(made);
  scene_started_pending_ = true;
  return true;
}

}  // namespace rb
