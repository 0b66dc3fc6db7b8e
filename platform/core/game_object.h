// Game objects and their transforms.
//
// The transform's child list is ordered and the order means something to the game (a hero's place
// in the list is its ring slot, a button's place is its position in the bar). Destroyed objects stay
// in their parent's list until the end of the frame, as game code expects.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/object.h"

namespace rb {

class Component;
class GameObject;
struct TypeInfo;

// An address that stands for a C++ type, for the is-a cache.
template <class T>
const void* type_key() {
  static const char k = 0;
  return &k;
}

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(&owner) {}

  GameObject& game_object() const { return *owner_; }

  Vec3 local_position{0, 0, 0};
  Quat local_rotation{1, 0, 0, 0};
  Vec3 local_scale{1, 1, 1};

  // World placement, computed through the parents.
  Vec3 position() const;
  void set_position(Vec3 p);
  Quat rotation() const;
  void set_rotation(Quat q);
  Vec3 euler_angles() const { return euler_deg_from_quat(rotation()); }
  void set_euler_angles(Vec3 e) { set_rotation(quat_from_euler_deg(e)); }
  Vec3 local_euler_angles() const { return euler_deg_from_quat(local_rotation); }
  void set_local_euler_angles(Vec3 e) { local_rotation = quat_from_euler_deg(e); }
  Vec3 lossy_scale() const;

  Vec3 right() const { return rotation() * Vec3(1, 0, 0); }
  Vec3 up() const { return rotation() * Vec3(0, 1, 0); }
  Vec3 forward() const { return rotation() * Vec3(0, 0, 1); }

  Vec3 transform_point(Vec3 local) const;
  Vec3 inverse_transform_point(Vec3 world) const;
  Mat4 local_to_world() const;

  void translate(Vec3 d) { set_position(position() + d); }

  Transform* parent() const { return parent_; }
  // Attach under `p` (nullptr: the scene root). world_position_stays keeps the world placement,
  // otherwise the local values are kept as they are.
  void set_parent(Transform* p, bool world_position_stays = true);

  int child_count() const { return int(children_.size()); }
  Transform* child(int i) const { return (i >= 0 && i < child_count()) ? children_[size_t(i)] : nullptr; }
  const std::vector<Transform*>& children() const { return children_; }
  int sibling_index() const;
  void set_sibling_index(int i);
  void set_as_last_sibling() { set_sibling_index(1 << 30); }
  void set_as_first_sibling() { set_sibling_index(0); }
  // Child by name, or by path "a/b/c" below this transform.
  Transform* find(std::string_view path) const;
  Transform* root();
  bool is_child_of(const Transform* other) const;

  // A number that changes whenever this transform's world placement may have changed (its
  // own local values, its parent, or anything above). Never 0: systems keep 0 for "not seen".
  uint64_t world_stamp() const {
    refresh();
    return cache_.stamp;
  }

 private:
  friend class GameObject;
  friend class World;
  // The world placement is worked out once and kept until something it depends on changes.
  // The local fields are public and game code writes them directly, so there is no setter to
  // raise a flag: a change is found by comparing the locals (bit for bit) and the parent's stamp
  // with what the kept values were made from. A kept value is the very one a fresh computation
  // would give, made by the same arithmetic from the same inputs.
  struct Cache {
    Vec3 position{0, 0, 0};
    Quat rotation{1, 0, 0, 0};
    Vec3 scale{1, 1, 1};
    const Transform* parent = nullptr;
    uint64_t parent_stamp = 0;
    uint64_t stamp = 0;
    bool valid = false;
    bool has_matrix = false, has_position = false, has_rotation = false, has_scale = false;
    Mat4 matrix{1.0f};
    Vec3 world_position{0, 0, 0};
    Quat world_rotation{1, 0, 0, 0};
    Vec3 world_scale{1, 1, 1};
  };
  void refresh() const;  // checks the kept values against the locals and the parents
  void forget() const { cache_.valid = false; }

  GameObject* owner_;
  Transform* parent_ = nullptr;
  std::vector<Transform*> children_;
  mutable Cache cache_;
};

class GameObject : public Object {
 public:
  GameObject();
  ~GameObject() override;

  std::string name;
  std::string tag = "Untagged";

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  int layer() const { return layer_; }
  void set_layer(int layer);

  bool active_self() const { return active_self_; }
  bool active_in_hierarchy() const { return active_in_hierarchy_; }
  void set_active(bool on);
  bool compare_tag(std::string_view t) const { return tag == t; }

  // Adds a component of a registered class; awake (and enable) run before this returns.
  template <class T>
  T* add_component() {
    return static_cast<T*>(add_component(type_of<T>()));
  }
  Component* add_component(const TypeInfo& type);

  template <class T>
  T* get_component() const {
    for (auto& c : components_)
      if (is_a<T>(*c)) return static_cast<T*>(c.get());
    return nullptr;
  }
  // Whether a component is a T. The answer is the same for every instance of one class, so it is
  // worked out once per (class, T) and kept in the class's TypeInfo: a frame asks this thousands
  // of times and dynamic_cast is a string compare away from cheap.
  template <class T>
  static bool is_a(const Component& c);
  Component* get_component(std::string_view type_name) const;
  template <class T>
  T* get_component_in_children(bool include_inactive = false) const;
  template <class T>
  void get_components_in_children(std::vector<T*>& out, bool include_inactive = false) const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Sequence number of creation within the world (find by tag keeps creation order).
  uint64_t creation_seq() const { return creation_seq_; }
  // Path from the scene root, "Canvas/Panel/Button".
  std::string path() const;

  template <class T>
  static const TypeInfo& type_of();

 private:
  friend class World;
  friend class Transform;
  void update_active_in_hierarchy(bool parent_active);

  Transform transform_;
  std::vector<std::unique_ptr<Component>> components_;
  int layer_ = 0;
  bool active_self_ = true;
  bool active_in_hierarchy_ = true;
  bool awakened_ = false;
  uint64_t creation_seq_ = 0;
  size_t list_index_ = 0;  // place in the world's object list
};

}  // namespace rb
