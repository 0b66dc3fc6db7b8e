// A sprite is a rectangle of a texture: normally a region of the game's art atlas.
#pragma once

#include <memory>
#include <string>

#include <glm/glm.hpp>

#include "platform/render/texture.h"

namespace rb::render {

struct SpriteFrame {
  std::string name;
  std::shared_ptr<Texture> texture;
  glm::vec4 uv{0, 0, 1, 1};     // u0, v0 (top), u1, v1 (bottom)
  glm::vec2 size{1, 1};         // source pixels
  glm::vec2 pivot{0.5f, 0.5f};  // 0,0 bottom-left .. 1,1 top-right
  glm::vec4 border{0};          // nine-slice insets in pixels: left, bottom, right, top

  bool valid() const { return texture != nullptr; }
  bool operator==(const SpriteFrame& o) const { return texture == o.texture && uv == o.uv; }
};

}  // namespace rb::render
