// Scene-settable references to render assets, for the rendering components' fields:
//
//   LayerMask    "outlineLayer": ["PlayerMe", "HeroMe"]  (or the bits as an integer)
//   MaterialRef  "blurMaterial": "blur"                  (content/shaders/blur.json)
//   MeshRef      "mesh": "quad"                          (a built-in mesh of the renderer)
//
// Names are resolved against the world on first use, so a scene file stays plain text and a
// test can hand in a material or mesh of its own instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/reflect.h"
#include "platform/render/material.h"
#include "platform/render/mesh.h"

namespace rb {

class World;

struct LayerMask {
  uint32_t bits = 0;               // bit n: layer n
  std::vector<std::string> names;  // layers by name, added to `bits` (unknown names add nothing)
  uint32_t value(const World& w) const;
};

struct MaterialRef {
  std::string name;  // a material file under content/shaders; empty: none
  std::shared_ptr<render::Material> material;
  // The material, loading it by name the first time; null when unset or broken (the loader logs why).
  render::Material* get(World& w);
};

struct MeshRef {
  std::string name;  // a built-in mesh: cube, board, piece, quad
  const render::Mesh* mesh = nullptr;  // set by code instead of a name; the caller keeps it alive
  // Built-in meshes belong to the render service (looked up each time: a new renderer remakes them).
  const render::Mesh* get(World& w);
};

template <>
struct Codec<LayerMask> {
  static const char* name() { return "layer mask (bits, or a list of layer names)"; }
  static bool read(LayerMask& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const LayerMask& v);
};
template <>
struct Codec<MaterialRef> {
  static const char* name() { return "material name"; }
  static bool read(MaterialRef& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const MaterialRef& v) { return v.name.empty() ? Json(nullptr) : Json(v.name); }
};
template <>
struct Codec<MeshRef> {
  static const char* name() { return "mesh name"; }
  static bool read(MeshRef& v, const Json& j, LoadContext& c, std::string& err);
  static Json write(const MeshRef& v) { return v.name.empty() ? Json(nullptr) : Json(v.name); }
};

}  // namespace rb
