/*
 * Keeps a material's shader properties as a flat list of named, typed values. A write replaces an
 * existing name in place, so each name occurs once and keeps its first position. Reads search the
 * list and give a zero value, clear colour or null when the name is missing or its type doesn't
 * fit.
 */
#include "platform/render/material.h"

namespace rb::render {

void Material::set(const std::string& name, Value v) {
  for (auto& p : props_) {
    if (p.name == name) {
      p.value = std::move(v);
      return;
    }
  }
  props_.push_back({name, std::move(v)});
}

const Material::Property* Material::find(const std::string& name) const {
  for (const auto& p : props_)
    if (p.name == name) return &p;
  return nullptr;
}

float Material::get_float(const std::string& name) const {
  const auto* p = find(name);
  if (p == nullptr) return 0.0f;
  if (const auto* f = std::get_if<float>(&p->value)) return *f;
  return 0.0f;
}

glm::vec4 Material::get_vector(const std::string& name) const {
  const auto* p = find(name);
  if (p == nullptr) return {};
  if (const auto* v = std::get_if<glm::vec4>(&p->value)) return *v;
  if (const auto* c = std::get_if<Color>(&p->value)) return c->vec4();
  return {};
}

// Colours and vectors are interchangeable: setting (1, 0, 0, 1) as a vector reads back here as
// red.
Color Material::get_color(const std::string& name) const {
  const auto* p = find(name);
  if (p == nullptr) return colors::clear;
  if (const auto* c = std::get_if<Color>(&p->value)) return *c;
  if (const auto* v = std::get_if<glm::vec4>(&p->value)) return {v->x, v->y, v->z, v->w};
  return colors::clear;
}

std::shared_ptr<Texture> Material::get_texture(const std::string& name) const {
  const auto* p = find(name);
  if (p == nullptr) return nullptr;
  if (const auto* t = std::get_if<std::shared_ptr<Texture>>(&p->value)) return *t;
  return nullptr;
}

}  // namespace rb::render
