#include "platform/core/game_object.h"

#include <algorithm>
#include <cstring>

#include "platform/core/component.h"
#include "platform/core/reflect.h"
#include "platform/core/world.h"

namespace rb {

// ---- Transform ------------------------------------------------------------------------------------

void Transform::refresh() const {
  Cache& c = cache_;
  if (parent_) parent_->refresh();
  const uint64_t parent_stamp = parent_ ? parent_->cache_.stamp : 0;
  if (c.valid && c.parent == parent_ && c.parent_stamp == parent_stamp &&
      std::memcmp(&c.position, &local_position, sizeof(Vec3)) == 0 &&
      std::memcmp(&c.rotation, &local_rotation, sizeof(Quat)) == 0 &&
      std::memcmp(&c.scale, &local_scale, sizeof(Vec3)) == 0)
    return;
  c.position = local_position;
  c.rotation = local_rotation;
  c.scale = local_scale;
  c.parent = parent_;
  c.parent_stamp = parent_stamp;
  ++c.stamp;
  c.valid = true;
  c.has_matrix = c.has_position = c.has_rotation = c.has_scale = false;
}

Vec3 Transform::position() const {
  if (!parent_) return local_position;
  refresh();
  if (!cache_.has_position) {
    cache_.world_position = parent_->transform_point(local_position);
    cache_.has_position = true;
  }
  return cache_.world_position;
}

void Transform::set_position(Vec3 p) {
  local_position = parent_ ? parent_->inverse_transform_point(p) : p;
}

Quat Transform::rotation() const {
  if (!parent_) return local_rotation;
  refresh();
  if (!cache_.has_rotation) {
    cache_.world_rotation = parent_->rotation() * local_rotation;
    cache_.has_rotation = true;
  }
  return cache_.world_rotation;
}

void Transform::set_rotation(Quat q) {
  local_rotation = parent_ ? glm::inverse(parent_->rotation()) * q : q;
}

Vec3 Transform::lossy_scale() const {
  if (!parent_) return local_scale;
  refresh();
  if (!cache_.has_scale) {
    cache_.world_scale = parent_->lossy_scale() * local_scale;
    cache_.has_scale = true;
  }
  return cache_.world_scale;
}

Vec3 Transform::transform_point(Vec3 local) const {
  // Scale first, then rotate, then move: local (1, 0, 0) with scale 2, a 90 degree turn about z
  // and position (5, 0, 0) gives (5, 2, 0) in the parent's space.
  Vec3 p = local_position + local_rotation * (local_scale * local);
  return parent_ ? parent_->transform_point(p) : p;
}

Vec3 Transform::inverse_transform_point(Vec3 world) const {
  Vec3 p = parent_ ? parent_->inverse_transform_point(world) : world;
  p = glm::inverse(local_rotation) * (p - local_position);
  // An axis scaled to zero has no inverse; 0 is returned there in place of an infinity or NaN.
  return Vec3(local_scale.x != 0 ? p.x / local_scale.x : 0, local_scale.y != 0 ? p.y / local_scale.y : 0,
              local_scale.z != 0 ? p.z / local_scale.z : 0);
}

Mat4 Transform::local_to_world() const {
  refresh();
  if (!cache_.has_matrix) {
    Mat4 m = glm::translate(Mat4(1.0f), local_position) * glm::mat4_cast(local_rotation) *
             glm::scale(Mat4(1.0f), local_scale);
    cache_.matrix = parent_ ? parent_->local_to_world() * m : m;
    cache_.has_matrix = true;
  }
  return cache_.matrix;
}

void Transform::set_parent(Transform* p, bool world_position_stays) {
  if (p == parent_) return;
  if (p && (p == this || p->is_child_of(this))) {
    owner_->world().log().error("set_parent: cannot attach '" + owner_->name + "' below itself");
    return;
  }
  Vec3 wp = position();
  Quat wr = rotation();
  Vec3 ws = lossy_scale();
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  parent_ = p;
  forget();
  if (p) p->children_.push_back(this);
  if (world_position_stays) {
    set_position(wp);
    set_rotation(wr);
    Vec3 ps = p ? p->lossy_scale() : Vec3(1);
    local_scale = Vec3(ps.x ? ws.x / ps.x : ws.x, ps.y ? ws.y / ps.y : ws.y, ps.z ? ws.z / ps.z : ws.z);
  }
  owner_->update_active_in_hierarchy(p ? p->owner_->active_in_hierarchy() : true);
}

int Transform::sibling_index() const {
  if (!parent_) {
    auto roots = owner_->world().root_objects();
    for (size_t i = 0; i < roots.size(); ++i)
      if (roots[i] == owner_) return int(i);
    return 0;
  }
  auto& sib = parent_->children_;
  return int(std::find(sib.begin(), sib.end(), this) - sib.begin());
}

void Transform::set_sibling_index(int i) {
  if (!parent_) return;  // root order is creation order
  auto& sib = parent_->children_;
  sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  // Clamped after the removal, so size() is the slot past the last remaining sibling: with 4
  // children, the huge index from set_as_last_sibling becomes 3.
  i = std::clamp(i, 0, int(sib.size()));
  sib.insert(sib.begin() + i, this);
}

Transform* Transform::find(std::string_view path) const {
  const Transform* t = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    // Without a slash, npos makes this the whole rest. The first child with the name is taken,
    // with no return to a later namesake if the path fails below it; an empty path gives this
    // transform.
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const Transform* next = nullptr;
    for (Transform* c : t->children_)
      if (c->owner_->name == part) {
        next = c;
        break;
      }
    if (!next) return nullptr;
    t = next;
  }
  return const_cast<Transform*>(t);
}

