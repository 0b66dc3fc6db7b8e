// Index of this file
//   [world]     construction, current world, slots
//   [frame]     step: the frame order
//   [objects]   creation, components, activation, destruction
//   [find]      lookups
//   [content]   building objects from templates and scenes
//   [scenes]    scene loads
#include "platform/core/world.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace rb {

// ---- [world] ------------------------------------------------------------------------------------

namespace {
thread_local World* g_current = nullptr;
}

World* World::current() { return g_current; }
World::Scope::Scope(World& w) : prev(g_current) { g_current = &w; }
World::Scope::~Scope() { g_current = prev; }

World::World(WorldOptions opts)
    : name_(std::move(opts.name)),
      content_(opts.content ? std::move(opts.content) : Content::default_content()),
      store_(opts.store ? std::move(opts.store) : std::make_shared<MemorySettingsStore>()),
      random_(opts.seed),
      scheduler_(*this) {
  slots_.resize(1);  // slot 0 stays empty so a zeroed handle never resolves
  input_.configure(content_->project());
  if (!content_->project_error().empty()) log_.error(content_->project_error());
}

World::~World() {
  Scope scope(*this);
  services_added_.clear();
  services_.clear();
  service_index_.clear();
  for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) {
    GameObject* o = *it;
    if (!o) continue;
    for (auto& c : o->components_) unregister_object(c.get());
    unregister_object(o);
    o->transform_.children_.clear();
    delete o;
  }
  objects_.clear();
}

void World::register_object(Object* o) {
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = uint32_t(slots_.size());
    slots_.push_back(Slot{});
  }
  slots_[slot].obj = o;
  o->world_ = this;
  o->slot_ = slot;
  o->gen_ = slots_[slot].gen;
}

void World::unregister_object(Object* o) {
  Slot& s = slots_[o->slot_];
  if (s.obj != o) return;
  s.obj = nullptr;
  ++s.gen;
  free_slots_.push_back(o->slot_);
}

// ---- [frame] ------------------------------------------------------------------------------------

void World::step(float dt) {
  Scope scope(*this);
  admit_added_services();
  in_frame_ = true;
  clock_.time += dt;
  clock_.delta_time = dt;
  ++clock_.frame;

  each_service([](Service& s) { s.net_dispatch(); });
  run_pending_starts();
  if (scene_started_pending_) {
    scene_started_pending_ = false;
    each_service([](Service& s) { s.scene_started(); });
  }
  run_updates(&Component::update, &Component::skip_update_);
  scheduler_.run_due(clock_.time);
  each_service([dt](Service& s) { s.physics_step(dt); });
  run_updates(&Component::late_update, &Component::skip_late_);
  each_service([](Service& s) { s.render(); });
  run_updates(&Component::on_gui, &Component::skip_gui_);
  input_.end_frame();
  end_of_frame();
  each_service([](Service& s) { s.frame_end(); });
  in_frame_ = false;
}

void World::admit_added_services() {
  if (walking_services_ > 0 || services_added_.empty()) return;
  for (auto& s : services_added_) services_.push_back(std::move(s));
  services_added_.clear();
}

void World::redraw_gui() {
  Scope scope(*this);
  run_updates(&Component::on_gui, &Component::skip_gui_);
}

void World::send_application_pause(bool paused) {
  if (paused == app_paused_) return;
  app_paused_ = paused;
  Scope scope(*this);
  each_service([paused](Service& s) { s.application_pause(paused); });
  if (!in_frame_) admit_added_services();
  std::vector<Ref<Component>> targets;
  for (Component* c : components_)
    if (c && c->is_active_and_enabled()) targets.emplace_back(c);
  for (auto& r : targets)
    if (Component* c = r.get()) c->on_application_pause(paused);
}

void World::run(float seconds, float dt) {
  if (dt <= 0) return;
  int frames = int(std::ceil(seconds / dt - 1e-4));
  for (int i = 0; i < frames; ++i) step(dt);
}

void World::run_pending_starts() {
  if (pending_start_.empty()) return;
  std::vector<Ref<Component>> batch;
  batch.swap(pending_start_);
  std::erase_if(batch, [](const Ref<Component>& r) { return !r; });
  std::sort(batch.begin(), batch.end(),
            [](const Ref<Component>& a, const Ref<Component>& b) { return a->creation_seq_ < b->creation_seq_; });
  for (auto& r : batch) {
    Component* c = r.get();  // resolved each time: an earlier start may have removed it
    if (!c || c->started_) continue;
    c->start_queued_ = false;
    if (!c->is_active_and_enabled()) continue;  // queued again when it is enabled
    if (c->destroy_pending() || c->owner_->destroy_pending()) continue;  // going before its first frame
    c->started_ = true;
    c->start();
  }
}

