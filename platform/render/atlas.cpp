#include "platform/render/atlas.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/render/image.h"
#include "platform/render/renderer.h"

namespace rb::render {

std::string Atlas::build_dir() {
#ifdef RINGBOUND_ATLAS_DIR
  return RINGBOUND_ATLAS_DIR;
#else
  return "";
#endif
}

std::unique_ptr<Atlas> Atlas::load(Renderer& r, const std::string& dir, const std::string& name, std::string* error) {
  const std::string json_path = dir + "/" + name + ".json", png_path = dir + "/" + name + ".png";
  std::ifstream in(json_path);
  if (!in) {
    if (error) *error = "cannot open atlas index " + json_path + " (is the art built? it is made by the build)";
    return nullptr;
  }
  nlohmann::json j;
  try {
    in >> j;
  } catch (const std::exception& e) {
    if (error) *error = json_path + ": not valid JSON: " + e.what();
    return nullptr;
  }
  Image img;
  if (!load_png(png_path, img, error)) return nullptr;
  auto a = std::make_unique<Atlas>();
  a->texture_ = r.create_texture(img.width, img.height, img.rgba.data());
  const float iw = static_cast<float>(img.width), ih = static_cast<float>(img.height);
  auto fail = [&](const std::string& what) -> std::unique_ptr<Atlas> {
    if (error) *error = json_path + ": " + what;
    return nullptr;
  };
  auto numbers = [](const nlohmann::json& v, float* out, size_t n) {
    if (!v.is_array() || v.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (!v[i].is_number()) return false;
      out[i] = v[i].get<float>();
    }
    return true;
  };
  if (!j.is_object() || !j.contains("sprites") || !j["sprites"].is_object())
    return fail("expected {\"sprites\": {...}}");
  a->ppu_ = 32.0f;
  if (j.contains("pixels_per_unit")) {
    if (!j["pixels_per_unit"].is_number() || !(j["pixels_per_unit"].get<float>() > 0))
      return fail("pixels_per_unit: expected a positive number");
    a->ppu_ = j["pixels_per_unit"].get<float>();
  }
  for (const auto& [key, s] : j["sprites"].items()) {
    const std::string where = "sprites." + key;
    if (!s.is_object()) return fail(where + ": expected an object");
    SpriteFrame f;
    f.name = key;
    f.texture = a->texture_;
    float r[4];
    const char* names[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
      if (!s.contains(names[i]) || !s[names[i]].is_number()) return fail(where + "." + names[i] + ": expected a number");
      r[i] = s[names[i]].get<float>();
    }
    const float x = r[0], y = r[1], w = r[2], h = r[3];
    f.uv = {x / iw, y / ih, (x + w) / iw, (y + h) / ih};
    f.size = {w, h};
    float p[4];
    if (s.contains("pivot")) {
      if (!numbers(s["pivot"], p, 2)) return fail(where + ".pivot: expected [x, y]");
      f.pivot = {p[0], p[1]};
    }
    if (s.contains("border")) {
      if (!numbers(s["border"], p, 4)) return fail(where + ".border: expected [left, bottom, right, top]");
      f.border = {p[0], p[1], p[2], p[3]};
    }
    a->frames_[key] = std::move(f);
  }
  if (auto it = a->frames_.find("white"); it != a->frames_.end()) {
    a->white_ = &it->second;
  } else {
    a->fallback_.texture = r.white_texture();
    a->fallback_.name = "white";
  }
  return a;
}

const SpriteFrame* Atlas::find(const std::string& name) const {
  auto it = frames_.find(name);
  return it == frames_.end() ? nullptr : &it->second;
}

const SpriteFrame& Atlas::get(const std::string& name) const {
  const SpriteFrame* f = find(name);
  return f ? *f : (white_ ? *white_ : fallback_);
}

std::vector<std::string> Atlas::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : frames_) out.push_back(k);
  return out;
}

}  // namespace rb::render
