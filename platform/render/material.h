// Shader programs and materials. A material is one or more passes (each a shader program) plus
// named properties -- colours, floats, vectors and textures -- that are handed to whichever pass
// draws. Property names follow the usual "_Name" habit of game shaders ("_Color", "_MainTex").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/texture.h"
#include "platform/render/types.h"

namespace rb::render {

// A compiled program. The renderer that made it owns the device object.
class Shader {
 public:
  virtual ~Shader() = default;
  const std::string& name() const { return name_; }

 protected:
  explicit Shader(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

class Material {
 public:
  using Value = std::variant<float, glm::vec4, Color, std::shared_ptr<Texture>>;
  struct Property {
    std::string name;
    Value value;
  };

  Material() : id_(next_id()) {}
  explicit Material(std::shared_ptr<Shader> pass0) : Material() { passes_.push_back(std::move(pass0)); }
  // A copy is a new material (its own id): it batches apart from the original.
  Material(const Material& o) : blend(o.blend), id_(next_id()), passes_(o.passes_), props_(o.props_) {}
  Material& operator=(const Material& o) {
    if (this != &o) {
      blend = o.blend;
      id_ = next_id();
      passes_ = o.passes_;
      props_ = o.props_;
    }
    return *this;
  }

  // Off for things that cover what is behind them (the arena floor): the GPU then writes instead
  // of blending, which is most of a software renderer's cost for full-screen layers.
  bool blend = true;

  void add_pass(std::shared_ptr<Shader> s) { passes_.push_back(std::move(s)); }
  int pass_count() const { return static_cast<int>(passes_.size()); }
  const Shader* pass(int i) const {
    return i >= 0 && i < pass_count() ? passes_[static_cast<size_t>(i)].get() : nullptr;
  }

  void set_float(const std::string& name, float v) { set(name, v); }
  void set_vector(const std::string& name, glm::vec4 v) { set(name, v); }
  void set_color(const std::string& name, Color c) { set(name, c); }
  void set_texture(const std::string& name, std::shared_ptr<Texture> t) { set(name, std::move(t)); }

  // Missing names read as the neutral value (0, zero vector, transparent, no texture).
  float get_float(const std::string& name) const;
  glm::vec4 get_vector(const std::string& name) const;
  Color get_color(const std::string& name) const;
  std::shared_ptr<Texture> get_texture(const std::string& name) const;
  bool has(const std::string& name) const { return find(name) != nullptr; }

  const std::vector<Property>& properties() const { return props_; }
  // Unique per material; the batcher groups by it.
  uint32_t id() const { return id_; }

 private:
  void set(const std::string& name, Value v);
  const Property* find(const std::string& name) const;
  static uint32_t next_id() {
    static std::atomic<uint32_t> n{1};
    return n++;
  }

  uint32_t id_;
  std::vector<std::shared_ptr<Shader>> passes_;
  // A handful of properties per material: a flat list beats a map here.
  std::vector<Property> props_;
};

}  // namespace rb::render