void World::run_updates(void (Component::*fn)(), bool Component::*skip) {
  // Components made meanwhile are appended (they start next frame); ones that go leave an empty
  // slot, and the list is compacted only once nobody walks it.
  ++walking_components_;
  const size_t n = components_.size();
  for (size_t i = 0; i < n && i < components_.size(); ++i) {
    Component* c = components_[i];
    if (c && !(c->*skip) && c->started_ && c->enabled_ && c->owner_->active_in_hierarchy_) (c->*fn)();
  }
  --walking_components_;
  if (walking_components_ == 0 && compact_needed_ && !in_frame_) compact_lists();
}

// ---- [objects] ----------------------------------------------------------------------------------

GameObject* World::create_object(std::string name, Transform* parent) {
  Scope scope(*this);
  auto* go = new GameObject();
  register_object(go);
  go->name = std::move(name);
  go->creation_seq_ = next_seq_++;
  go->awakened_ = true;
  go->list_index_ = objects_.size();
  objects_.push_back(go);
  if (parent) go->transform_.set_parent(parent, false);
  return go;
}

void World::adopt_component(GameObject& go, std::unique_ptr<Component> c, bool run_awake) {
  Component* raw = c.get();
  register_object(raw);
  raw->owner_ = &go;
  raw->creation_seq_ = next_seq_++;
  go.components_.push_back(std::move(c));
  raw->list_index_ = components_.size();
  components_.push_back(raw);
  if (run_awake && go.awakened_ && go.active_in_hierarchy()) {
    Scope scope(*this);
    set_component_active(*raw, raw->is_active_and_enabled());
    if (!raw->awakened_) awake_component(*raw);
  }
}

void World::awake_component(Component& c) {
  if (c.awakened_) return;
  c.awakened_ = true;
  c.awake();
}

void World::set_component_active(Component& c, bool active) {
  if (c.destroy_pending()) return;
  if (active) {
    if (!c.awakened_) {
      if (!c.owner_->active_in_hierarchy()) return;
      awake_component(c);
      if (!c.is_active_and_enabled()) return;  // awake switched it off again
    }
    if (!c.enabled_called_) {
      c.enabled_called_ = true;
      c.on_enable();
    }
    if (!c.started_ && !c.start_queued_) {
      c.start_queued_ = true;
      pending_start_.push_back(Ref<Component>(&c));
    }
  } else if (c.enabled_called_) {
    c.enabled_called_ = false;
    c.on_disable();
  }
}

void World::on_hierarchy_active_changed(GameObject& go) {
  if (!go.active_in_hierarchy_) scheduler_.stop_coroutines_of_object(go);
  // Components of an object still under construction wake when the construction ends.
  if (go.destroy_pending() || !go.awakened_) return;
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    if (!c.awakened_ && !go.active_in_hierarchy_) continue;
    set_component_active(c, c.is_active_and_enabled());
  }
}

void World::destroy(GameObject* o, float delay) {
  if (!o) return;
  if (delay > 0) {
    delayed_destroy_.push_back({clock_.time + delay, Ref<GameObject>(o)});
    return;
  }
  if (o->destroy_pending_) return;
  o->destroy_pending_ = true;
  destroy_queue_.push_back(Ref<Object>(o));
}

void World::destroy(Component* c) {
  if (!c || c->destroy_pending_) return;
  c->destroy_pending_ = true;
  destroy_queue_.push_back(Ref<Object>(c));
}

void World::dont_destroy_on_load(GameObject* o) {
  if (!o) return;
  Transform* root = o->transform_.root();
  keep_on_load_.push_back(Ref<GameObject>(&root->game_object()));
}

void World::end_of_frame() {
  if (!delayed_destroy_.empty()) {
    std::vector<DelayedDestroy> keep;
    for (auto& d : delayed_destroy_) {
      if (!d.obj) continue;
      if (d.at <= clock_.time + 1e-9)
        destroy(d.obj.get());
      else
        keep.push_back(d);
    }
    delayed_destroy_.swap(keep);
  }
  while (!destroy_queue_.empty()) {
    std::vector<Ref<Object>> batch;
    batch.swap(destroy_queue_);
    for (auto& r : batch) {
      Object* o = r.get();
      if (!o) continue;
      if (auto* go = dynamic_cast<GameObject*>(o))
        destroy_now(go);
      else if (auto* c = dynamic_cast<Component*>(o))
        destroy_component_now(c);
    }
  }
  if (compact_needed_) compact_lists();
  if (!pending_scene_.empty()) {
    std::string name;
    name.swap(pending_scene_);
    perform_scene_load(name);
  }
}

