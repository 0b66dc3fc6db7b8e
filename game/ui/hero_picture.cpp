/*
 * Finds a sprite name by walking a template's JSON or by asking a live object for its renderer.
 * For a template, the object with Hero_Control is found first and its first child is then read; a
 * missing link on that path leads to the default name.
 */
#include "game/ui/hero_picture.h"

#include "platform/render/system/render_components.h"

namespace rb {

namespace {

const Json* component_of(const Json& obj, std::string_view type) {
  if (!obj.is_object() || !obj.contains("components") || !obj["components"].is_array()) return nullptr;
  for (const Json& c : obj["components"])
    if (c.is_object() && c.value("type", "") == type) return &c;
  return nullptr;
}

// Tests the object before its children, so an outer match wins over a nested one. The pointer
// refers into the given JSON and must not outlive it.
const Json* object_with(const Json& obj, std::string_view type) {
  if (component_of(obj, type)) return &obj;
  if (obj.is_object() && obj.contains("children") && obj["children"].is_array())
    for (const Json& ch : obj["children"])
      if (const Json* found = object_with(ch, type)) return found;
  return nullptr;
}

}  // namespace

std::string kind_picture(const Template& t) {
  if (const Json* holder = object_with(t.root, "Hero_Control"))
    if (holder->contains("children") && (*holder)["children"].is_array() && !(*holder)["children"].empty())
      if (const Json* sr = component_of((*holder)["children"][0], "SpriteRenderer"))
        if (sr->contains("sprite") && (*sr)["sprite"].is_string()) return (*sr)["sprite"].get<std::string>();
  return "hero/" + t.name();
}

std::string hero_picture(const GameObject& hero) {
  if (auto* sr = hero.get_component_in_children<SpriteRenderer>(true)) return sr->sprite;
  return "";
}

}  // namespace rb
