// The game's sprite atlas: one PNG with every picture of the game's art plus a JSON index, both
// produced at build time by the art compiler (platform/render/tools/art_compiler.cpp) from the
// vector sources in content/art/.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/sprite.h"

namespace rb::render {

class Renderer;

class Atlas {
 public:
  // Reads `<dir>/<name>.json` and `<dir>/<name>.png`. Null with `error` naming the file on failure.
  static std::unique_ptr<Atlas> load(Renderer& r, const std::string& dir, const std::string& name,
                                     std::string* error = nullptr);
  // The folder the build writes the atlas to (set by CMake), "" when unknown.
  static std::string build_dir();

  // Null when the atlas has no such sprite.
  const SpriteFrame* find(const std::string& name) const;
  // The frame, or the atlas's "white" frame (a plain square) when missing, so a bad name shows as
  // a white box on screen rather than nothing.
  const SpriteFrame& get(const std::string& name) const;
  const SpriteFrame& white() const { return get("white"); }
  std::vector<std::string> names() const;
  const std::shared_ptr<Texture>& texture() const { return texture_; }
  float pixels_per_unit() const { return ppu_; }

 private:
  std::shared_ptr<Texture> texture_;
  std::map<std::string, SpriteFrame> frames_;
  SpriteFrame fallback_;
  const SpriteFrame* white_ = nullptr;
  float ppu_ = 32.0f;
};

}  // namespace rb::render
