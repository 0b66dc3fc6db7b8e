// One World is one device: its scene and objects, clock, random source, saved settings store,
// input, services (network client, physics, renderer, ...) and the scene's singletons.
//
// A process may hold many worlds (a whole room of devices in one test). Game code reaches "its"
// world through World::current(), which the frame sets while it runs that world's callbacks.
//
// One frame (World::step):
//   advance the clock → network dispatch → pending starts → updates → due delayed calls and
//   coroutine steps → physics step and trigger-enter callbacks → late updates → render and GUI
//   draw → end-of-frame destruction → a requested scene load.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/content.h"
#include "platform/core/coroutine.h"
#include "platform/core/game_object.h"
#include "platform/core/log.h"
#include "platform/core/random.h"
#include "platform/core/reflect.h"
#include "platform/core/scheduler.h"
#include "platform/core/settings_store.h"
#include "platform/core/input.h"

namespace rb {

// Something a world owns besides its objects: the network client, physics, the renderer...
// Phase hooks let a service take part in the frame.
class Service {
 public:
  virtual ~Service() = default;
  virtual void net_dispatch() {}
  virtual void physics_step(float /*dt*/) {}
  virtual void render() {}
  virtual void frame_end() {}
  // Scene lifecycle: before the old scene's objects go, and after the new scene first started.
  virtual void scene_unloading() {}
  virtual void scene_started() {}
  virtual void application_pause(bool /*paused*/) {}
};

struct Clock {
  double time = 0;        // engine seconds since the world began
  float delta_time = 0;   // seconds of the current frame
  uint64_t frame = 0;     // frames stepped
};

struct WorldOptions {
  std::shared_ptr<Content> content;          // default: Content::default_content()
  std::shared_ptr<SettingsStore> store;      // default: in memory
  uint64_t seed = 1;
  std::string name;                          // device name, for logs in multi-world runs
};

class World {
 public:
  explicit World(WorldOptions opts = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  static World* current();
  // Sets the current world for a scope (tests driving several devices).
  struct Scope {
    explicit Scope(World& w);
    ~Scope();
    World* prev;
  };

  // ---- frame -------------------------------------------------------------------------------------
  void step(float dt);
  void run(float seconds, float dt);  // steps of dt until `seconds` have passed
  const Clock& clock() const { return clock_; }
  double time() const { return clock_.time; }
  float delta_time() const { return clock_.delta_time; }
  bool in_frame() const { return in_frame_; }
  // Runs the immediate-mode GUI drawing (on_gui) once more, outside a frame: a screenshot taken
  // between frames redraws the scene and then this, so it shows what the frame showed.
  void redraw_gui();

  // Tells every active component that the app was paused or resumed (the backend's events).
  void send_application_pause(bool paused);
  bool application_paused() const { return app_paused_; }

  // ---- objects -----------------------------------------------------------------------------------
  GameObject* create_object(std::string name, Transform* parent = nullptr);
  // Copies a template into the scene at a world placement. nullptr (and one error line) on failure.
  GameObject* instantiate(const Template& t, Vec3 position, Quat rotation, Transform* parent = nullptr);
  // The same, with `configure` run on the built object before anything of it wakes (networked
  // copies get their identity this way, so awake already sees it).
  GameObject* instantiate(const Template& t, Vec3 position, Quat rotation, Transform* parent,
                          const std::function<void(GameObject&)>& configure);
  GameObject* instantiate(const Template& t, Transform* parent = nullptr);
  GameObject* instantiate(std::string_view resource_path, Vec3 position, Quat rotation,
                          Transform* parent = nullptr);
  std::shared_ptr<const Template> load(std::string_view resource_path);  // logs a missing one

  // Destroyed at the end of this frame (or once `delay` seconds have passed).
  void destroy(GameObject* o, float delay = 0);
  void destroy(Component* c);
  // Kept across engine scene loads.
  void dont_destroy_on_load(GameObject* o);

  GameObject* find_with_tag(std::string_view tag) const;
  std::vector<GameObject*> find_all_with_tag(std::string_view tag) const;  // active, creation order
  GameObject* find(std::string_view name_or_path) const;                  // active objects only
  GameObject* find_by_instance_id(uint64_t id) const;
  template <class T>
  T* find_object_of_type() const {
    for (GameObject* o : objects_)  // a slot freed this frame is empty until the frame ends
      if (o && o->active_in_hierarchy() && !o->destroy_pending())
        if (auto* c = o->get_component<T>()) return c;
    return nullptr;
  }
  std::vector<Component*> find_components(std::string_view type_name) const;
  const std::vector<GameObject*>& objects() const { return objects_; }  // creation order, incl. inactive
  std::vector<GameObject*> root_objects() const;

  // ---- scenes ------------------------------------------------------------------------------------
  // Loads at the end of this frame (at once when no frame runs). A scene that fails to load leaves
  // the current one as it is and logs why; the return is false when the scene is unknown right away.
  bool load_scene(std::string_view name);
  const std::string& scene_name() const { return scene_name_; }
  // A scene loaded since the last frame: its objects have not had their first frame yet.
  bool scene_first_frame_pending() const { return scene_started_pending_; }
  // While one of these lives, scene loads wait for its end (as they wait for a frame's end):
  // code that calls into components from outside a frame (a click from the automation, say)
  // must not have the scene, and the very component it is calling, replaced under it.
  struct DeferLoads {
    explicit DeferLoads(World& w) : w(w) { ++w.defer_loads_; }
    ~DeferLoads();
    World& w;
  };
  bool scene_load_pending() const { return !pending_scene_.empty(); }

  // ---- device state ------------------------------------------------------------------------------
  Log& log() { return log_; }
  Random& random() { return random_; }
  SettingsStore& store() { return *store_; }
  void set_store(std::shared_ptr<SettingsStore> s) { store_ = std::move(s); }
  Input& input() { return input_; }
  Content& content() { return *content_; }
  const ProjectSettings& project() const { return content_->project(); }
  Scheduler& scheduler() { return scheduler_; }
  const std::string& name() const { return name_; }
  int layer(std::string_view name) const { return content_->project().layer(name); }

  // Scene singletons: the `In` of a class, empty once its component is gone.
  template <class T>
  T* singleton() const {
    auto it = singletons_.find(std::type_index(typeid(T)));
    return it == singletons_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  void set_singleton(T* c) {
    singletons_[std::type_index(typeid(T))] = Ref<Component>(c);
  }

  // Services by type. Owned by the world; their frame hooks run in insertion order. One added
  // while a frame runs (a template whose awake needs physics, instantiated from the network
  // dispatch) is found at once but takes part in frames from the next one: the frame is walking
  // the list of services, and a service whose hooks began halfway through a frame would see half
  // a frame.
  template <class T>
  T* service() const {
    auto it = service_index_.find(std::type_index(typeid(T)));
    return it == service_index_.end() ? nullptr : static_cast<T*>(it->second);
  }
  template <class T>
  T& add_service(std::unique_ptr<T> s) {
    T& r = *s;
    service_index_[std::type_index(typeid(T))] = s.get();
    if (in_frame_ || walking_services_ > 0) services_added_.push_back(std::move(s));
    else services_.push_back(std::move(s));
    return r;
  }
  // Plain data assets ("GameSetting") kept until unload_unused_assets.
  std::shared_ptr<void> asset(std::string_view path) const;
  void keep_asset(std::string_view path, std::shared_ptr<void> a);
  void unload_unused_assets() { assets_.clear(); }

  // Fills `self`'s declared fields from a JSON object; the error names file, object and field.
  bool fill_fields(const TypeInfo& t, void* self, const Json& fields, LoadContext& ctx, std::string& err);

  // Slot table behind handles.
  Object* resolve(uint32_t slot, uint32_t gen) const {
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    return s.gen == gen ? s.obj : nullptr;
  }

 private:
  friend class GameObject;
  friend class Component;
  friend class Transform;
  friend class Scheduler;
  struct Slot {
    Object* obj = nullptr;
    uint32_t gen = 1;
  };

  static constexpr int kMaxBuildDepth = 64;  // children and placed templates, counted together
  int build_depth_ = 0;
  void register_object(Object* o);
  void unregister_object(Object* o);
  void adopt_component(GameObject& go, std::unique_ptr<Component> c, bool run_awake);
  void awake_component(Component& c);
  void set_component_active(Component& c, bool active);
  void on_hierarchy_active_changed(GameObject& go);
  void run_pending_starts();
  void run_updates(void (Component::*fn)(), bool Component::*skip);
  void end_of_frame();
  void destroy_now(GameObject* o);
  void destroy_component_now(Component* c);
  bool perform_scene_load(const std::string& name);
  GameObject* build_object(const Json& j, Transform* parent, LoadContext& ctx, std::vector<GameObject*>& made,
                           std::string& err, const std::string& parent_path);
  void activate_built(const std::vector<GameObject*>& made);
  void discard_built(const std::vector<GameObject*>& made);
  void release(GameObject* g);
  void compact_lists();
  // Runs `hook` on every service that took part when the walk began; services added meanwhile
  // wait in services_added_ (see add_service).
  template <class F>
  void each_service(F&& hook) {
    ++walking_services_;
    const size_t n = services_.size();
    for (size_t i = 0; i < n; ++i) hook(*services_[i]);
    --walking_services_;
  }
  void admit_added_services();

  std::string name_;
  std::shared_ptr<Content> content_;
  std::shared_ptr<SettingsStore> store_;
  Log log_;
  Random random_;
  Input input_;
  Clock clock_;
  Scheduler scheduler_;

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_slots_;
  std::vector<GameObject*> objects_;     // creation order
  std::vector<Component*> components_;   // creation order
  std::vector<Ref<Component>> pending_start_;
  std::vector<Ref<Object>> destroy_queue_;
  struct DelayedDestroy {
    double at;
    Ref<GameObject> obj;
  };
  std::vector<DelayedDestroy> delayed_destroy_;
  std::vector<Ref<GameObject>> keep_on_load_;
  uint64_t next_seq_ = 1;
  bool in_frame_ = false;
  bool app_paused_ = false;
  int defer_loads_ = 0;
  bool compact_needed_ = false;

  std::string scene_name_;
  std::string pending_scene_;
  bool scene_started_pending_ = false;

  std::unordered_map<std::type_index, Ref<Component>> singletons_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<std::unique_ptr<Service>> services_added_;  // during a frame: they join at the next
  int walking_services_ = 0;
  int walking_components_ = 0;  // run_updates under way: the lists keep their order until it ends
  std::unordered_map<std::type_index, Service*> service_index_;
  std::map<std::string, std::shared_ptr<void>, std::less<>> assets_;
};

inline Object* resolve_slot(const World* w, uint32_t slot, uint32_t gen) { return w->resolve(slot, gen); }

// Convenience for game code: the current world's pieces. Inside a component, the member
// world() is the component's own world; in a static function write rb::world() or use
// current_singleton<T>() for an `In` accessor.
inline World& world() { return *World::current(); }
template <class T>
T* current_singleton() {
  World* w = World::current();
  return w ? w->singleton<T>() : nullptr;
}

}  // namespace rb
