// The world's frame and its objects' lifecycle: construction and the current world, the frame
// order of one step, creating objects and components, activation, destruction at the end of the
// frame, and lookups. Building objects from templates and scenes, and scene loads, are in
// scene_builder.cpp.
//
// Index of this file
//   [world]     construction, current world, slots
//   [frame]     step: the frame order
//   [objects]   creation, components, activation, destruction
//   [find]      lookups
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
// The previous world is put back on exit, so scopes of two worlds can nest as long as they unwind
// in reverse order.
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
  // A project error is logged and construction goes on.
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

// Reuses the most recently freed slot, or appends one. The slot's generation is copied into the
// object: if slot 5 was freed at generation 2 it now stands at 3, so a handle holding (5, 2) can
// be told from the new occupant.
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
  // A second call for the same object stops here. Otherwise the slot would enter the free list
  // twice and two objects would later share it.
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
  // Rounds up to whole frames, with a small allowance for float error: a quotient of 10.00001
  // gives 10 frames, not 11, while 2.5 still gives 3.
  int frames = int(std::ceil(seconds / dt - 1e-4));
  for (int i = 0; i < frames; ++i) step(dt);
}

void World::run_pending_starts() {
  if (pending_start_.empty()) return;
  std::vector<Ref<Component>> batch;
  // Swapping empties the queue before any start runs, so components woken by a start wait for the
  // next frame and the batch does not change while it is walked.
  batch.swap(pending_start_);
  // Empty handles must go before the sort, whose comparison dereferences both sides.
  std::erase_if(batch, [](const Ref<Component>& r) { return !r; });
  // The queue is in order of enabling; starts run in order of creation.
  std::sort(batch.begin(), batch.end(),
            [](const Ref<Component>& a, const Ref<Component>& b) { return a->creation_seq_ < b->creation_seq_; });
  for (auto& r : batch) {
    Component* c = r.get();  // resolved each time: an earlier start may have removed it
    if (!c || c->started_) continue;
    // Cleared before the checks below, because set_component_active won't queue a component whose
    // flag is still set.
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
  // An object made from code is live at once, so components added to it wake in adopt_component.
  // build_object sets this back to false until the whole tree is ready.
  go->awakened_ = true;
  // Remembering its own position lets an object be taken out of the list without a search.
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
  // The object owns the component from here on; components_ and raw are plain pointers that must
  // be cleared before it is freed.
  go.components_.push_back(std::move(c));
  raw->list_index_ = components_.size();
  components_.push_back(raw);
  // build_object passes false for run_awake, because the fields are not filled in yet;
  // activate_built does the waking later.
  if (run_awake && go.awakened_ && go.active_in_hierarchy()) {
    Scope scope(*this);
    set_component_active(*raw, raw->is_active_and_enabled());
    // A component that is switched off on an active object still wakes, but gets no on_enable.
    if (!raw->awakened_) awake_component(*raw);
  }
}

void World::awake_component(Component& c) {
  if (c.awakened_) return;
  // Set before the call, so an awake that leads back here does not run twice.
  c.awakened_ = true;
  c.awake();
}

// Brings a component to the wanted state and calls back only on a change. The order is awake,
// on_enable, then a queued start that run_pending_starts carries out. Flags are set ahead of the
// callbacks, so a nested call made from one of them does not repeat it.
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
    // Switching off and on again before the first start must not queue it twice, and a component
    // already started is not queued again.
    if (!c.started_ && !c.start_queued_) {
      c.start_queued_ = true;
      pending_start_.push_back(Ref<Component>(&c));
    }
  } else if (c.enabled_called_) {
    // Reached only if on_enable was called, which keeps the two callbacks paired.
    c.enabled_called_ = false;
    c.on_disable();
  }
}

void World::on_hierarchy_active_changed(GameObject& go) {
  // Deactivation ends the object's timed sequences but leaves its delayed calls in place; run_due
  // still makes those on an inactive object.
  if (!go.active_in_hierarchy_) scheduler_.stop_coroutines_of_object(go);
  // Components of an object still under construction wake when the construction ends.
  if (go.destroy_pending() || !go.awakened_) return;
  // The size is read again on each round because a callback may add components.
  for (size_t i = 0; i < go.components_.size(); ++i) {
    Component& c = *go.components_[i];
    // Components that have not woken have nothing to switch off; they wake when the object first
    // becomes active.
    if (!c.awakened_ && !go.active_in_hierarchy_) continue;
    set_component_active(c, c.is_active_and_enabled());
  }
}

