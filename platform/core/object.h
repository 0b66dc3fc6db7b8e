// Base of everything a handle can point at (game objects and components), and the handle itself.
//
// A handle is a slot index plus a generation, resolved through the world that made it. Once the
// object is destroyed (at the end of the frame it was destroyed in) its slot's generation moves on
// and every handle to it tests empty, exactly like a handle that was never set.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace rb {

class World;

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  World& world() const { return *world_; }
  uint32_t slot() const { return slot_; }
  uint32_t generation() const { return gen_; }
  // True from the moment destruction was asked for until the object is gone at the frame's end.
  bool destroy_pending() const { return destroy_pending_; }
  // A number unique among the objects of one world, stable for the object's life (automation ids).
  uint64_t instance_id() const { return (uint64_t(gen_) << 32) | slot_; }

 private:
  friend class World;
  World* world_ = nullptr;
  uint32_t slot_ = 0;
  uint32_t gen_ = 0;
  bool destroy_pending_ = false;
};

// Looks a slot up in its world; defined in world.h.
Object* resolve_slot(const World* w, uint32_t slot, uint32_t gen);

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) {  // NOLINT: handles are made from live objects all the time
    if (p) {
      world_ = &p->world();
      slot_ = p->slot();
      gen_ = p->generation();
    }
  }
  template <class U, class = std::enable_if_t<std::is_base_of_v<T, U>>>
  Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}

  T* get() const {
    if (!world_) return nullptr;
    return static_cast<T*>(resolve_slot(world_, slot_, gen_));
  }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const Ref& o) const { return get() == o.get(); }
  bool operator==(const T* p) const { return get() == p; }
  void reset() { world_ = nullptr; slot_ = gen_ = 0; }

 private:
  const World* world_ = nullptr;
  uint32_t slot_ = 0;
  uint32_t gen_ = 0;
};

}  // namespace rb
