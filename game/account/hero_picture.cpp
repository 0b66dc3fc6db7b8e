/*
 * Looks up a picture name in template JSON: hero_picture picks the first child and sprite_of scans
 * its components, with one more lookup if that child names another template.
 */
#include "game/account/hero_picture.h"

namespace rb {

namespace {

// The first component holding a string "sprite" wins, even when that string is empty.
std::string sprite_of(const Json& object) {
  if (!object.is_object() || !object.contains("components") || !object["components"].is_array()) return "";
  for (const Json& c : object["components"])
    if (c.is_object() && c.contains("sprite") && c["sprite"].is_string()) return c["sprite"].get<std::string>();
  return "";
}

}  // namespace

std::string hero_picture(const herogame_data& kind) {
  const Template* t = kind.objHero.get();
  // The array must be known non-empty before element 0 is read through the const JSON.
  if (!t || !t->root.contains("children") || !t->root["children"].is_array() || t->root["children"].empty())
    return "";
  const Json& first = t->root["children"][0];
  std::string s = sprite_of(first);
  // A placed template as the first child: its root carries the picture.
  if (s.empty() && first.contains("template") && first["template"].is_string())
    if (auto sub = world().content().load_template(first["template"].get<std::string>())) s = sprite_of(sub.value->root);
  return s;
}

}  // namespace rb