void World::destroy(GameObject* o, float delay) {
  if (!o) return;
  if (delay > 0) {
    // The object is not marked as pending until the time comes. The handle lets it be destroyed
    // earlier by other means, in which case end_of_frame drops the entry.
    delayed_destroy_.push_back({clock_.time + delay, Ref<GameObject>(o)});
    return;
  }
  // Repeated requests in one frame queue the object once.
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
  // The root is kept rather than the object itself, because perform_scene_load decides what stays
  // by looking at root objects alone.
  Transform* root = o->transform_.root();
  keep_on_load_.push_back(Ref<GameObject>(&root->game_object()));
}

void World::end_of_frame() {
  // Handled ahead of the queue, so objects whose delay has run out are freed in this same frame.
  if (!delayed_destroy_.empty()) {
    std::vector<DelayedDestroy> keep;
    for (auto& d : delayed_destroy_) {
      if (!d.obj) continue;
      // The tolerance covers rounding in the summed clock: at 0.4999999999 an object due at 0.5
      // goes now, not a frame later.
      if (d.at <= clock_.time + 1e-9)
        destroy(d.obj.get());
      else
        keep.push_back(d);
    }
    delayed_destroy_.swap(keep);
  }
  // Repeats until the queue stays empty, since on_disable and on_destroy may ask for more
  // destruction.
  while (!destroy_queue_.empty()) {
    std::vector<Ref<Object>> batch;
    batch.swap(destroy_queue_);
    for (auto& r : batch) {
      Object* o = r.get();
      // Already freed earlier in the batch, for instance along with its parent.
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
    // The name is taken out before the load, so a load_scene called from the new scene's awake is
    // kept and served at the end of the next frame.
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
  // A component that never woke gets no on_destroy.
  if (c->awakened_) c->on_destroy();
  // Cancelled after the callbacks, so calls they scheduled go too.
  scheduler_.cancel_all(*c);
  scheduler_.stop_coroutines(*c);
  GameObject& go = *c->owner_;
  // The entry is set to null instead of erased, because a pass that walks the list by index must
  // not have its entries shift.
  if (c->list_index_ < components_.size() && components_[c->list_index_] == c) components_[c->list_index_] = nullptr;
  compact_needed_ = true;
  unregister_object(c);
  auto& own = go.components_;
  // Erasing the owning pointer frees the component, so c must not be used after this.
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
    // Children are pushed in reverse so they come off the stack in list order, parents first. A
    // with children B and C, where B holds D, gives A, B, D, C.
    for (auto it = g->transform_.children_.rbegin(); it != g->transform_.children_.rend(); ++it)
      stack.push_back(&(*it)->game_object());
  }
  // All callbacks run before anything is freed, so an on_destroy can still reach the other objects
  // of the subtree.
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
  // The parent survives, so its pointer to the removed child has to go before the memory does.
  if (Transform* p = root->transform_.parent_) {
    auto& sib = p->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), &root->transform_), sib.end());
    root->transform_.parent_ = nullptr;
  }
  // Backwards through the parents-first list, so children are freed before their parents.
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
    // Must precede the delete below, or slots_ would keep a pointer to freed memory.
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

// Storing under a path already in use replaces the entry; holders of the old shared pointer keep
// that asset alive.
void World::keep_asset(std::string_view path, std::shared_ptr<void> a) { assets_[std::string(path)] = std::move(a); }

// ---- [find] -------------------------------------------------------------------------------------

GameObject* World::find_with_tag(std::string_view tag) const {
  // The list is in creation order, so the oldest active match wins.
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
  // A bare name matches an object at any depth.
  if (slash == std::string_view::npos) {
    for (GameObject* o : objects_)
      if (o && o->active_in_hierarchy_ && o->name == name_or_path) return o;
    return nullptr;
  }
  std::string_view head = name_or_path.substr(0, slash);
  for (GameObject* o : objects_) {
    // With a path, the first part must name a root object. "Canvas/Panel/Title" looks for root
    // "Canvas" and then for "Panel/Title" below it; if that fails, other roots of the same name
    // are tried.
    if (!o || o->transform_.parent_ || o->name != head) continue;
    if (Transform* t = o->transform_.find(name_or_path.substr(slash + 1)))
      if (t->game_object().active_in_hierarchy_) return &t->game_object();
  }
  return nullptr;
}

GameObject* World::find_by_instance_id(uint64_t id) const {
  // The low 32 bits are the slot and the high 32 the generation: 0x0000000300000005 means slot 5,
  // generation 3. The id of a component gives null because of the cast.
  Object* o = resolve(uint32_t(id & 0xffffffffu), uint32_t(id >> 32));
  return dynamic_cast<GameObject*>(o);
}

std::vector<Component*> World::find_components(std::string_view type_name) const {
  std::vector<Component*> out;
  // Compares the exact type name and includes components that are inactive or disabled.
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

}  // namespace rb
