#include "game/render/render_refs.h"

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"

namespace rb {

uint32_t LayerMask::value(const World& w) const {
  uint32_t m = bits;
  for (const auto& n : names) {
    const int l = w.layer(n);
    if (l >= 0 && l < 32) m |= 1u << l;
  }
  return m;
}

render::Material* MaterialRef::get(World& w) {
  if (!material && !name.empty()) material = RenderService::of(w).material(name);
  return material.get();
}

const render::Mesh* MeshRef::get(World& w) {
  if (mesh || name.empty()) return mesh;
  return RenderService::of(w).builtin_mesh(name);
}

bool Codec<LayerMask>::read(LayerMask& v, const Json& j, LoadContext& c, std::string& err) {
  LayerMask out;
  if (j.is_array()) {
    for (size_t i = 0; i < j.size(); ++i) {
      if (!j[i].is_string()) return err = "item " + std::to_string(i) + ": expected a layer name", false;
      const std::string n = j[i].get<std::string>();
      if (c.world && c.world->layer(n) < 0) return err = "no layer named '" + n + "' in the project", false;
      out.names.push_back(n);
    }
  } else {
    int bits = 0;
    if (!Codec<int>::read(bits, j, c, err)) return err = "expected a list of layer names or an integer mask", false;
    out.bits = static_cast<uint32_t>(bits);
  }
  v = std::move(out);
  return true;
}

Json Codec<LayerMask>::write(const LayerMask& v) {
  if (v.names.empty()) return static_cast<int>(v.bits);
  Json a = Json::array();
  for (const auto& n : v.names) a.push_back(n);
  return a;
}

bool Codec<MaterialRef>::read(MaterialRef& v, const Json& j, LoadContext&, std::string& err) {
  if (j.is_null()) {
    v = {};
    return true;
  }
  if (!j.is_string()) return err = "expected the name of a material in content/shaders", false;
  v = {j.get<std::string>(), nullptr};
  return true;
}

bool Codec<MeshRef>::read(MeshRef& v, const Json& j, LoadContext&, std::string& err) {
  if (j.is_null()) {
    v = {};
    return true;
  }
  if (!j.is_string()) return err = "expected a built-in mesh name (cube, board, piece, quad)", false;
  v = {j.get<std::string>(), nullptr};
  return true;
}

}  // namespace rb
