/*
 * Loads a sprite sheet and its JSON index into named frames with ready texture coordinates. load
 * reads the index, then the image, uploads one texture that the frames share, and returns null
 * when a file or a sprite entry cannot be read. After that the atlas is only looked up: find may
 * answer null, while get has a frame to give for any name.
 */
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
  // load_png receives error itself, so no message is added here.
  if (!load_png(png_path, img, error)) return nullptr;
  auto a = std::make_unique<Atlas>();
  a->texture_ = r.create_texture(img.width, img.height, img.rgba.data());
  a->ppu_ = j.value("pixels_per_unit", 32.0f);
  const float iw = static_cast<float>(img.width), ih = static_cast<float>(img.height);
  try {
    // at() throws on a missing field, so one bad entry makes the whole load return null.
    for (const auto& [key, s] : j.at("sprites").items()) {
      SpriteFrame f;
      f.name = key;
      f.texture = a->texture_;
      const float x = s.at("x"), y = s.at("y"), w = s.at("w"), h = s.at("h");
      // Pixels become fractions of the sheet: x 32, y 16, w 64, h 32 on a 256 by 128 image gives
      // {0.125, 0.125, 0.375, 0.375}.
      f.uv = {x / iw, y / ih, (x + w) / iw, (y + h) / ih};
      f.size = {w, h};
      if (s.contains("pivot")) f.pivot = {s["pivot"][0].get<float>(), s["pivot"][1].get<float>()};
      if (s.contains("border"))
        f.border = {s["border"][0].get<float>(), s["border"][1].get<float>(), s["border"][2].get<float>(),
                    s["border"][3].get<float>()};
      a->frames_[key] = std::move(f);
    }
  } catch (const std::exception& e) {
    if (error) *error = json_path + ": bad sprite entry: " + e.what();
    return nullptr;
  }
  if (auto it = a->frames_.find("white"); it != a->frames_.end()) {
    // Points into frames_; a std::map does not move its nodes, and nothing is added after load.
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