Transform* Transform::root() {
  Transform* t = this;
  while (t->parent_) t = t->parent_;
  return t;
}

bool Transform::is_child_of(const Transform* other) const {
  for (const Transform* t = this; t; t = t->parent_)
    if (t == other) return true;
  return false;
}

// ---- GameObject -----------------------------------------------------------------------------------

GameObject::GameObject() : transform_(*this) {}
GameObject::~GameObject() = default;

void GameObject::set_layer(int layer) {
  if (layer < 0 || layer > 31) {
    world().log().error("set_layer: layer " + std::to_string(layer) + " out of 0..31 on '" + name + "'");
    return;
  }
  layer_ = layer;
}

void GameObject::set_active(bool on) {
  if (active_self_ == on) return;
  active_self_ = on;
  Transform* p = transform_.parent();
  update_active_in_hierarchy(p ? p->game_object().active_in_hierarchy() : true);
}

void GameObject::update_active_in_hierarchy(bool parent_active) {
  bool now = parent_active && active_self_;
  // Children depend on their parent only through this result, so an unchanged one ends the walk
  // here.
  if (now == active_in_hierarchy_) return;
  active_in_hierarchy_ = now;
  world().on_hierarchy_active_changed(*this);
  // Loops over a copy, so a callback that re-parents a child cannot invalidate the iteration.
  for (Transform* c : std::vector<Transform*>(transform_.children()))
    c->game_object().update_active_in_hierarchy(now);
}

Component* GameObject::add_component(const TypeInfo& type) {
  if (!type.create) {
    world().log().error("add_component: '" + type.name + "' is not a component class");
    return nullptr;
  }
  std::unique_ptr<Component> c(type.create());
  // Set before adoption, because awake runs inside it and may ask for type(). The raw pointer is
  // likewise taken before the move empties c.
  c->type_ = &type;
  Component* raw = c.get();
  world().adopt_component(*this, std::move(c), true);
  return raw;
}

Component* GameObject::get_component(std::string_view type_name) const {
  for (auto& c : components_)
    if (c->type().name == type_name) return c.get();
  return nullptr;
}

std::string GameObject::path() const {
  std::string p = name;
  for (Transform* t = transform_.parent(); t; t = t->parent()) p = t->game_object().name + "/" + p;
  return p;
}

}  // namespace rb