void World::destroy_component_now(Component* c) {
  Scope scope(*this);
  if (c->enabled_called_) {
    c->enabled_called_ = false;
    c->on_disable();
  }
  if (c->awakened_) c->on_destroy();
  scheduler_.cancel_all(*c);
  scheduler_.stop_coroutines(*c);
  GameObject& go = *c->owner_;
  if (c->list_index_ < components_.size() && components_[c->list_index_] == c) components_[c->list_index_] = nullptr;
  compact_needed_ = true;
  unregister_object(c);
  auto& own = go.components_;
  own.erase(std::remove_if(own.begin(), own.end(), [c](auto& p) { return p.get() == c; }), own.end());
}

void World::destroy_now(GameObject* root) {
  Scope scope(*this);
  std::vector<GameObject*> subtree;
  std::vector<GameObject*> stack{root};
  while (!stack.empty()) {
    GameObject* g = stack.back();
    stack.pop_back();
    subtree.push_back(g);
    g->destroy_pending_ = true;
    for (auto it = g->transform_.children_.rbegin(); it != g->transform_.children_.rend(); ++it)
      stack.push_back(&(*it)->game_object());
  }
  for (GameObject* g : subtree) {
    scheduler_.stop_coroutines_of_object(*g);
    for (size_t i = 0; i < g->components_.size(); ++i) {
      Component* c = g->components_[i].get();
      c->destroy_pending_ = true;
      if (c->enabled_called_) {
        c->enabled_called_ = false;
        c->on_disable();
      }
      if (c->awakened_) c->on_destroy();
      scheduler_.cancel_all(*c);
    }
  }
  if (Transform* p = root->transform_.parent_) {
    auto& sib = p->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), &root->transform_), sib.end());
    root->transform_.parent_ = nullptr;
  }
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    for (auto& c : (*it)->components_) scheduler_.stop_coroutines(*c);
    release(*it);
  }
}

// Takes an object and its components out of the world's lists and frees them. Slots in the
// lists become empty and are compacted at the end of the frame (or at once outside one).
void World::release(GameObject* g) {
  for (auto& c : g->components_) {
    if (c->list_index_ < components_.size() && components_[c->list_index_] == c.get())
      components_[c->list_index_] = nullptr;
    unregister_object(c.get());
  }
  if (g->list_index_ < objects_.size() && objects_[g->list_index_] == g) objects_[g->list_index_] = nullptr;
  unregister_object(g);
  g->transform_.children_.clear();
  delete g;
  compact_needed_ = true;
}

void World::compact_lists() {
  if (walking_components_ > 0) {  // a walk of the lists is under way (a redraw outside a frame)
    compact_needed_ = true;
    return;
  }
  std::erase(components_, nullptr);
  std::erase(objects_, nullptr);
  for (size_t i = 0; i < components_.size(); ++i) components_[i]->list_index_ = i;
  for (size_t i = 0; i < objects_.size(); ++i) objects_[i]->list_index_ = i;
  compact_needed_ = false;
}

std::shared_ptr<void> World::asset(std::string_view path) const {
  auto it = assets_.find(path);
  return it == assets_.end() ? nullptr : it->second;
}

void World::keep_asset(std::string_view path, std::shared_ptr<void> a) { assets_[std::string(path)] = std::move(a); }

// ---- [find] -------------------------------------------------------------------------------------

GameObject* World::find_with_tag(std::string_view tag) const {
  for (GameObject* o : objects_)
    if (o && o->active_in_hierarchy_ && o->tag == tag) return o;
  return nullptr;
}

std::vector<GameObject*> World::find_all_with_tag(std::string_view tag) const {
  std::vector<GameObject*> out;
  for (GameObject* o : objects_)
    if (o && o->active_in_hierarchy_ && o->tag == tag) out.push_back(o);
  return out;
}

GameObject* World::find(std::string_view name_or_path) const {
  size_t slash = name_or_path.find('/');
  if (slash == std::string_view::npos) {
    for (GameObject* o : objects_)
      if (o && o->active_in_hierarchy_ && o->name == name_or_path) return o;
    return nullptr;
  }
  std::string_view head = name_or_path.substr(0, slash);
  for (GameObject* o : objects_) {
    if (!o || o->transform_.parent_ || o->name != head) continue;
    if (Transform* t = o->transform_.find(name_or_path.substr(slash + 1)))
      if (t->game_object().active_in_hierarchy_) return &t->game_object();
  }
  return nullptr;
}

GameObject* World::find_by_instance_id(uint64_t id) const {
  Object* o = resolve(uint32_t(id & 0xffffffffu), uint32_t(id >> 32));
  return dynamic_cast<GameObject*>(o);
}

std::vector<Component*> World::find_components(std::string_view type_name) const {
  std::vector<Component*> out;
  for (Component* c : components_)
    if (c && c->type().name == type_name) out.push_back(c);
  return out;
}

std::vector<GameObject*> World::root_objects() const {
  std::vector<GameObject*> out;
  for (GameObject* o : objects_)
    if (o && !o->transform_.parent_) out.push_back(o);
  return out;
}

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
